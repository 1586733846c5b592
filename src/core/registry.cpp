#include "core/registry.hpp"

#include "base/errors.hpp"
#include "core/policy.hpp"

namespace quorlen {

namespace bj = boost::json;

namespace {

// [a-z][a-z0-9_]{0,63}, the whole string.
bool valid_method_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

bj::object catalog_entry(const Method& m, bool with_schema) {
    bj::object entry;
    entry["name"] = m.name;
    entry["summary"] = m.summary;
    entry["annotations"] = annotations_json(m.annotations);
    if (with_schema) entry["inputSchema"] = m.model->json_schema();
    return entry;
}

}  // namespace

MethodRegistry::MethodRegistry(std::shared_ptr<const Authorizer> authorizer)
    : authorizer_(authorizer ? std::move(authorizer) : std::make_shared<const MethodPolicy>()) {}

void MethodRegistry::add(const std::string& name, const std::string& summary, const record::Record& model,
                         Handler handler, const std::optional<Annotations>& annotations) {
    if (!valid_method_name(name) || summary.empty()) {
        throw InvalidArgument("Methods require a valid snake_case name and a nonempty summary");
    }
    for (const Method& m : methods_) {
        if (m.name == name) throw InvalidArgument("Duplicate method registration: " + name);
    }
    const bj::object schema = model.json_schema();
    const bj::value* type = schema.if_contains("type");
    if (type == nullptr || !type->is_string() || type->get_string() != "object") {
        throw InvalidArgument("Method command schema must describe an object");
    }
    Annotations hints = mutating_hints();
    if (annotations) {
        for (const auto& [key, on] : *annotations) hints[key] = on;
    }
    methods_.push_back(Method{name, summary, &model, std::move(handler), std::move(hints)});
}

const Method& MethodRegistry::permitted(const std::string& principal, const std::string& name) const {
    // An unknown name is reported as such whatever the policy says.
    for (const Method& m : methods_) {
        if (m.name != name) continue;
        if (!authorizer_->can_invoke(principal, name)) {
            throw MethodError("METHOD_FORBIDDEN", "This identity is not permitted to use the requested method.");
        }
        return m;
    }
    throw MethodError("METHOD_NOT_FOUND", "Unknown method. Use list_methods to discover available methods.");
}

bj::object MethodRegistry::list_methods(const std::string& principal, const std::optional<std::string>& method,
                                        bool include_schema) const {
    bj::array entries;
    if (method) {
        entries.push_back(catalog_entry(permitted(principal, *method), true));
    } else {
        for (const Method& m : methods_) {
            if (authorizer_->can_invoke(principal, m.name)) entries.push_back(catalog_entry(m, include_schema));
        }
    }
    const auto total = static_cast<std::int64_t>(entries.size());
    return bj::object{{"methods", std::move(entries)}, {"total", total}};
}

boost::asio::awaitable<Result> MethodRegistry::invoke(std::string principal, std::string name,
                                                      bj::value command) const {
    const Method& m = permitted(principal, name);
    record::Record::Outcome outcome = m.model->validate(std::move(command));
    if (!outcome.ok()) {
        throw MethodError("INVALID_COMMAND",
                          "Invalid command for " + name + ". " + record::render_errors(outcome.errors));
    }
    co_return co_await m.handler(std::move(outcome.value));
}

std::vector<std::string> MethodRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(methods_.size());
    for (const Method& m : methods_) out.push_back(m.name);
    return out;
}

}  // namespace quorlen
