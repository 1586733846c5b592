#include "base/json.hpp"
#include "base/errors.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace bj = boost::json;
using namespace quorlen;

namespace {

struct FormCase {
    const char* name;
    bj::value value;
    std::string ascii;  // compact_ascii
    std::string utf8;   // compact_utf8
    bool reads_back;    // false where invalid UTF-8 was replaced
};

std::vector<FormCase> form_cases() {
    std::vector<FormCase> cases;
    auto add = [&](const char* name, bj::value value, std::string ascii, std::string utf8, bool reads_back = true) {
        cases.push_back({name, std::move(value), std::move(ascii), std::move(utf8), reads_back});
    };
    add("empty string", "", R"("")", R"("")");
    add("short escapes", "\"\\\n\r\t\b\f/", R"("\"\\\n\r\t\b\f/")", R"("\"\\\n\r\t\b\f/")");
    add("other controls", bj::string_view("\x01\x1f\x00\x7f", 4),
        R"("\u0001\u001f\u0000)"
        "\x7f\"",
        R"("\u0001\u001f\u0000)"
        "\x7f\"");
    add("two-byte", "caf\xc3\xa9", R"("caf\u00e9")", "\"caf\xc3\xa9\"");
    add("three-byte", "\xe4\xb8\xad\xe6\x96\x87", R"("\u4e2d\u6587")", "\"\xe4\xb8\xad\xe6\x96\x87\"");
    add("beyond BMP", "\xf0\x9f\x98\x80!", R"("\ud83d\ude00!")", "\"\xf0\x9f\x98\x80!\"");
    add("U+FFFF and U+10FFFF", "\xef\xbf\xbf\xf4\x8f\xbf\xbf", R"("\uffff\udbff\udfff")",
        "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\"");
    add("invalid byte",
        "a\xff"
        "b",
        R"("a\ufffdb")",
        "\"a\xef\xbf\xbd"
        "b\"",
        false);
    add("truncated sequence", "a\xe4\xb8", R"("a\ufffd")", "\"a\xef\xbf\xbd\"", false);
    add("overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false);
    add("encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
        false);
    add("escape after a long plain run", "0123456789abcdef0123\"x", R"("0123456789abcdef0123\"x")",
        R"("0123456789abcdef0123\"x")");
    add("literals", bj::array{nullptr, true, false}, "[null,true,false]", "[null,true,false]");
    add("integers",
        bj::array{0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()},
        "[0,-1,-9223372036854775808,18446744073709551615]", "[0,-1,-9223372036854775808,18446744073709551615]");
    add("key order kept", bj::object{{"z", 1}, {"a", bj::object{{"y", 2}, {"b", 3}}}}, R"({"z":1,"a":{"y":2,"b":3}})",
        R"({"z":1,"a":{"y":2,"b":3}})");
    add("non-ASCII key", bj::object{{"\xc3\xa9", "\xc3\xa9"}}, R"({"\u00e9":"\u00e9"})", "{\"\xc3\xa9\":\"\xc3\xa9\"}");
    add("empty containers", bj::array{bj::object{}, bj::array{}}, "[{},[]]", "[{},[]]");
    return cases;
}

TEST(JsonForms, CompactAsciiAndUtf8) {
    for (const auto& c : form_cases()) {
        EXPECT_EQ(json::compact_ascii(c.value), c.ascii) << c.name;
        EXPECT_EQ(json::compact_utf8(c.value), c.utf8) << c.name;
        std::string appended = "prefix";
        json::append_compact_ascii(appended, c.value);
        EXPECT_EQ(appended, "prefix" + c.ascii) << c.name;
    }
}

TEST(JsonForms, ValidTextReadsBackEqual) {
    for (const auto& c : form_cases()) {
        if (!c.reads_back) continue;
        EXPECT_EQ(json::parse(c.ascii), c.value) << c.name;
        EXPECT_EQ(json::parse(c.utf8), c.value) << c.name;
    }
}

TEST(JsonForms, Doubles) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e300, "1e+300"},
        {-2.5e-300, "-2.5e-300"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.2345e-7, "1.2345e-07"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::compact_ascii(c.value), c.text) << c.text;
        bj::value back = json::parse(c.text);
        ASSERT_TRUE(back.is_double()) << c.text;
        EXPECT_EQ(back.get_double(), c.value) << c.text;
        EXPECT_EQ(std::signbit(back.get_double()), std::signbit(c.value)) << c.text;
    }
}

TEST(JsonForms, NonFiniteRefusedByEveryWriter) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        bj::value nested = bj::object{{"a", bj::array{1, d}}};
        EXPECT_THROW(json::compact_ascii(nested), InvalidArgument);
        EXPECT_THROW(json::canonical(nested), InvalidArgument);
        EXPECT_THROW(json::compact_utf8(nested), InvalidArgument);
        EXPECT_THROW(json::plain(nested), InvalidArgument);
        EXPECT_THROW(json::plain_ascii(nested), InvalidArgument);
        EXPECT_THROW(json::pretty(nested), InvalidArgument);
    }
}

