// The remote_control method: one command on another host through the system's OpenSSH client,
// authenticated with a private key file that stays on this computer (the client reads it; its
// contents never enter arguments or results).
//
// The adapter keeps no state. `exec` runs on the caller's loop: the client's pipes and exit are
// awaited there, never blocking it. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorlen::methods::remote_control {

class RemoteControlAdapter {
public:
    // `client`: the SSH program, by default `ssh` (`ssh.exe` on Windows) from the search path.
    explicit RemoteControlAdapter(std::string client = {});

    // Throws MethodError REMOTE_KEY_NOT_FOUND / REMOTE_KEY_NOT_FILE before any client runs, and
    // REMOTE_EXEC_FAILED when the client cannot start. A time-out kills the client and reports
    // `timed_out` with what it wrote until then.
    boost::asio::awaitable<boost::json::object> exec(std::string host, std::string key_path, std::string command,
                                                     std::string user = "kestrum", int port = 22,
                                                     int timeout_seconds = 30) const;

private:
    std::string client_;
};

// A leading `~` or `~user` expanded as paths::expand_user does, then the real path of an existing
// regular file.
std::filesystem::path resolve_key_path(const std::string& key_path);

// The client's arguments: options first, then the end-of-options marker, the destination and
// the command, so that neither user nor host can ever be read as an option.
std::vector<std::string> ssh_arguments(const std::string& host, const std::filesystem::path& key,
                                       const std::string& command, const std::string& user, int port,
                                       int timeout_seconds);

const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<RemoteControlAdapter> adapter);

}  // namespace quorlen::methods::remote_control
