#include "methods/remote_control/remote_control.hpp"

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "core/result.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>

namespace quorlen::methods::remote_control {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr const char* kSummary =
    "Execute a command on an SSH host using a private key already stored on the MCP computer. The private-key "
    "contents remain local; key_path is passed to the SSH client as a file path.";

// After the client has been killed only a process of its own could still hold its pipes; what it
// wrote is collected for at most this long.
constexpr auto kCollectAfterKill = std::chrono::seconds(2);

asio::awaitable<void> collect(platform::ChildProcess& client, std::string& out, std::string& err) {
    co_await (platform::read_pipe(*client.stdout_pipe(), out) && platform::read_pipe(*client.stderr_pipe(), err) &&
              client.wait_exit());
}

boost::asio::awaitable<Result> handle(std::shared_ptr<RemoteControlAdapter> adapter, bj::object cmd) {
    // Arguments are named before the co_await: g++ 12 may destroy temporaries inside a co_await
    // expression twice.
    auto host = record::get_string(cmd, "host");
    auto key_path = record::get_string(cmd, "key_path");
    auto command = record::get_string(cmd, "command");
    auto user = record::get_string(cmd, "user");
    const auto port = static_cast<int>(record::get_int(cmd, "port"));
    const auto timeout = static_cast<int>(record::get_int(cmd, "timeoutSeconds"));
    auto result = co_await adapter->exec(std::move(host), std::move(key_path), std::move(command), std::move(user),
                                         port, timeout);
    co_return text_result(result);
}

}  // namespace

std::filesystem::path resolve_key_path(const std::string& key_path) {
    std::string expanded;
    try {
        expanded = paths::expand_user(key_path);
    } catch (const std::invalid_argument& error) {
        throw MethodError("REMOTE_KEY_NOT_FOUND", std::string("SSH key path is not accessible: ") + error.what());
    }
    std::error_code ec;
    auto real = std::filesystem::canonical(expanded, ec);
    if (ec) {
        throw MethodError("REMOTE_KEY_NOT_FOUND",
                          std::string("SSH key path is not accessible: ") + OsError(ec, expanded).what());
    }
    if (!std::filesystem::is_regular_file(real, ec)) {
        throw MethodError("REMOTE_KEY_NOT_FILE", "SSH key path must point to a regular file.");
    }
    return real;
}

std::vector<std::string> ssh_arguments(const std::string& host, const std::filesystem::path& key,
                                       const std::string& command, const std::string& user, int port,
                                       int timeout_seconds) {
    // -n: the client must not forward our standard input (in stdio mode, the client's requests).
    return {"-T",   "-n",
            "-p",   std::to_string(port),
            "-i",   key.string(),
            "-o",   "IdentitiesOnly=yes",
            "-o",   "IdentityAgent=none",
            "-o",   "BatchMode=yes",
            "-o",   "StrictHostKeyChecking=accept-new",
            "-o",   "ConnectTimeout=" + std::to_string(std::min(timeout_seconds, 10)),
            "--",   user + "@" + host,
            command};
}

RemoteControlAdapter::RemoteControlAdapter(std::string client)
    : client_(client.empty() ? platform::executable_name("ssh") : std::move(client)) {}

asio::awaitable<bj::object> RemoteControlAdapter::exec(std::string host, std::string key_path, std::string command,
                                                       std::string user, int port, int timeout_seconds) const {
    const auto key = resolve_key_path(key_path);
    platform::ProcessSpec launch;
    launch.program = client_;
    launch.args = ssh_arguments(host, key, command, user, port, timeout_seconds);
    launch.no_window = true;

    auto loop = co_await asio::this_coro::executor;
    std::unique_ptr<platform::ChildProcess> client;
    try {
        client = platform::ChildProcess::start(loop, launch);
    } catch (const std::system_error& error) {
        throw MethodError("REMOTE_EXEC_FAILED", std::string("Failed to start SSH client: ") + error.what());
    } catch (const std::invalid_argument& error) {
        throw MethodError("REMOTE_EXEC_FAILED", std::string("Failed to start SSH client: ") + error.what());
    }

    std::string out, err;
    asio::steady_timer deadline(loop, std::chrono::seconds(timeout_seconds));
    auto outcome = co_await (collect(*client, out, err) || deadline.async_wait(asio::use_awaitable));
    const bool timed_out = outcome.index() == 1;
    if (timed_out) {
        client->kill();
        asio::steady_timer grace(loop, kCollectAfterKill);
        co_await (collect(*client, out, err) || grace.async_wait(asio::use_awaitable));
    }

    bj::object r;
    r["status"] = timed_out ? "timed_out" : "completed";
    if (auto status = client->exit_status()) {
        r["exitCode"] = status->return_code();
    } else {
        r["exitCode"] = nullptr;
    }
    r["stdout"] = utf8::repaired(out);
    r["stderr"] = utf8::repaired(err);
    r["timedOut"] = timed_out;
    r["host"] = host;
    r["user"] = user;
    r["port"] = port;
    co_return r;
}

const record::Record& command_record() {
    using Check = std::optional<std::string>;
    static const record::Record r =
        record::Record("RemoteControl")
            .field(record::string("host").min_length(1))
            .field(record::string("key_path").min_length(1))
            .field(record::string("command").min_length(1))
            .field(record::string("user").min_length(1).default_to("kestrum"))
            .field(record::integer("port").range(1, 65535).default_to(22))
            .field(record::integer("timeoutSeconds")
                       .range(1, 60)
                       .default_to(30)
                       .describe("Maximum total SSH execution time in seconds."))
            // The client gets the destination after "--" as well; refusing these names up front
            // gives a clear error instead of an odd host name.
            .rule([](const bj::object& cmd) -> Check {
                if (cmd.at("user").as_string().starts_with("-")) return "user must not begin with '-'";
                return std::nullopt;
            })
            .rule([](const bj::object& cmd) -> Check {
                if (cmd.at("host").as_string().starts_with("-")) return "host must not begin with '-'";
                return std::nullopt;
            });
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<RemoteControlAdapter> adapter) {
    registry.add("remote_control", kSummary, command_record(),
                 [adapter](bj::object cmd) { return handle(adapter, std::move(cmd)); });
}

}  // namespace quorlen::methods::remote_control
