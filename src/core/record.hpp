// Declarative command records: each record lists its fields once, and the same declaration drives
// strict validation and the published JSON Schema.
//
// Validation is strict: no coercion (a number is never a string, 1.0 is not an integer, true is not
// 1), unknown fields are refused, only wire names are accepted. A validated command is a JSON object
// keyed by wire names in declaration order, with defaults filled in; handlers read it with the
// small accessors below.
//
//     const record::Record& exec_command_record() {
//         static const record::Record r = record::Record("ExecCommand")
//             .field(record::string("action").one_of({"start", "status", "wait", "stop"})
//                        .default_to("start").describe("..."))
//             .field(record::string("command").nullable().min_length(1).describe("..."))
//             .field(record::integer("timeoutSeconds").nullable().range(0, 60).describe("..."))
//             .rule([](const boost::json::object& cmd) -> std::optional<std::string> { ... });
//         return r;
//     }
//
// Records are immutable after construction and safe to share across threads.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorlen::record {

class Record;
namespace detail {
struct Validation;  // record.cpp
struct Schema;      // record_schema.cpp
}  // namespace detail

enum class Type { String, Integer, Number, Boolean, Object, Array, Nested, Any };

// One declared field. Built with the factory functions below and chained setters.
class Field {
public:
    Field(std::string name, Type type);

    // Also accepts JSON null. A nullable field without an explicit default defaults to null.
    Field& nullable(bool on = true);
    // Makes the field optional with this value when absent. A field without a default is required.
    Field& default_to(boost::json::value v);
    Field& describe(std::string text);
    Field& min_length(std::size_t n);  // strings: characters (code points); arrays: items
    Field& max_length(std::size_t n);
    Field& range(std::int64_t minimum, std::int64_t maximum);  // integers (inclusive)
    Field& minimum(double m);                                  // numbers and integers
    Field& maximum(double m);
    Field& exclusive_minimum(double m);  // numbers: strictly above m
    // strings (or the string items of an array): ECMAScript regex searched in the value, so
    // anchor it with ^...$ to match the whole string.
    Field& pattern(std::string regex);
    Field& one_of(std::vector<std::string> values);  // strings, or the string items of an array
    Field& items(Type item_type);                    // arrays of a plain type
    Field& items(const Record& item_record);         // arrays of records
    Field& record(const Record& nested);             // Type::Nested

    const std::string& name() const { return name_; }
    Type type() const { return type_; }
    bool is_nullable() const { return nullable_; }
    bool is_required() const { return !default_.has_value(); }
    const std::optional<boost::json::value>& default_value() const { return default_; }

private:
    friend class Record;
    friend struct detail::Validation;
    friend struct detail::Schema;
    std::string name_;
    Type type_;
    bool nullable_ = false;
    std::optional<boost::json::value> default_;
    std::string description_;
    std::optional<std::size_t> min_length_;
    std::optional<std::size_t> max_length_;
    std::optional<double> minimum_;
    std::optional<double> maximum_;
    std::optional<double> exclusive_minimum_;
    std::string pattern_;
    std::function<bool(std::string_view)> pattern_matches_;  // keeps <regex> out of this header
    std::vector<std::string> enum_;
    Type item_type_ = Type::Any;
    std::shared_ptr<const Record> item_record_;
    std::shared_ptr<const Record> nested_;
};

Field string(std::string name);
Field integer(std::string name);
Field number(std::string name);
Field boolean(std::string name);
Field object(std::string name);  // any JSON object
Field array(std::string name);
Field nested(std::string name, const Record& record);
Field any(std::string name);

// One validation error. `location` holds field names and array indexes; empty means the record
// as a whole.
struct Error {
    std::string type;  // short machine word: missing, extra_forbidden, string_type, too_short, ...
    std::vector<std::variant<std::string, std::size_t>> location;
    std::string message;

    // "a.0.b", or "command" when the location is empty.
    std::string location_text(const char* whole = "command") const;
};

// A cross-field rule: returns a message when the (already field-valid) command breaks it.
using Rule = std::function<std::optional<std::string>(const boost::json::object&)>;

class Record {
public:
    explicit Record(std::string title);

    Record& field(Field f);
    Record& rule(Rule r);
    // Allows members that no field declares (they are kept as given). Records refuse them by default.
    Record& allow_extra();

    const std::string& title() const { return title_; }
    const std::vector<Field>& fields() const { return fields_; }

    // Validates `input`; returns the normalised command or the errors (never both).
    struct Outcome {
        boost::json::object value;
        std::vector<Error> errors;
        bool ok() const { return errors.empty(); }
    };
    Outcome validate(const boost::json::value& input) const;
    // The same, taking the values over from `input` instead of copying them (a command may carry
    // a file's content); what is left of `input` afterwards is not to be read.
    Outcome validate(boost::json::value&& input) const;

    // JSON Schema (draft 2020-12 vocabulary) of the record: "type": "object", "properties",
    // "required", "additionalProperties": false, "title".
    boost::json::object json_schema() const;

private:
    // `In` is `const boost::json::value` (values are copied) or `boost::json::value` (moved out).
    template <class In>
    void validate_into(In& input, std::vector<std::variant<std::string, std::size_t>>& where, boost::json::object& out,
                       std::vector<Error>& errors) const;
    friend class Field;
    friend struct detail::Validation;
    friend struct detail::Schema;
    std::string title_;
    std::vector<Field> fields_;
    std::vector<Rule> rules_;
    bool allow_extra_ = false;
};

// "location: message; location: message" for error texts; `whole` names the empty location.
std::string render_errors(const std::vector<Error>& errors, const char* whole = "command");

// Accessors over a validated command (fields are present because defaults are filled in).
std::optional<std::string> opt_string(const boost::json::object& cmd, std::string_view key);
std::string get_string(const boost::json::object& cmd, std::string_view key);
std::optional<std::int64_t> opt_int(const boost::json::object& cmd, std::string_view key);
std::int64_t get_int(const boost::json::object& cmd, std::string_view key);
bool get_bool(const boost::json::object& cmd, std::string_view key);
// Numbers: integers are widened to double.
std::optional<double> opt_number(const boost::json::object& cmd, std::string_view key);
double get_number(const boost::json::object& cmd, std::string_view key);

}  // namespace quorlen::record
