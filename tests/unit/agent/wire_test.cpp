#include "agent/wire.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace quorlen::agent {
namespace {
namespace bj = boost::json;

// A message {"a":"<filler>"} whose compact text has exactly `length` characters.
bj::object message_of_length(std::size_t length) { return bj::object{{"a", std::string(length - 8, 'x')}}; }

std::string chunk(std::string_view mid, const bj::value& seq, const bj::value& total, std::string_view data) {
    return json::compact_ascii(
        bj::object{{"frame", "chunk"}, {"mid", mid}, {"seq", seq}, {"total", total}, {"data", data}});
}

// How feeding `frame` ends: "succeeded" or the failure, as "InvalidValue CHUNK_SEQUENCE".
std::string outcome_of(FrameDecoder& decoder, std::string_view frame) {
    return testing::failure_of([&] { decoder.feed(frame); });
}

TEST(EncodeFrames, SmallMessageIsSentWhole) {
    bj::object message{{"type", "reply"}, {"wire_id", "w1"}, {"value", {{"text", "caf\xc3\xa9"}}}};
    auto frames = encode_frames(message);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], R"({"type":"reply","wire_id":"w1","value":{"text":"caf\u00e9"}})");
}

TEST(EncodeFrames, SplitsJustPastTheChunkSize) {
    EXPECT_EQ(json::compact_ascii(message_of_length(default_chunk_size)).size(), default_chunk_size);
    EXPECT_EQ(encode_frames(message_of_length(default_chunk_size)).size(), 1u);

    auto frames = encode_frames(message_of_length(default_chunk_size + 1));
    ASSERT_EQ(frames.size(), 2u);
    auto first = json::parse(frames[0]).as_object();
    auto second = json::parse(frames[1]).as_object();
    EXPECT_EQ(first.at("total"), 2);
    EXPECT_EQ(first.at("seq"), 0);
    EXPECT_EQ(second.at("seq"), 1);
    EXPECT_EQ(first.at("data").as_string().size(), default_chunk_size);
    EXPECT_EQ(second.at("data"), "}");
}

TEST(EncodeFrames, NonAsciiCountsAsItsEscape) {
    // One e-acute is six characters of text once escaped, so this message is one character too long.
    bj::object message{{"a", std::string(default_chunk_size - 8 - 6 + 1 - 1, 'x') + "\xc3\xa9" + "y"}};
    EXPECT_EQ(json::compact_ascii(message).size(), default_chunk_size + 1);
    EXPECT_EQ(encode_frames(message).size(), 2u);
}

TEST(EncodeFrames, ChunkFramesHaveTheWireShape) {
    bj::object message{{"text", "quote \" backslash \\ and \xf0\x9f\x98\x80 here"}, {"n", 12345}};
    auto frames = encode_frames(message, 5);
    const std::regex shape(R"(\{"frame":"chunk","mid":"[0-9a-f]{32}","seq":\d+,"total":\d+,"data":".*"\})");
    std::string mid;
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(std::regex_match(std::string(frames[i]), shape)) << frames[i];
        for (char c : frames[i]) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
        auto frame = json::parse(frames[i]).as_object();
        if (i == 0) mid = std::string(frame.at("mid").as_string());
        EXPECT_EQ(std::string_view(frame.at("mid").as_string()), mid);
        EXPECT_EQ(frame.at("seq"), static_cast<std::int64_t>(i));
        EXPECT_EQ(frame.at("total"), static_cast<std::int64_t>(frames.size()));
        EXPECT_LE(frame.at("data").as_string().size(), 5u);
        joined += frame.at("data").as_string();
    }
    EXPECT_EQ(joined, json::compact_ascii(message));
    EXPECT_NE(encode_frames(message, 5)[0].substr(0, 60), frames[0].substr(0, 60)) << "a fresh id per message";
}

