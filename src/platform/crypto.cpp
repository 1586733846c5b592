#include "platform/crypto.hpp"

#include "base/errors.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quorlen::crypto {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every 12-bit group as its two output characters, so the encoder makes one lookup per two
// characters; as 16-bit units laid out in memory order, so four of them make one 8-byte store.
struct PairTable {
    std::array<std::uint16_t, 4096> units{};
    constexpr explicit PairTable(const char* alphabet) {
        for (std::size_t i = 0; i < 4096; ++i) {
            const auto first = static_cast<unsigned char>(alphabet[i >> 6]);
            const auto second = static_cast<unsigned char>(alphabet[i & 63]);
            units[i] = static_cast<std::uint16_t>(std::endian::native == std::endian::little ? first | (second << 8)
                                                                                               : (first << 8) | second);
        }
    }
    void put(char* o, std::uint32_t group12) const { std::memcpy(o, &units[group12], 2); }
};
constexpr PairTable kBase64Pairs{kBase64};
constexpr auto kHexPairs = [] {
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = kHexDigits[i >> 4];
        pairs[2 * i + 1] = kHexDigits[i & 15];
    }
    return pairs;
}();
constexpr PairTable kBase64UrlPairs{kBase64Url};

std::size_t encoded64_size(std::size_t byte_count, bool pad) {
    const std::size_t rest = byte_count % 3;
    return byte_count / 3 * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
}

std::uint64_t load_big_endian64(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// Writes straight into the caller's buffer of the final size: files of many megabytes go through
// here. Six bytes at a time while eight can be loaded (one load, four lookups, one store), then
// three at a time, then the padded end.
void encode64_to(std::string_view in, char* o, const char* alphabet, const PairTable& pairs, bool pad) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = p + in.size();
    // The first pair goes to the lowest address: the low end of the word on little-endian.
    constexpr bool little = std::endian::native == std::endian::little;
    const auto eight = [&pairs](const unsigned char* from, char* to) {
        const std::uint64_t w = load_big_endian64(from);
        const std::uint64_t chars = std::uint64_t{pairs.units[(w >> 52) & 0xfff]} << (little ? 0 : 48) |
                                    std::uint64_t{pairs.units[(w >> 40) & 0xfff]} << (little ? 16 : 32) |
                                    std::uint64_t{pairs.units[(w >> 28) & 0xfff]} << (little ? 32 : 16) |
                                    std::uint64_t{pairs.units[(w >> 16) & 0xfff]} << (little ? 48 : 0);
        std::memcpy(to, &chars, 8);
    };
    for (; end - p >= 8; p += 6, o += 8) eight(p, o);
    for (; end - p >= 3; p += 3, o += 4) {
        const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        pairs.put(o, n >> 12);
        pairs.put(o + 2, n & 0xfff);
    }
    const auto rest = static_cast<std::size_t>(end - p);
    if (rest > 0) {
        const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
        *o++ = alphabet[(n >> 18) & 63];
        *o++ = alphabet[(n >> 12) & 63];
        if (rest == 2) *o++ = alphabet[(n >> 6) & 63];
        if (pad) *o++ = '=';
        if (pad && rest == 1) *o++ = '=';
    }
}

std::string decode64(std::string_view in, bool url, bool padding_required) {
    int table[256];
    for (int& t : table) t = -1;
    const char* alphabet = url ? kBase64Url : kBase64;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;

    std::size_t end = in.size();
    std::size_t pads = 0;
    while (end > 0 && in[end - 1] == '=' && pads < 2) {
        --end;
        ++pads;
    }
    if (padding_required && in.size() % 4 != 0) throw InvalidArgument("Invalid base64 length");
    if (pads > 0 && in.size() % 4 != 0) throw InvalidArgument("Invalid base64 padding");
    if (end % 4 == 1) throw InvalidArgument("Invalid base64 length");
    std::string out;
    out.reserve(end / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = table[static_cast<unsigned char>(in[i])];
        if (v < 0) throw InvalidArgument("Invalid base64 character");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // Left-over bits must be zero, or the text is not the canonical encoding of any bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) throw InvalidArgument("Invalid base64 trailing bits");
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.finish();
}

std::string sha256_hex(std::string_view data) {
    const auto d = sha256(data);
    return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
    return out;
}

std::string Sha256::finish_hex() {
    const auto d = finish();
    return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("The secure random source failed");
    }
    return out;
}

std::string random_uuid_hex() {
    std::string b = random_bytes(16);
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    return to_hex(b);
}

std::string to_hex(std::string_view bytes) {
    std::string out(bytes.size() * 2, '\0');
    char* o = out.data();
    for (const char b : bytes) {
        std::memcpy(o, &kHexPairs[static_cast<unsigned char>(b) * 2], 2);
        o += 2;
    }
    return out;
}

std::size_t base64_size(std::size_t byte_count) { return encoded64_size(byte_count, true); }

void base64_encode_to(std::string_view bytes, char* out) { encode64_to(bytes, out, kBase64, kBase64Pairs, true); }

std::string base64_encode(std::string_view bytes) {
    std::string out(base64_size(bytes.size()), '\0');
    base64_encode_to(bytes, out.data());
    return out;
}

std::string base64url_encode_unpadded(std::string_view bytes) {
    std::string out(encoded64_size(bytes.size(), false), '\0');
    encode64_to(bytes, out.data(), kBase64Url, kBase64UrlPairs, false);
    return out;
}
std::string base64_decode(std::string_view text) { return decode64(text, false, true); }
std::string base64url_decode(std::string_view text) { return decode64(text, true, false); }

}  // namespace quorlen::crypto
