// Digests, HMAC, secure randomness and byte encodings (OpenSSL's libcrypto underneath).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlen::crypto {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// Incremental SHA-256 for streams.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();
    std::string finish_hex();

private:
    void* ctx_;
};

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data);
// Compares in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// Bytes from the operating system's secure random source.
std::string random_bytes(std::size_t count);
// A random version-4 UUID as 32 lower-case hexadecimal digits without dashes.
std::string random_uuid_hex();

std::string to_hex(std::string_view bytes);
std::string base64_encode(std::string_view bytes);  // standard, padded
// base64_encode into a caller's buffer of exactly base64_size(bytes.size()) characters, for
// callers that keep the text in another string type.
std::size_t base64_size(std::size_t byte_count);
void base64_encode_to(std::string_view bytes, char* out);
std::string base64url_encode_unpadded(std::string_view bytes);  // RFC 4648 section 5, no '='
// Strict decoders; throw InvalidArgument on bad input.
std::string base64_decode(std::string_view text);
std::string base64url_decode(std::string_view text);  // padding optional

}  // namespace quorlen::crypto
