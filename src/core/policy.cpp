#include "core/policy.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/record.hpp"
#include "platform/paths.hpp"

#include <memory>

namespace quorlen {

namespace bj = boost::json;

namespace {

constexpr const char* kPattern = R"(^(?:\*|[a-z][a-z0-9_]{0,63})$)";

const record::Record& rule_record() {
    static const record::Record r =
        record::Record("Rule")
            .field(record::array("allow").items(record::Type::String).pattern(kPattern).default_to(bj::array{}))
            .field(record::array("deny").items(record::Type::String).pattern(kPattern).default_to(bj::array{}));
    return r;
}

// `principals` maps names to rules, which a record cannot declare; its members are checked below.
const record::Record& document_record() {
    static const record::Record r =
        record::Record("PolicyDocument")
            .field(record::nested("default", rule_record())
                       .default_to(bj::object{{"allow", bj::array{}}, {"deny", bj::array{}}}))
            .field(record::object("principals").default_to(bj::object{}));
    return r;
}

std::vector<std::string> strings(const bj::value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) out.emplace_back(item.as_string());
    return out;
}

[[noreturn]] void refuse(const std::vector<record::Error>& errors) {
    throw InvalidArgument("Invalid method policy. " + record::render_errors(errors, "policy"));
}

}  // namespace

MethodPolicy::MethodPolicy(const std::optional<bj::value>& document) {
    if (!document) {
        default_rule_.allow = {"*"};
        return;
    }
    if (document->is_null()) throw InvalidArgument("Method policy must be a JSON object");
    auto outcome = document_record().validate(*document);
    if (!outcome.ok()) refuse(outcome.errors);

    std::vector<record::Error> errors;
    std::map<std::string, Rule> principals;
    for (const auto& [name, rule] : outcome.value.at("principals").get_object()) {
        if (name.empty()) {
            errors.push_back(
                {"too_short", {std::string("principals")}, "Principal names should have at least 1 character"});
            continue;
        }
        auto checked = rule_record().validate(rule);
        for (auto& e : checked.errors) {
            e.location.insert(e.location.begin(), {std::string("principals"), std::string(name)});
            errors.push_back(std::move(e));
        }
        if (checked.ok()) {
            principals[std::string(name)] = Rule{strings(checked.value.at("allow")), strings(checked.value.at("deny"))};
        }
    }
    if (!errors.empty()) refuse(errors);

    const bj::value& fallback = outcome.value.at("default");
    default_rule_ = Rule{strings(fallback.at("allow")), strings(fallback.at("deny"))};
    principals_ = std::move(principals);
}

std::shared_ptr<MethodPolicy> MethodPolicy::load(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::make_shared<MethodPolicy>();
    return parse(paths::read_file(*path));
}

std::shared_ptr<MethodPolicy> MethodPolicy::parse(std::string_view text) {
    bj::value document;
    try {
        document = json::parse(json::strip_bom(text));
    } catch (const InvalidArgument& e) {
        throw InvalidArgument("Method policy is not valid JSON: " + std::string(e.what()));
    }
    return std::make_shared<MethodPolicy>(document);
}

bool MethodPolicy::contains(const std::vector<std::string>& patterns, const std::string& method) {
    for (const auto& p : patterns) {
        if (p == "*" || p == method) return true;
    }
    return false;
}

bool MethodPolicy::can_invoke(const std::string& principal, const std::string& method) const {
    // A principal's own rule replaces the default rule; the two are never merged.
    auto it = principals_.find(principal);
    const Rule& rule = it != principals_.end() ? it->second : default_rule_;
    if (contains(rule.deny, method)) return false;
    return contains(rule.allow, method);
}

}  // namespace quorlen
