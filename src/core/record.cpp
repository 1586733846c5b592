// Declaration and strict validation of command records. The JSON Schema side of the same
// declaration lives in record_schema.cpp.
#include "core/record.hpp"

#include "base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>
#include <string_view>
#include <type_traits>

namespace quorlen::record {

namespace bj = boost::json;
using Location = std::vector<std::variant<std::string, std::size_t>>;

// ---- declaration ---------------------------------------------------------------------------

Field::Field(std::string name, Type type) : name_(std::move(name)), type_(type) {}

Field& Field::nullable(bool on) {
    nullable_ = on;
    if (on && !default_) default_ = bj::value(nullptr);
    return *this;
}
Field& Field::default_to(bj::value v) {
    default_ = std::move(v);
    return *this;
}
Field& Field::describe(std::string text) {
    description_ = std::move(text);
    return *this;
}
Field& Field::min_length(std::size_t n) {
    min_length_ = n;
    return *this;
}
Field& Field::max_length(std::size_t n) {
    max_length_ = n;
    return *this;
}
Field& Field::range(std::int64_t minimum, std::int64_t maximum) {
    minimum_ = static_cast<double>(minimum);
    maximum_ = static_cast<double>(maximum);
    return *this;
}
Field& Field::minimum(double m) {
    minimum_ = m;
    return *this;
}
Field& Field::maximum(double m) {
    maximum_ = m;
    return *this;
}
Field& Field::exclusive_minimum(double m) {
    exclusive_minimum_ = m;
    return *this;
}
Field& Field::pattern(std::string regex) {
    auto compiled = std::make_shared<const std::regex>(regex, std::regex::ECMAScript);
    pattern_ = std::move(regex);
    pattern_matches_ = [compiled](std::string_view s) { return std::regex_search(s.begin(), s.end(), *compiled); };
    return *this;
}
Field& Field::one_of(std::vector<std::string> values) {
    enum_ = std::move(values);
    return *this;
}
Field& Field::items(Type item_type) {
    item_type_ = item_type;
    item_record_.reset();
    return *this;
}
Field& Field::items(const Record& item_record) {
    item_type_ = Type::Nested;
    item_record_ = std::make_shared<const Record>(item_record);
    return *this;
}
Field& Field::record(const Record& nested) {
    nested_ = std::make_shared<const Record>(nested);
    return *this;
}

Field string(std::string name) { return Field(std::move(name), Type::String); }
Field integer(std::string name) { return Field(std::move(name), Type::Integer); }
Field number(std::string name) { return Field(std::move(name), Type::Number); }
Field boolean(std::string name) { return Field(std::move(name), Type::Boolean); }
Field object(std::string name) { return Field(std::move(name), Type::Object); }
Field array(std::string name) { return Field(std::move(name), Type::Array); }
Field nested(std::string name, const Record& record) { return Field(std::move(name), Type::Nested).record(record); }
Field any(std::string name) { return Field(std::move(name), Type::Any); }

Record::Record(std::string title) : title_(std::move(title)) {}

Record& Record::field(Field f) {
    fields_.push_back(std::move(f));
    return *this;
}
Record& Record::rule(Rule r) {
    rules_.push_back(std::move(r));
    return *this;
}
Record& Record::allow_extra() {
    allow_extra_ = true;
    return *this;
}

// ---- errors --------------------------------------------------------------------------------

std::string Error::location_text(const char* whole) const {
    if (location.empty()) return whole;
    std::string text;
    for (const auto& part : location) {
        if (!text.empty()) text += '.';
        if (const auto* name = std::get_if<std::string>(&part)) {
            text += *name;
        } else {
            text += std::to_string(std::get<std::size_t>(part));
        }
    }
    return text;
}

std::string render_errors(const std::vector<Error>& errors, const char* whole) {
    std::string text;
    for (const auto& e : errors) {
        if (!text.empty()) text += "; ";
        text += e.location_text(whole) + ": " + e.message;
    }
    return text;
}

// ---- validation ----------------------------------------------------------------------------

namespace {

struct Sink {
    Location& where;
    std::vector<Error>& errors;
    void add(std::string type, std::string message) {
        errors.push_back(Error{std::move(type), where, std::move(message)});
    }
};

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Bounds print as integers when they are whole ("60", not "60.0").
std::string bound_text(double b) {
    if (std::trunc(b) == b && std::fabs(b) <= 9007199254740992.0) return std::to_string(static_cast<std::int64_t>(b));
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, b);
    return std::string(buf, r.ptr);
}

std::string enum_text(const std::vector<std::string>& values) {
    std::string text = "Input should be ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += (i + 1 == values.size()) ? " or " : ", ";
        text += "'" + values[i] + "'";
    }
    return text;
}

