// The fast frame encoder against a plain one: the compact text sliced, each piece wrapped in a chunk
// object that boost::json's own serializer writes. Quotes, backslashes and escapes are placed on
// the edges that the encoder's block and vector scans care about.
#include "agent/wire.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace quorlen::agent {
namespace {
namespace bj = boost::json;

std::vector<std::string> reference_frames(const bj::value& message, std::size_t chunk_size, std::string_view mid) {
    const std::string raw = json::compact_ascii(message);
    if (raw.size() <= chunk_size) return {raw};
    const std::size_t count = (raw.size() + chunk_size - 1) / chunk_size;
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(bj::serialize(bj::object{{"frame", "chunk"},
                                                  {"mid", mid},
                                                  {"seq", i},
                                                  {"total", count},
                                                  {"data", raw.substr(i * chunk_size, chunk_size)}}));
    }
    return frames;
}

std::string mid_of(const std::vector<std::string>& frames) {
    if (frames.size() < 2) return {};
    return std::string(json::parse(frames[0]).at("mid").as_string());
}

// Base64-like filler of `n` characters.
std::string bulk(std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (std::size_t i = 0; i < n; ++i) s[i] = alphabet[(i * 2654435761u >> 7) % 64];
    return s;
}

// {"a":"<s>"}: the string starts at text offset 6, so `s[i]` (when nothing before it is escaped)
// is text character 6 + i.
constexpr std::size_t kLead = 6;

// Filler that puts `insert` at compact-text offset `at` (nothing before it is escaped).
std::string placed(std::size_t at, std::string_view insert, std::size_t after) {
    return bulk(at - kLead) + std::string(insert) + bulk(after);
}

struct Case {
    std::string name;
    bj::value message;
    std::size_t chunk_size;
};

std::vector<Case> cases() {
    const std::size_t big = default_chunk_size;
    std::vector<Case> out;
    // An escaped quote or backslash whose two characters straddle a chunk edge, or sit just
    // before or after it.
    for (int shift = -3; shift <= 3; ++shift) {
        const auto at = static_cast<std::size_t>(static_cast<long>(big) + shift - 1);
        out.push_back({"quote at edge " + std::to_string(shift), bj::object{{"a", placed(at, "\"", 100)}}, big});
        out.push_back({"backslash at edge " + std::to_string(shift), bj::object{{"a", placed(at, "\\", 100)}}, big});
        out.push_back({"pair at edge " + std::to_string(shift), bj::object{{"a", placed(at, "\\\"\\\\", 100)}}, big});
    }
    // Quotes on the encoder's 16- and 64-byte scan steps and 4096-byte copy blocks inside a chunk.
    for (std::size_t offset : {15u, 16u, 17u, 63u, 64u, 65u, 4095u, 4096u, 4097u, 8191u}) {
        out.push_back({"inside chunk at " + std::to_string(offset),
                       bj::object{{"a", placed(big + offset, "\"x\\", 3 * 4096)}}, big});
    }
    // Escapes from the writer split across edges: \u sequences, a surrogate pair, \n.
    out.push_back(
        {"unicode at edge", bj::object{{"a", bulk(big - kLead - 3) + "\xc3\xa9\xf0\x9f\x98\x80\n\x01z"}}, big});
    // Dense text: every other character needs escaping again.
    std::string dense;
    for (int i = 0; i < 300000; ++i) dense += (i % 3 == 0) ? "\"" : (i % 3 == 1) ? "\\" : "q";
    out.push_back({"dense escapes", bj::object{{"text", dense}}, big});
    // A reply-shaped message over several chunks, and small chunk sizes that cut everywhere.
    bj::value reply =
        bj::object{{"type", "reply"},
                   {"wire_id", "w-1"},
                   {"value",
                    {{"content", bj::array{bj::object{{"type", "image"}, {"data", bulk(3 * big + 77)}},
                                           bj::object{{"type", "text"}, {"text", "say \"hi\" \\ bye"}}}}}}};
    out.push_back({"reply", reply, big});
    const bj::value small =
        bj::object{{"s", "\"\"\\\\\"x\xc3\xa9 \\\"end"}, {"n", 1.5}, {"list", bj::array{1, nullptr, true}}};
    for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 16u, 17u})
        out.push_back({"small chunks " + std::to_string(size), small, size});
    return out;
}

TEST(EncodeFrames, MatchesAPlainReferenceAcrossChunkEdges) {
    for (const auto& c : cases()) {
        const auto encoded = encode_frames(c.message, c.chunk_size);
        const std::vector<std::string> frames(encoded.begin(), encoded.end());
        EXPECT_EQ(frames, reference_frames(c.message, c.chunk_size, mid_of(frames))) << c.name;
    }
}

// The compact writer's scans skip long runs in blocks; for ASCII text its output is what
// boost::json writes, wherever the characters that need escaping fall.
TEST(EncodeFrames, CompactTextMatchesBoostForAsciiAtScanEdges) {
    for (std::size_t at : {6u, 7u, 21u, 22u, 69u, 70u, 16389u, 16390u, 16391u, 32774u}) {
        for (std::string_view insert : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f"}) {
            const bj::value message = bj::object{{"a", placed(at, insert, 40000)}};
            EXPECT_EQ(json::compact_ascii(message), bj::serialize(message)) << at << " " << int(insert[0]);
        }
    }
}

}  // namespace
}  // namespace quorlen::agent
