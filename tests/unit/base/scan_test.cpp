// The writers' byte scans stop at the first byte of their class wherever it falls: in the first
// block, inside a 64-byte stride, in the 8-byte words or in the last few bytes.
#include "base/scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorlen::scan {
namespace {

TEST(Scan, EachScanStopsAtTheFirstByteOfItsClass) {
    struct Case {
        char byte;
        bool json, ascii, quote;  // does json_plain_run / ascii_run / unquoted_run stop at it
    };
    const Case cases[] = {
        {'"', true, false, true},     {'\\', true, false, true},     {'\n', true, false, false},
        {'\x1f', true, false, false}, {'\x80', true, true, false},   {'\xff', true, true, false},
        {' ', false, false, false},   {'\x7f', false, false, false},
    };
    for (const auto& c : cases) {
        for (std::size_t size : {1u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 130u}) {
            for (std::size_t at = 0; at <= size; ++at) {
                std::string s(size, 'a');
                if (at < size) s[at] = c.byte;
                const char* b = s.data();
                const char* e = b + s.size();
                const std::size_t hit = at < size ? at : size;
                EXPECT_EQ(json_plain_run(b, e), c.json ? hit : size) << int(c.byte) << " " << size << " " << at;
                EXPECT_EQ(ascii_run(b, e), c.ascii ? hit : size) << int(c.byte) << " " << size << " " << at;
                EXPECT_EQ(unquoted_run(b, e), c.quote ? hit : size) << int(c.byte) << " " << size << " " << at;
            }
        }
    }
}

TEST(Scan, QuotesAreCountedAndEscapedAcrossBlocks) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += i % 7 == 0 ? '"' : i % 11 == 0 ? '\\' : static_cast<char>('a' + i % 26);
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{33}, std::size_t{255 * 16 + 3}, text.size()}) {
        const std::string in = text.substr(0, size);
        std::string expected;
        for (char c : in) {
            if (c == '"' || c == '\\') expected += '\\';
            expected += c;
        }
        const char* b = in.data();
        EXPECT_EQ(count_quotes(b, b + in.size()), expected.size() - in.size()) << size;
        std::string out(expected.size(), '\0');
        EXPECT_EQ(write_quotes_escaped(out.data(), b, b + in.size()), out.data() + out.size()) << size;
        EXPECT_EQ(out, expected) << size;
    }
}

}  // namespace
}  // namespace quorlen::scan