TEST(EncodeFrames, RefusesNonFiniteNumbers) {
    bj::object message{{"x", std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_THROW(encode_frames(message), InvalidArgument);
    bj::object infinite{{"x", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(encode_frames(infinite, 4), InvalidArgument);
}

TEST(FrameDecoder, RoundTripsChunkedMessagesAcrossTheRealChunkSize) {
    bj::object message{{"type", "request"},
                       {"blob", std::string(3 * default_chunk_size + 17, 'q')},
                       {"tricky", "\"\\\"\\\\ \xe2\x82\xac"}};
    FrameDecoder decoder;
    auto frames = encode_frames(message);
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_FALSE(decoder.feed(frames[i]).has_value());
        EXPECT_EQ(decoder.pending(), 1u);
    }
    auto whole = decoder.feed(frames.back());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, message);
    EXPECT_EQ(decoder.pending(), 0u);
}

// The decoder keeps the text buffer of one message for the next: nothing of an earlier message,
// longer, refused or not, may show through in a later one.
TEST(FrameDecoder, OneDecoderAssemblesMessageAfterMessage) {
    const bj::object large{{"blob", std::string(2 * default_chunk_size + 5, 'L')}};
    const bj::object small{{"s", std::string(default_chunk_size, 's')}};
    FrameDecoder decoder;
    auto feed_all = [&](const bj::object& message) {
        std::optional<bj::object> whole;
        for (const auto& frame : encode_frames(message)) whole = decoder.feed(frame);
        return whole;
    };
    EXPECT_EQ(feed_all(large), large);
    EXPECT_EQ(feed_all(small), small);
    ASSERT_FALSE(decoder.feed(chunk("bad", 0, 2, R"({"x":)")));
    EXPECT_THROW(decoder.feed(chunk("bad", 1, 2, "]")), InvalidValue);
    EXPECT_EQ(*decoder.feed(chunk("m", 0, 1, R"({"ok":1})")), (bj::object{{"ok", 1}}));
    EXPECT_EQ(feed_all(large), large);
    EXPECT_EQ(decoder.pending(), 0u);
}

TEST(FrameDecoder, EscapesSplitAcrossChunksSurvive) {
    bj::object message{{"s", "\"\"\\\\\"\xc3\xa9\xf0\x9f\x98\x80"}};
    for (std::size_t size = 1; size <= 7; ++size) {
        FrameDecoder decoder;
        std::optional<bj::object> whole;
        for (const auto& frame : encode_frames(message, size)) whole = decoder.feed(frame);
        ASSERT_TRUE(whole.has_value()) << size;
        EXPECT_EQ(*whole, message) << size;
    }
}

TEST(FrameDecoder, WholeMessagesPassUnchanged) {
    FrameDecoder decoder;
    EXPECT_EQ(*decoder.feed(R"({"frame":"other","x":1})"), (bj::object{{"frame", "other"}, {"x", 1}}));
    EXPECT_EQ(*decoder.feed(R"({"type":"request"})"), (bj::object{{"type", "request"}}));
    EXPECT_EQ(*decoder.feed(R"({"frame":null})"), (bj::object{{"frame", nullptr}}));
    EXPECT_EQ(*decoder.feed(chunk("m", 0, 1, R"({"ok":true})")), (bj::object{{"ok", true}}));
}

TEST(FrameDecoder, InterleavedMessagesAssembleIndependently) {
    FrameDecoder decoder;
    EXPECT_FALSE(decoder.feed(chunk("a", 0, 2, R"({"m":)")));
    EXPECT_FALSE(decoder.feed(chunk("b", 0, 2, R"([1,)")));
    EXPECT_EQ(*decoder.feed(R"({"whole":1})"), (bj::object{{"whole", 1}}));
    EXPECT_EQ(decoder.pending(), 2u);
    EXPECT_THROW(decoder.feed(chunk("b", 1, 2, "2]")), InvalidValue);  // an array: refused
    EXPECT_EQ(*decoder.feed(chunk("a", 1, 2, "\"a\"}")), (bj::object{{"m", "a"}}));
    EXPECT_EQ(decoder.pending(), 0u);
}

TEST(FrameDecoder, RefusesMalformedFramesWithoutTouchingPending) {
    struct Case {
        std::string frame;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"[1]", "WIRE_OBJECT_REQUIRED"},
        {"\"text\"", "WIRE_OBJECT_REQUIRED"},
        {"null", "WIRE_OBJECT_REQUIRED"},
        {R"({"frame":"chunk","seq":0,"total":1,"data":"{}"})", "INVALID_CHUNK"},
        {R"({"frame":"chunk","mid":7,"seq":0,"total":1,"data":"{}"})", "INVALID_CHUNK"},
        {chunk("m", 0.0, 1, "{}"), "INVALID_CHUNK"},
        {chunk("m", true, 1, "{}"), "INVALID_CHUNK"},
        {chunk("m", 0, 1.0, "{}"), "INVALID_CHUNK"},
        {chunk("m", 0, "1", "{}"), "INVALID_CHUNK"},
        {R"({"frame":"chunk","mid":"m","seq":0,"total":1e0,"data":"{}"})", "INVALID_CHUNK"},
        {chunk("m", 0, 0, "{}"), "INVALID_CHUNK"},
        {chunk("m", -1, 2, "{}"), "INVALID_CHUNK"},
        {chunk("m", 2, 2, "{}"), "INVALID_CHUNK"},
        {R"({"frame":"chunk","mid":"m","seq":0,"total":2})", "INVALID_CHUNK"},
        {R"({"frame":"chunk","mid":"m","seq":0,"total":2,"data":5})", "INVALID_CHUNK"},
        {chunk("new", 1, 2, "x"), "CHUNK_SEQUENCE"},
    };
    for (const auto& c : cases) {
        FrameDecoder decoder;
        ASSERT_FALSE(decoder.feed(chunk("held", 0, 2, "{")));
        EXPECT_EQ(outcome_of(decoder, c.frame), "InvalidValue " + c.code) << c.frame;
        EXPECT_EQ(decoder.pending(), 1u) << c.frame;
        EXPECT_EQ(*decoder.feed(chunk("held", 1, 2, "}")), bj::object{}) << c.frame;
    }
}

TEST(FrameDecoder, UnparsableTextIsAnInvalidValueWithTheParserReason) {
    FrameDecoder decoder;
    ASSERT_FALSE(decoder.feed(chunk("held", 0, 2, "{")));
    const std::string kind = "InvalidValue: ";
    EXPECT_EQ(outcome_of(decoder, "{\"frame\":").rfind(kind, 0), 0u);
    EXPECT_EQ(decoder.pending(), 1u);
    EXPECT_EQ(outcome_of(decoder, "{\"a\":1} trailing").rfind(kind, 0), 0u);
}

TEST(FrameDecoder, SequenceFaultsDropTheMessage) {
    FrameDecoder decoder;
    // A gap: chunk 2 after chunk 0 fails, and chunk 0 is forgotten.
    ASSERT_FALSE(decoder.feed(chunk("gap", 0, 3, "{")));
    EXPECT_EQ(outcome_of(decoder, chunk("gap", 2, 3, "}")), "InvalidValue CHUNK_SEQUENCE");
    EXPECT_EQ(decoder.pending(), 0u);
    EXPECT_EQ(outcome_of(decoder, chunk("gap", 1, 3, "")), "InvalidValue CHUNK_SEQUENCE");

    // A repeat.
    ASSERT_FALSE(decoder.feed(chunk("rep", 0, 2, "{")));
    EXPECT_EQ(outcome_of(decoder, chunk("rep", 0, 2, "{")), "InvalidValue CHUNK_SEQUENCE");
    EXPECT_EQ(decoder.pending(), 0u);

    // A changed total.
    ASSERT_FALSE(decoder.feed(chunk("tot", 0, 2, "{")));
    EXPECT_EQ(outcome_of(decoder, chunk("tot", 1, 3, "}")), "InvalidValue CHUNK_SEQUENCE");
    EXPECT_EQ(decoder.pending(), 0u);
}

TEST(FrameDecoder, AtMostSixteenMessagesAssembleAtOnce) {
    FrameDecoder decoder;
    for (int i = 0; i < 16; ++i) ASSERT_FALSE(decoder.feed(chunk("m" + std::to_string(i), 0, 2, "{")));
    EXPECT_EQ(outcome_of(decoder, chunk("m16", 0, 2, "{")), "InvalidValue CHUNK_SEQUENCE");
    EXPECT_EQ(decoder.pending(), 16u);
    EXPECT_EQ(*decoder.feed(R"({"whole":true})"), (bj::object{{"whole", true}}));
    EXPECT_EQ(*decoder.feed(chunk("m3", 1, 2, "}")), bj::object{});
    EXPECT_FALSE(decoder.feed(chunk("m16", 0, 2, "{")));
}

TEST(FrameDecoder, RefusesAssembledTextThatIsNoPlainObject) {
    struct Case {
        std::vector<std::string> pieces;
        std::string code;
    };
    const std::string nested = chunk("inner", 0, 1, "{}");
    const std::vector<Case> cases = {
        {{"[", "1]"}, "INVALID_CHUNK_PAYLOAD"},
        {{nested.substr(0, 10), nested.substr(10)}, "INVALID_CHUNK_PAYLOAD"},
        {{"\"str", "ing\""}, "INVALID_CHUNK_PAYLOAD"},
    };
    for (const auto& c : cases) {
        FrameDecoder decoder;
        ASSERT_FALSE(decoder.feed(chunk("p", 0, 2, c.pieces[0])));
        EXPECT_EQ(outcome_of(decoder, chunk("p", 1, 2, c.pieces[1])), "InvalidValue " + c.code);
        EXPECT_EQ(decoder.pending(), 0u);
    }
    FrameDecoder decoder;
    ASSERT_FALSE(decoder.feed(chunk("p", 0, 2, "{\"a\":")));
    EXPECT_EQ(outcome_of(decoder, chunk("p", 1, 2, "}")).rfind("InvalidValue: ", 0), 0u);
    EXPECT_EQ(decoder.pending(), 0u);
}

}  // namespace
}  // namespace quorlen::agent