TEST(JsonForms, CanonicalSortsEveryLevelByCodePoint) {
    bj::value v = bj::object{
        {"b", bj::array{bj::object{{"y", 1}, {"x", 2}}}},
        {"\xc3\xa9", 1},          // U+00E9
        {"\xef\xbd\x81", 2},      // U+FF41
        {"\xf0\x9f\x98\x80", 3},  // U+1F600: sorts after U+FF41 (code point, not UTF-16 order)
        {"a", bj::object{{"d", nullptr}, {"c", true}}},
        {"B", 1.0},
        {"", 0},
    };
    EXPECT_EQ(json::canonical(v),
              R"({"":0,"B":1.0,"a":{"c":true,"d":null},"b":[{"x":2,"y":1}],"\u00e9":1,"\uff41":2,"\ud83d\ude00":3})");
    // Array order is data, never sorted.
    EXPECT_EQ(json::canonical(bj::array{3, 1, 2}), "[3,1,2]");
}

TEST(JsonForms, PlainSeparatorsAndUtf8) {
    bj::value v = bj::object{{"call", bj::object{{"index", 0}, {"method", "r\xc3\xa9"}}}, {"list", bj::array{1, 2}}};
    EXPECT_EQ(json::plain(v), "{\"call\": {\"index\": 0, \"method\": \"r\xc3\xa9\"}, \"list\": [1, 2]}");
    EXPECT_EQ(json::plain(bj::object{}), "{}");
    EXPECT_EQ(json::plain(bj::array{}), "[]");
}

TEST(JsonForms, PlainAsciiEscapesEveryNonAsciiCharacter) {
    bj::value v =
        bj::object{{"n\xc3\xa9", bj::object{{"i", 0}, {"s", "\xf0\x9f\x98\x80\"\xe2\x82"}}}, {"l", bj::array{1.5, 2}}};
    EXPECT_EQ(json::plain_ascii(v), R"({"n\u00e9": {"i": 0, "s": "\ud83d\ude00\"\ufffd"}, "l": [1.5, 2]})");
    EXPECT_EQ(json::plain_ascii(bj::object{}), "{}");
}

TEST(JsonForms, Pretty) {
    struct Case {
        bj::value value;
        const char* text;
    };
    const Case cases[] = {
        {bj::object{}, "{}"},
        {bj::array{}, "[]"},
        {"x", "\"x\""},
        {bj::array{1}, "[\n  1\n]"},
        {bj::object{{"a", bj::object{}}, {"b", bj::array{}}, {"c", bj::array{1, bj::object{{"d", "\xc3\xa9"}}}}},
         "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": \"\xc3\xa9\"\n    }\n  ]\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::pretty(c.value), c.text);
}

TEST(JsonParse, RefusesBadTextWithAReason) {
    const char* bad[] = {
        "",         "{",         "[1,]",  "{\"a\":1,}", "NaN",
        "Infinity", "-Infinity", "1e400", "[-1e400]",   "{\"a\":{\"b\":1e999}}",
        "'x'",      "01",        "1.",    "\"\\x\"",    "\"\\ud800\"",
        "\"a\nb\"", "{} {}",     "[1] x", "/*c*/1",     "\"\xff\"",
        "tru",
    };
    for (const char* text : bad) {
        try {
            json::parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid JSON"), std::string::npos) << text;
        }
    }
}

TEST(JsonParse, AcceptsStrictJson) {
    EXPECT_EQ(json::parse(" {\"a\" : [1, 2.5, \"\\u00e9\\ud83d\\ude00\"]} \n"),
              bj::value(bj::object{{"a", bj::array{1, 2.5, "\xc3\xa9\xf0\x9f\x98\x80"}}}));
    EXPECT_TRUE(json::parse("18446744073709551615").is_uint64());
    EXPECT_TRUE(json::parse("-9223372036854775808").is_int64());
    EXPECT_TRUE(json::parse("1.0").is_double());
    EXPECT_TRUE(json::parse("1e300").is_double());
    // Too small for a double reads as a zero of the same sign, as in other JSON readers.
    EXPECT_EQ(json::compact_ascii(json::parse("[1e-400,-1e-400]")), "[0.0,-0.0]");
    // Deep nesting well past the parser's default of 32 levels.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_NO_THROW(json::parse(deep));
    std::string too_deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_THROW(json::parse(too_deep), InvalidArgument);
}

TEST(JsonParse, StripBom) {
    EXPECT_EQ(json::strip_bom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(json::strip_bom("{}"), "{}");
    EXPECT_EQ(json::strip_bom("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(json::strip_bom(""), "");
}

TEST(JsonForms, LargeStringRoundTrips) {
    std::string big;
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('A' + i % 26);
    big[50001] = '\n';
    big += "\xe2\x82\xac";
    bj::value v = bj::object{{"data", big}};
    std::string text = json::compact_ascii(v);
    EXPECT_EQ(text.find("\\n"), 50001u + 9);
    EXPECT_EQ(text.substr(text.size() - 8), "\\u20ac\"}");
    EXPECT_EQ(json::parse(text), v);
}

}  // namespace
