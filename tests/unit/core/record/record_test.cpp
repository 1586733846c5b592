// Strict validation and schema generation of command records.
#include "core/record.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <utility>

namespace quorlen::record {
namespace {

namespace bj = boost::json;

bj::value J(const char* text) { return bj::parse(text); }

// Validates {"v": input} against a record with one field `v` and returns the errors.
std::vector<Error> errors_for(Field f, const bj::value& input) {
    Record r = Record("One").field(std::move(f));
    return r.validate(bj::object{{"v", input}}).errors;
}

struct Case {
    const char* label;
    Field field;
    const char* input;    // JSON text of the member value
    const char* type;     // expected error type, or "" when valid
    const char* message;  // expected message, or "" to skip the check
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " with " + c.input);
        auto errors = errors_for(c.field, J(c.input));
        if (std::string(c.type).empty()) {
            EXPECT_TRUE(errors.empty()) << render_errors(errors);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << render_errors(errors);
        EXPECT_EQ(errors[0].type, c.type);
        EXPECT_EQ(errors[0].location_text(), "v");
        if (!std::string(c.message).empty()) {
            EXPECT_EQ(errors[0].message, c.message);
        }
    }
}

TEST(RecordStrictness, NoCoercionBetweenTypes) {
    run_cases({
        {"string", string("v"), R"("x")", "", ""},
        {"string", string("v"), "1", "string_type", "Input should be a valid string"},
        {"string", string("v"), "true", "string_type", ""},
        {"string", string("v"), "null", "string_type", ""},
        {"string", string("v"), "[]", "string_type", ""},
        {"integer", integer("v"), "-5", "", ""},
        {"integer", integer("v"), "1.0", "int_type", "Input should be a valid integer"},
        {"integer", integer("v"), "1.5", "int_type", ""},
        {"integer", integer("v"), R"("1")", "int_type", ""},
        {"integer", integer("v"), "true", "int_type", ""},
        {"integer", integer("v"), "18446744073709551615", "less_than_equal", ""},
        {"number", number("v"), "1", "", ""},
        {"number", number("v"), "1.5", "", ""},
        {"number", number("v"), R"("1.5")", "number_type", "Input should be a valid number"},
        {"number", number("v"), "false", "number_type", ""},
        {"boolean", boolean("v"), "true", "", ""},
        {"boolean", boolean("v"), "1", "bool_type", "Input should be a valid boolean"},
        {"boolean", boolean("v"), R"("true")", "bool_type", ""},
        {"object", object("v"), R"({"a": 1})", "", ""},
        {"object", object("v"), "[]", "object_type", "Input should be a valid object"},
        {"array", array("v"), "[1, \"a\"]", "", ""},
        {"array", array("v"), "{}", "array_type", "Input should be a valid array"},
        {"any", any("v"), "null", "", ""},
        {"any", any("v"), "[1]", "", ""},
        {"nullable string", string("v").nullable(), "null", "", ""},
        {"nullable string", string("v").nullable(), "3", "string_type", ""},
    });
}

TEST(RecordConstraints, EmbeddedNulCountsAsACharacter) {
    const bj::value with_nul = bj::string(std::string("ab\0cd", 5));
    EXPECT_EQ(errors_for(string("v").max_length(2), with_nul).size(), 1u);
    EXPECT_EQ(errors_for(string("v").pattern("^[a-z]+$"), with_nul).size(), 1u);
}

TEST(RecordStrictness, NonFiniteNumbersAreRefused) {
    auto errors = errors_for(number("v"), bj::value(std::numeric_limits<double>::infinity()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, "finite_number");
}

TEST(RecordConstraints, BoundsLengthsEnumerationsAndPatterns) {
    run_cases({
        {"min length", string("v").min_length(1), R"("")", "too_short", "String should have at least 1 character"},
        {"min length", string("v").min_length(3), R"("ab")", "too_short", "String should have at least 3 characters"},
        // Lengths count code points, not bytes.
        {"max length", string("v").max_length(1), "\"\xc3\xa9\"", "", ""},
        {"max length", string("v").max_length(1), "\"\xe6\x97\xa5\xe6\x9c\xac\"", "too_long",
         "String should have at most 1 character"},
        {"range", integer("v").range(0, 60), "60", "", ""},
        {"range", integer("v").range(0, 60), "0", "", ""},
        {"range", integer("v").range(0, 60), "61", "less_than_equal", "Input should be less than or equal to 60"},
        {"range", integer("v").range(0, 60), "-1", "greater_than_equal", "Input should be greater than or equal to 0"},
        {"number minimum", number("v").minimum(0.5), "0.25", "greater_than_equal",
         "Input should be greater than or equal to 0.5"},
        {"exclusive minimum", number("v").exclusive_minimum(0).maximum(1), "0", "greater_than",
         "Input should be greater than 0"},
        {"exclusive minimum", number("v").exclusive_minimum(0).maximum(1), "0.0", "greater_than", ""},
        {"number maximum", number("v").exclusive_minimum(0).maximum(1), "1", "", ""},
        {"number maximum", number("v").exclusive_minimum(0).maximum(1), "1.5", "less_than_equal",
         "Input should be less than or equal to 1"},
        {"enum", string("v").one_of({"start", "status", "wait", "stop"}), R"("wait")", "", ""},
        {"enum", string("v").one_of({"start", "status", "wait", "stop"}), R"("Start")", "literal_error",
         "Input should be 'start', 'status', 'wait' or 'stop'"},
        {"enum of two", string("v").one_of({"text", "dom"}), R"("x")", "literal_error",
         "Input should be 'text' or 'dom'"},
        {"pattern", string("v").pattern("^[a-z]+$"), R"("abc")", "", ""},
        {"pattern", string("v").pattern("^[a-z]+$"), R"("ab1")", "pattern_mismatch",
         "String should match pattern '^[a-z]+$'"},
        {"min items", array("v").min_length(2), "[1]", "too_short", "Array should have at least 2 items"},
        {"max items", array("v").max_length(1), "[1, 2]", "too_long", "Array should have at most 1 item"},
    });
}

TEST(RecordConstraints, ArrayItemsAreCheckedOneByOne) {
    Record r = Record("Keys").field(array("keys").items(Type::String).one_of({"ctrl", "alt"}));
    auto out = r.validate(J(R"({"keys": ["ctrl", 3, "shift"]})"));
    ASSERT_EQ(out.errors.size(), 2u);
    EXPECT_EQ(out.errors[0].location_text(), "keys.1");
    EXPECT_EQ(out.errors[0].type, "string_type");
    EXPECT_EQ(out.errors[1].location_text(), "keys.2");
    EXPECT_EQ(out.errors[1].message, "Input should be 'ctrl' or 'alt'");
    EXPECT_TRUE(r.validate(J(R"({"keys": ["alt", "ctrl"]})")).ok());
}

const Record& point() {
    static const Record r = Record("Point").field(integer("x")).field(integer("y"));
    return r;
}

const Record& sample() {
    static const Record r =
        Record("Sample")
            .field(string("action").one_of({"start", "stop"}).default_to("start").describe("What to do."))
            .field(string("command").nullable().min_length(1).describe("Shell command."))
            .field(integer("timeoutSeconds").nullable().range(0, 60))
            .field(boolean("replaceAll").default_to(false))
            .field(array("path").nullable().items(point()))
            .field(nested("origin", point()).nullable())
            .field(string("name"))
            .rule([](const bj::object& cmd) -> std::optional<std::string> {
                if (cmd.at("action") == "start" && cmd.at("command").is_null()) return "start requires command";
                return std::nullopt;
            })
            .rule([](const bj::object&) -> std::optional<std::string> { return "second rule"; });
    return r;
}

TEST(RecordValidation, DefaultsAreFilledInDeclarationOrder) {
    Record plain = Record("Plain").field(string("a").default_to("x")).field(integer("b").nullable()).field(string("c"));
    auto ok = plain.validate(J(R"({"c": "z"})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(bj::serialize(ok.value), R"({"a":"x","b":null,"c":"z"})");
    auto reordered = plain.validate(J(R"({"c": "z", "b": 2, "a": "y"})"));
    EXPECT_EQ(bj::serialize(reordered.value), R"({"a":"y","b":2,"c":"z"})");
}

TEST(RecordValidation, MissingAndUnknownFieldsUseWireNames) {
    auto out = sample().validate(J(R"({"timeout_seconds": 5, "replace_all": true})"));
    ASSERT_EQ(out.errors.size(), 3u);
    EXPECT_EQ(out.errors[0].type, "missing");
    EXPECT_EQ(out.errors[0].location_text(), "name");
    EXPECT_EQ(out.errors[0].message, "Field required");
    EXPECT_EQ(out.errors[1].type, "extra_forbidden");
    EXPECT_EQ(out.errors[1].location_text(), "timeout_seconds");
    EXPECT_EQ(out.errors[1].message, "Extra inputs are not permitted");
    EXPECT_EQ(out.errors[2].location_text(), "replace_all");
    EXPECT_TRUE(out.value.empty());
}

TEST(RecordValidation, NonObjectInputIsOneErrorAtTheWhole) {
    for (const char* text : {"null", "[]", "\"x\"", "3"}) {
        auto out = sample().validate(J(text));
        ASSERT_EQ(out.errors.size(), 1u) << text;
        EXPECT_TRUE(out.errors[0].location.empty());
        EXPECT_EQ(out.errors[0].location_text(), "command");
        EXPECT_EQ(render_errors(out.errors), "command: Input should be a valid object");
    }
}

TEST(RecordValidation, NestedLocations) {
    auto out = sample().validate(J(R"({"name": "n", "command": "x",
        "path": [{"x": 1, "y": 2}, {"x": "1", "y": 2, "z": 0}, 7], "origin": {"y": 1}})"));
    EXPECT_EQ(render_errors(out.errors),
              "path.1.x: Input should be a valid integer; path.1.z: Extra inputs are not permitted; "
              "path.2: Input should be a valid object; origin.x: Field required");
}

TEST(RecordRules, RunOnlyOnFieldValidInputAndStopAtTheFirst) {
    // A field error hides the rules.
    auto field_error = sample().validate(J(R"({"name": 1})"));
    ASSERT_EQ(field_error.errors.size(), 1u);
    EXPECT_EQ(field_error.errors[0].location_text(), "name");
    // The rules see the defaults (action=start, command=null) and only the first broken one counts.
    auto rule_error = sample().validate(J(R"({"name": "n"})"));
    ASSERT_EQ(rule_error.errors.size(), 1u);
    EXPECT_EQ(rule_error.errors[0].type, "value_error");
    EXPECT_EQ(render_errors(rule_error.errors), "command: start requires command");
    // Past the first rule, the second (which always fails) is the one reported.
    auto second = sample().validate(J(R"({"name": "n", "command": "ls"})"));
    EXPECT_EQ(render_errors(second.errors), "command: second rule");
}

TEST(RecordRules, NestedRuleErrorsCarryTheNestedLocation) {
    static const Record inner =
        Record("Inner").field(integer("a")).rule([](const bj::object& o) -> std::optional<std::string> {
            if (o.at("a").as_int64() < 0) return "a must not be negative";
            return std::nullopt;
        });
    Record outer = Record("Outer").field(array("calls").items(inner));
    auto out = outer.validate(J(R"({"calls": [{"a": 1}, {"a": -1}]})"));
    EXPECT_EQ(render_errors(out.errors), "calls.1: a must not be negative");
}

TEST(RecordValidation, AllowExtraKeepsUndeclaredMembers) {
    Record r = Record("Open").field(string("a")).allow_extra();
    auto out = r.validate(J(R"({"z": [1], "a": "x"})"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(bj::serialize(out.value), R"({"a":"x","z":[1]})");
    EXPECT_EQ(r.json_schema().at("additionalProperties"), true);
}

// Validating an input it may take over gives what validating a copy gives, and leaves a const
// input as it was.
TEST(RecordValidation, TakingTheInputOverMatchesCopyingIt) {
    Record open = Record("Open").field(string("a")).field(array("list").items(Type::String)).allow_extra();
    const std::pair<const Record*, const char*> cases[] = {
        {&sample(), R"({"name": "n", "command": "ls", "path": [{"x": 1, "y": 2}], "origin": {"x": 3, "y": 4}})"},
        {&sample(), R"({"name": "n", "command": "x", "path": [{"x": "1", "y": 2}, 7], "extra": 1})"},
        {&sample(), R"({"name": "n"})"},
        {&open, R"({"a": "a long string that does not fit in place", "list": ["p", "q"], "z": {"k": [1, 2]}})"},
        {&open, R"({"a": 1, "list": ["p", 2]})"},
    };
    for (const auto& [record, text] : cases) {
        SCOPED_TRACE(text);
        const bj::value input = J(text);
        const auto copied = record->validate(input);
        EXPECT_EQ(bj::serialize(input), bj::serialize(J(text)));
        const auto taken = record->validate(J(text));
        EXPECT_EQ(bj::serialize(taken.value), bj::serialize(copied.value));
        EXPECT_EQ(render_errors(taken.errors), render_errors(copied.errors));
    }
}

TEST(RecordSchema, GoldenSchemaOfASmallRecord) {
    static const Record small =
        Record("Small")
            .field(string("action").one_of({"start", "stop"}).default_to("start").describe("What to do."))
            .field(string("command").nullable().min_length(1).describe("Shell command."))
            .field(integer("timeoutSeconds").nullable().range(0, 60))
            .field(number("scale").exclusive_minimum(0).maximum(1).default_to(1.0))
            .field(array("keys").items(Type::String).default_to(bj::array{}))
            .field(array("path").nullable().items(point()).min_length(2));
    const char* golden = R"({
      "type": "object", "title": "Small",
      "properties": {
        "action": {"type": "string", "enum": ["start", "stop"], "default": "start", "description": "What to do."},
        "command": {"anyOf": [{"type": "string", "minLength": 1}, {"type": "null"}], "default": null,
                    "description": "Shell command."},
        "timeoutSeconds": {"anyOf": [{"type": "integer", "minimum": 0, "maximum": 60}, {"type": "null"}],
                           "default": null},
        "scale": {"type": "number", "exclusiveMinimum": 0, "maximum": 1, "default": 1.0},
        "keys": {"type": "array", "items": {"type": "string"}, "default": []},
        "path": {"anyOf": [{"type": "array",
                            "items": {"type": "object", "title": "Point",
                                      "properties": {"x": {"type": "integer"}, "y": {"type": "integer"}},
                                      "required": ["x", "y"], "additionalProperties": false},
                            "minItems": 2},
                           {"type": "null"}],
                 "default": null}
      },
      "additionalProperties": false
    })";
    EXPECT_EQ(bj::serialize(small.json_schema()), bj::serialize(J(golden)));
}

TEST(RecordSchema, RequiredListsFieldsWithoutDefaults) {
    auto schema = sample().json_schema();
    EXPECT_EQ(bj::serialize(schema.at("required")), R"(["name"])");
}

TEST(RecordAccessors, ReadValidatedCommands) {
    bj::object cmd = J(R"({"s": "x", "n": null, "i": 7, "b": true, "d": 2.5})").as_object();
    EXPECT_EQ(get_string(cmd, "s"), "x");
    EXPECT_EQ(opt_string(cmd, "n"), std::nullopt);
    EXPECT_EQ(opt_string(cmd, "absent"), std::nullopt);
    EXPECT_EQ(get_int(cmd, "i"), 7);
    EXPECT_EQ(opt_int(cmd, "n"), std::nullopt);
    EXPECT_TRUE(get_bool(cmd, "b"));
    EXPECT_EQ(get_number(cmd, "d"), 2.5);
    EXPECT_EQ(get_number(cmd, "i"), 7.0);
    EXPECT_ANY_THROW(get_string(cmd, "n"));
    EXPECT_ANY_THROW(get_int(cmd, "s"));
    EXPECT_ANY_THROW(get_bool(cmd, "i"));
}

}  // namespace
}  // namespace quorlen::record
