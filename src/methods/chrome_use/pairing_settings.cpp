#include "methods/chrome_use/pairing_settings.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "platform/crypto.hpp"
#include "platform/private_files.hpp"

#include <boost/json/object.hpp>

#include <cerrno>
#include <system_error>
#include <thread>

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr int kReads = 10;
constexpr std::uint64_t kLargestSettings = 64 * 1024;
constexpr const char* kInvalid = "Invalid local bridge configuration";

void write_new(const fs::path& path, const std::string& text) {
    private_files::NewFile file(path);
    file.write(text.data(), text.size());
    file.close();
}

PairingSettings checked(const bj::value& parsed) {
    const auto* settings = parsed.if_object();
    if (!settings) throw InvalidValue(kInvalid);
    const auto* token = settings->if_contains("token");
    const auto* port = settings->if_contains("port");
    if (!token || !token->is_string() || utf8::count_characters(token->get_string()) < 32) throw InvalidValue(kInvalid);
    // Only JSON integers count (a boolean or 17373.0 does not).
    std::int64_t number = -1;
    if (port && port->is_int64()) number = port->get_int64();
    if (port && port->is_uint64() && port->get_uint64() <= 65535)
        number = static_cast<std::int64_t>(port->get_uint64());
    if (number < 0 || number > 65535) throw InvalidValue(kInvalid);
    return {static_cast<std::uint16_t>(number), std::string(token->get_string())};
}

}  // namespace

std::string new_pairing_token() { return crypto::base64url_encode_unpadded(crypto::random_bytes(48)); }

PairingSettings load_pairing_settings(const fs::path& file, std::uint16_t port,
                                      std::chrono::milliseconds reread_pause) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        bj::object fresh;
        fresh["port"] = port;
        fresh["token"] = new_pairing_token();
        try {
            write_new(file, json::plain(fresh));
        } catch (const std::system_error& error) {
            // Another process created it first: its settings are the ones to use.
            if (error.code().value() != EEXIST) throw;
        }
    }
    if (fs::is_symlink(fs::symlink_status(file, ec))) throw InvalidValue(kInvalid);
    for (int read = 1;; ++read) {
        const std::string text = private_files::read_file(file, kLargestSettings);
        try {
            return checked(json::parse(text));
        } catch (const InvalidArgument& unparsed) {
            // Another process may still be writing it.
            if (read == kReads) throw InvalidValue(unparsed.what());
        }
        std::this_thread::sleep_for(reread_pause);
    }
}

void save_text_atomic(const fs::path& path, const std::string& text, const fs::path& staging) {
    const fs::path temporary = (staging.empty() ? path.parent_path() : staging) /
                               (path.filename().string() + "." + crypto::to_hex(crypto::random_bytes(8)) + ".tmp");
    try {
        write_new(temporary, text);
        fs::rename(temporary, path);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void save_json_atomic(const fs::path& path, const bj::value& value) {
    save_text_atomic(path, json::pretty(value) + "\n");
}

}  // namespace quorlen::methods::chrome_use
