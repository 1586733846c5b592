// The JSON Schema of a record, drawn from the same declaration that validation uses. Nested
// records are written inline; a nullable field is `anyOf` its schema and `{"type": "null"}`,
// with its default and description beside the `anyOf`.
#include "core/record.hpp"

#include <cmath>

namespace quorlen::record {

namespace bj = boost::json;

namespace {

const char* json_type(Type t) {
    switch (t) {
        case Type::String: return "string";
        case Type::Integer: return "integer";
        case Type::Number: return "number";
        case Type::Boolean: return "boolean";
        case Type::Object:
        case Type::Nested: return "object";
        case Type::Array: return "array";
        case Type::Any: break;
    }
    return nullptr;
}

// Whole bounds are written as integers so that `"maximum": 60` reads as declared (up to 2^53,
// where doubles stop holding every integer).
bj::value bound(double b) {
    if (std::trunc(b) == b && std::fabs(b) <= 9007199254740992.0) return bj::value(static_cast<std::int64_t>(b));
    return bj::value(b);
}

}  // namespace

struct detail::Schema {
    // The constraints that apply to one string: the field's own value or an item of its array.
    static void string_keywords(const Field& f, bj::object& s, bool lengths) {
        if (!f.enum_.empty()) {
            bj::array values;
            for (const auto& v : f.enum_) values.emplace_back(v);
            s["enum"] = std::move(values);
        }
        if (lengths && f.min_length_) s["minLength"] = *f.min_length_;
        if (lengths && f.max_length_) s["maxLength"] = *f.max_length_;
        if (!f.pattern_.empty()) s["pattern"] = f.pattern_;
    }

    static bj::object items(const Field& f) {
        if (f.item_record_) return f.item_record_->json_schema();
        bj::object s;
        if (const char* t = json_type(f.item_type_)) s["type"] = t;
        if (f.item_type_ == Type::String) string_keywords(f, s, false);
        return s;
    }

    // The schema of the value itself, without nullability, default or description.
    static bj::object value(const Field& f) {
        if (f.type_ == Type::Nested) return f.nested_->json_schema();
        bj::object s;
        if (const char* t = json_type(f.type_)) s["type"] = t;
        switch (f.type_) {
            case Type::String: string_keywords(f, s, true); break;
            case Type::Integer:
            case Type::Number:
                if (f.minimum_) s["minimum"] = bound(*f.minimum_);
                if (f.exclusive_minimum_) s["exclusiveMinimum"] = bound(*f.exclusive_minimum_);
                if (f.maximum_) s["maximum"] = bound(*f.maximum_);
                break;
            case Type::Array:
                if (f.item_type_ != Type::Any || f.item_record_) s["items"] = items(f);
                if (f.min_length_) s["minItems"] = *f.min_length_;
                if (f.max_length_) s["maxItems"] = *f.max_length_;
                break;
            default: break;
        }
        return s;
    }

    static bj::object property(const Field& f) {
        bj::object s;
        if (f.nullable_ && f.type_ != Type::Any) {
            s["anyOf"] = bj::array{value(f), bj::object{{"type", "null"}}};
        } else {
            s = value(f);
        }
        if (f.default_) s["default"] = *f.default_;
        if (!f.description_.empty()) s["description"] = f.description_;
        return s;
    }
};

bj::object Record::json_schema() const {
    bj::object properties;
    bj::array required;
    for (const Field& f : fields_) {
        properties[f.name_] = detail::Schema::property(f);
        if (f.is_required()) required.emplace_back(f.name_);
    }
    bj::object schema;
    schema["type"] = "object";
    schema["title"] = title_;
    schema["properties"] = std::move(properties);
    // An empty "required" list is left out: older validators reject it.
    if (!required.empty()) schema["required"] = std::move(required);
    schema["additionalProperties"] = allow_extra_;
    return schema;
}

}  // namespace quorlen::record