bool is_integer(const bj::value& v) { return v.is_int64() || v.is_uint64(); }

// Exact comparison of any JSON number with a bound: long double holds every int64 and double.
long double as_long_double(const bj::value& v) {
    if (v.is_int64()) return static_cast<long double>(v.get_int64());
    if (v.is_uint64()) return static_cast<long double>(v.get_uint64());
    return static_cast<long double>(v.get_double());
}

const char* type_word(Type t) {
    switch (t) {
        case Type::String: return "string_type";
        case Type::Integer: return "int_type";
        case Type::Number: return "number_type";
        case Type::Boolean: return "bool_type";
        case Type::Object: return "object_type";
        case Type::Array: return "array_type";
        case Type::Nested: return "model_type";
        case Type::Any: break;
    }
    return "type_error";
}

const char* type_message(Type t) {
    switch (t) {
        case Type::String: return "Input should be a valid string";
        case Type::Integer: return "Input should be a valid integer";
        case Type::Number: return "Input should be a valid number";
        case Type::Boolean: return "Input should be a valid boolean";
        case Type::Object:
        case Type::Nested: return "Input should be a valid object";
        case Type::Array: return "Input should be a valid array";
        case Type::Any: break;
    }
    return "Input should be a valid value";
}

// A validated value goes into the normalised command: copied from a const input, moved from one
// that validation may take over.
template <class In>
bj::value take(In& v) {
    if constexpr (std::is_const_v<In>) {
        return v;
    } else {
        return std::move(v);
    }
}

bool matches_type(Type t, const bj::value& v) {
    switch (t) {
        case Type::String: return v.is_string();
        case Type::Integer: return is_integer(v);
        case Type::Number: return is_integer(v) || v.is_double();
        case Type::Boolean: return v.is_bool();
        case Type::Object:
        case Type::Nested: return v.is_object();
        case Type::Array: return v.is_array();
        case Type::Any: return true;
    }
    return false;
}

}  // namespace

// Locations are built while validating: room for this many parts up front, so that a nested
// record does not grow the list at each level.
constexpr std::size_t kUsualDepth = 8;

// The checks of one field; a friend of Field so that the declaration stays private.
struct detail::Validation {
    // Checks that apply to one string: the field's own value or an item of its array.
    static bool string(const Field& f, std::string_view s, bool lengths, Sink sink) {
        if (!f.enum_.empty()) {
            for (const auto& allowed : f.enum_) {
                if (s == allowed) return true;
            }
            sink.add("literal_error", enum_text(f.enum_));
            return false;
        }
        if (lengths) {
            const std::size_t n = utf8::count_characters(s);
            if (f.min_length_ && n < *f.min_length_) {
                sink.add("too_short",
                         "String should have at least " + plural(*f.min_length_, "character", "characters"));
                return false;
            }
            if (f.max_length_ && n > *f.max_length_) {
                sink.add("too_long", "String should have at most " + plural(*f.max_length_, "character", "characters"));
                return false;
            }
        }
        if (f.pattern_matches_ && !f.pattern_matches_(s)) {
            sink.add("pattern_mismatch", "String should match pattern '" + f.pattern_ + "'");
            return false;
        }
        return true;
    }

    static bool number(const Field& f, const bj::value& v, Sink sink) {
        if (v.is_double() && !std::isfinite(v.get_double())) {
            sink.add("finite_number", "Input should be a finite number");
            return false;
        }
        if (f.type() == Type::Integer && v.is_uint64()) {
            // Handlers read integers as int64; larger values cannot be represented.
            sink.add("less_than_equal", "Input should be less than or equal to " +
                                            std::to_string(std::numeric_limits<std::int64_t>::max()));
            return false;
        }
        const long double x = as_long_double(v);
        if (f.minimum_ && x < static_cast<long double>(*f.minimum_)) {
            sink.add("greater_than_equal", "Input should be greater than or equal to " + bound_text(*f.minimum_));
            return false;
        }
        if (f.exclusive_minimum_ && x <= static_cast<long double>(*f.exclusive_minimum_)) {
            sink.add("greater_than", "Input should be greater than " + bound_text(*f.exclusive_minimum_));
            return false;
        }
        if (f.maximum_ && x > static_cast<long double>(*f.maximum_)) {
            sink.add("less_than_equal", "Input should be less than or equal to " + bound_text(*f.maximum_));
            return false;
        }
        return true;
    }

