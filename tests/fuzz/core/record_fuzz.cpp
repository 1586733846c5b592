// Arbitrary JSON arguments against a set of command records that together use every kind of field,
// constraint and rule. Validation answers with a value or errors, never both; an accepted value
// holds the declared fields in order, each of its declared type (or null where allowed), and
// validates again to itself.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/record.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace bj = boost::json;
namespace record = quorlen::record;
using Check = std::optional<std::string>;

const record::Record& call_record() {
    static const record::Record r = record::Record("Call")
                                        .field(record::string("id").nullable().min_length(1).max_length(64))
                                        .field(record::string("method").min_length(1).max_length(64))
                                        .field(record::object("command"));
    return r;
}

const record::Record& point_record() {
    static const record::Record r = record::Record("Point")
                                        .field(record::integer("x").range(0, 10000))
                                        .field(record::integer("y").range(0, 10000).default_to(0));
    return r;
}

const record::Record& batch_record() {
    static const record::Record r =
        record::Record("Batch").field(record::array("calls").items(call_record()).min_length(1).max_length(8));
    return r;
}

const record::Record& command_record() {
    static const record::Record r =
        record::Record("Command")
            .field(record::string("action").one_of({"start", "status", "wait", "stop"}).default_to("start"))
            .field(record::string("command").nullable().min_length(1))
            .field(record::integer("timeoutSeconds").nullable().range(0, 60))
            .rule([](const bj::object& c) -> Check {
                if (c.at("action") == "start" && c.at("command").is_null()) return "command is required";
                return std::nullopt;
            })
            .rule([](const bj::object& c) -> Check {
                if (c.at("action") != "start" && !c.at("command").is_null()) return "command is start only";
                return std::nullopt;
            });
    return r;
}

const record::Record& shapes_record() {
    static const record::Record r =
        record::Record("Shapes")
            .field(record::number("ratio").exclusive_minimum(0).maximum(1))
            .field(record::number("offset").minimum(-1.5).default_to(0.0))
            .field(record::boolean("flag").default_to(false))
            .field(record::array("tags")
                       .items(record::Type::String)
                       .pattern(R"(^[a-z][a-z0-9_]{0,15}$)")
                       .max_length(16)
                       .default_to(bj::array{}))
            .field(record::array("modes").items(record::Type::String).one_of({"r", "w"}).default_to(bj::array{}))
            .field(record::array("levels").items(record::Type::Integer).min_length(1).default_to(bj::array{1}))
            .field(record::nested("position", point_record()).nullable())
            .field(record::object("options").default_to(bj::object{}))
            .field(record::any("extra").default_to(nullptr));
    return r;
}

const record::Record& open_record() {
    static const record::Record r = record::Record("Open").field(record::string("name").max_length(4)).allow_extra();
    return r;
}

bool fits(const record::Field& field, const bj::value& v) {
    if (v.is_null() && field.is_nullable()) return true;
    switch (field.type()) {
        case record::Type::String: return v.is_string();
        case record::Type::Integer: return v.is_int64();
        case record::Type::Number: return v.is_number();
        case record::Type::Boolean: return v.is_bool();
        case record::Type::Object:
        case record::Type::Nested: return v.is_object();
        case record::Type::Array: return v.is_array();
        case record::Type::Any: return true;
    }
    return false;
}

void check(const record::Record& r, const bj::value& input) {
    const auto outcome = r.validate(input);
    if (!outcome.ok()) {
        if (!outcome.value.empty()) std::abort();
        for (const auto& e : outcome.errors) {
            if (e.type.empty() || e.message.empty()) std::abort();
        }
        (void)record::render_errors(outcome.errors, "arguments");
        return;
    }
    const bj::object& value = outcome.value;
    const auto& fields = r.fields();
    // Members no field declares survive only where the record allows them, after the fields.
    std::size_t undeclared = 0;
    for (const auto& member : input.as_object()) {
        bool declared = false;
        for (const auto& field : fields) declared = declared || field.name() == member.key();
        undeclared += declared ? 0 : 1;
    }
    if (value.size() != fields.size() + undeclared) std::abort();
    auto member = value.begin();
    for (const auto& field : fields) {
        if (member->key() != field.name() || !fits(field, member->value())) std::abort();
        ++member;
    }
    const auto again = r.validate(value);
    if (!again.ok() || again.value != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const record::Record* const records[] = {&batch_record(), &command_record(), &shapes_record(),
                                                    &open_record()};
    static const bool schemas_render = [] {
        for (const auto* r : records) (void)quorlen::json::compact_ascii(r->json_schema());
        return true;
    }();
    (void)schemas_render;
    bj::value input;
    try {
        input = quorlen::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quorlen::InvalidArgument&) {
        return 0;
    }
    for (const auto* r : records) check(*r, input);
    return 0;
}
