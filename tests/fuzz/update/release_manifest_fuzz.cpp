// The body of a release manifest as the gateway serves it: schema validation, the canonical
// signed bytes and the signature check. Every refusal must be an InvalidValue; a manifest that the
// schema accepts must have canonical bytes that are ASCII and read back as JSON.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "update/release.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    boost::json::value manifest;
    try {
        manifest = quorlen::json::parse(text);
    } catch (const quorlen::InvalidArgument&) {
        return 0;
    }
    try {
        quorlen::update::validate_release(manifest, "linux-x64");
        const std::string bytes = quorlen::update::canonical_release_bytes(manifest);
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) > 0x7f) std::abort();
        }
        quorlen::json::parse(bytes);
        quorlen::update::verify_release_signature(manifest);
    } catch (const quorlen::InvalidValue&) {}
    return 0;
}