    // Validates one present member; writes the normalised value into `out` when it is valid.
    template <class In>
    static bool field(const Field& f, In& v, Location& where, bj::value& out, std::vector<Error>& errors) {
        Sink sink{where, errors};
        if (f.type() == Type::Any || (v.is_null() && f.is_nullable())) {
            out = take(v);
            return true;
        }
        if (!matches_type(f.type(), v)) {
            sink.add(type_word(f.type()), type_message(f.type()));
            return false;
        }
        switch (f.type()) {
            case Type::String:
                if (!string(f, v.get_string(), true, sink)) return false;
                break;
            case Type::Integer:
            case Type::Number:
                if (!number(f, v, sink)) return false;
                break;
            case Type::Array: return array(f, v.get_array(), where, out, errors);
            case Type::Nested: {
                const std::size_t before = errors.size();
                bj::object normalised;
                f.nested_->validate_into(v, where, normalised, errors);
                if (errors.size() != before) return false;
                out = std::move(normalised);
                return true;
            }
            default: break;
        }
        out = take(v);
        return true;
    }

    template <class Items>
    static bool array(const Field& f, Items& items, Location& where, bj::value& out, std::vector<Error>& errors) {
        Sink sink{where, errors};
        if (f.min_length_ && items.size() < *f.min_length_) {
            sink.add("too_short", "Array should have at least " + plural(*f.min_length_, "item", "items"));
            return false;
        }
        if (f.max_length_ && items.size() > *f.max_length_) {
            sink.add("too_long", "Array should have at most " + plural(*f.max_length_, "item", "items"));
            return false;
        }
        const std::size_t before = errors.size();
        bj::array normalised;
        normalised.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            where.emplace_back(i);
            auto& item = items[i];
            if (f.item_record_) {
                bj::object obj;
                f.item_record_->validate_into(item, where, obj, errors);
                normalised.emplace_back(std::move(obj));
            } else if (!matches_type(f.item_type_, item)) {
                Sink{where, errors}.add(type_word(f.item_type_), type_message(f.item_type_));
            } else {
                if (item.is_double() && !std::isfinite(item.get_double())) {
                    Sink{where, errors}.add("finite_number", "Input should be a finite number");
                } else if (item.is_string()) {
                    string(f, item.get_string(), false, Sink{where, errors});
                }
                normalised.push_back(take(item));
            }
            where.pop_back();
        }
        if (errors.size() != before) return false;
        out = std::move(normalised);
        return true;
    }
};

Record::Outcome Record::validate(const bj::value& input) const {
    Outcome outcome;
    Location where;
    where.reserve(kUsualDepth);
    validate_into(input, where, outcome.value, outcome.errors);
    if (!outcome.errors.empty()) outcome.value.clear();
    return outcome;
}

Record::Outcome Record::validate(bj::value&& input) const {
    Outcome outcome;
    Location where;
    where.reserve(kUsualDepth);
    validate_into(input, where, outcome.value, outcome.errors);
    if (!outcome.errors.empty()) outcome.value.clear();
    return outcome;
}

template <class In>
void Record::validate_into(In& input, Location& where, bj::object& out, std::vector<Error>& errors) const {
    if (!input.is_object()) {
        Sink{where, errors}.add("model_type", "Input should be a valid object");
        return;
    }
    auto& in = input.get_object();
    const std::size_t before = errors.size();
    out.reserve(fields_.size());
    for (const Field& f : fields_) {
        where.emplace_back(f.name_);
        if (auto* given = in.if_contains(f.name_)) {
            bj::value normalised;
            if (detail::Validation::field(f, *given, where, normalised, errors)) out[f.name_] = std::move(normalised);
        } else if (f.default_) {
            out[f.name_] = *f.default_;
        } else {
            Sink{where, errors}.add("missing", "Field required");
        }
        where.pop_back();
    }
    for (auto& member : in) {
        bool declared = false;
        for (const Field& f : fields_) declared = declared || f.name_ == member.key();
        if (declared) continue;
        if (allow_extra_) {
            out[member.key()] = take(member.value());
            continue;
        }
        where.emplace_back(std::string(member.key()));
        Sink{where, errors}.add("extra_forbidden", "Extra inputs are not permitted");
        where.pop_back();
    }
    // Cross-field rules see only a field-valid record; the first broken rule is the one reported.
    if (errors.size() != before) return;
    for (const Rule& r : rules_) {
        if (auto message = r(out)) {
            Sink{where, errors}.add("value_error", std::move(*message));
            return;
        }
    }
}

}  // namespace quorlen::record
