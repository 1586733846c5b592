// The encoders work in strides of six and three bytes with a padded end: every length around those
// strides, and a buffer of every byte value, against OpenSSL's encoder and the decoder.
#include "platform/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace quorlen::crypto {
namespace {

std::string reference(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string url_form(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

TEST(Base64, EveryLengthAroundTheStridesMatchesTheReference) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 149 + 7) & 0xff));
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::string_view input(bytes.data(), length);
        const std::string expected = reference(input);
        ASSERT_EQ(base64_encode(input), expected) << length;
        ASSERT_EQ(base64_size(length), expected.size()) << length;
        std::string into(expected.size(), '\0');
        base64_encode_to(input, into.data());
        ASSERT_EQ(into, expected) << length;
        ASSERT_EQ(base64url_encode_unpadded(input), url_form(expected)) << length;
        ASSERT_EQ(base64_decode(expected), input) << length;
    }
}

TEST(Base64, LargeBufferOfEveryByteValue) {
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xff);
    EXPECT_EQ(base64_encode(bytes), reference(bytes));
}

}  // namespace
}  // namespace quorlen::crypto
