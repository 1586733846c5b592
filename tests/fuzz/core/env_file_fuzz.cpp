// The text of agent.env, then the configuration read from it. The reader takes any text without
// failing; every value it yields reads back unchanged when written double-quoted; the
// configuration either loads or is refused with InvalidArgument.
#include "base/errors.hpp"
#include "core/config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string double_quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const quorlen::EnvMap entries = quorlen::parse_env_text(text);

    std::string written;
    std::size_t index = 0;
    for (const auto& [key, value] : entries) {
        if (key.empty() || key.find_first_of("=\r\n") != std::string::npos) std::abort();
        written += "K" + std::to_string(index++) + "=" + double_quoted(value) + "\n";
    }
    const quorlen::EnvMap again = quorlen::parse_env_text(written);
    if (again.size() != entries.size()) std::abort();
    index = 0;
    for (const auto& [key, value] : entries) {
        if (again.at("K" + std::to_string(index++)) != value) std::abort();
    }

    try {
        const quorlen::Config config = quorlen::load_config(entries);
        if (config.port < 0 || config.port > 65535 || config.path.empty() || config.path.front() != '/') std::abort();
        (void)config.resource_url();
    } catch (const quorlen::InvalidArgument&) {}
    return 0;
}
