// Ed25519 signatures through OpenSSL's EVP interface: verification with a raw 32-byte public key
// (release manifests), and the signing side that releases and tests use with a private key in PEM.
// Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlen::crypto {

// True when `signature` (64 bytes) is `public_key`'s (32 raw bytes) signature of `message`.
// Keys or signatures of another length are never valid.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// A new private key as PEM (PKCS #8) text.
std::string ed25519_generate_pem();
// The raw 32-byte public half of a PEM private key. Throws InvalidValue when the text holds no
// Ed25519 private key (the key text never appears in the message).
std::string ed25519_public_key(std::string_view private_key_pem);
// The 64-byte signature of `message`.
std::string ed25519_sign(std::string_view private_key_pem, std::string_view message);

}  // namespace quorlen::crypto
