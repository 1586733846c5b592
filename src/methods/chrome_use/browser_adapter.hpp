// The adapter behind chrome_use: owns the chrome-use state folder with its pairing settings, finds
// the one browser bridge that serves that folder (starting it in this process when none answers),
// writes the unpacked extension with its pairing file, launches an isolated testing Chromium on
// request, and forwards every other command to the bridge with cancellation and without ever
// sending a command twice.
//
// Every process of the user that builds an adapter on the same folder shares one settings file,
// hence one token and one port: the first that needs the bridge serves it, the others talk to it
// over loopback, and when its owner goes away the next caller binds the same port. The settings
// are read once and kept; every command still asks /health, so a bridge that went away is noticed
// at the next command.
//
// Threading: `execute`, `status`, `launch` and the rest block and may run on several threads at
// once (each command has its own HTTP connection); one process-wide lock serialises connecting,
// bridge starts and launches. `execute_async` runs `execute` on the worker pool and may be awaited
// from the event loop. Failures come back as error objects {"error": {"code", "message"}}, never
// as exceptions. The token is never logged, shown or put in a message; it lives only in
// `bridge.json` and the generated `config.js`, both owner-only.
#pragma once

#include "methods/chrome_use/bridge_protocol.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorlen {
struct Config;
}

namespace quorlen::methods::chrome_use {

class BrowserBridge;

struct AdapterOptions {
    // The extension's files; empty: resources/methods/chrome_use/extension/standalone beside the
    // running executable.
    std::filesystem::path extension_source;
    // The folder that holds ms-playwright; empty: LOCALAPPDATA, else .cache in the home folder.
    std::filesystem::path browser_cache;
    // How long `launch` waits for the new browser's first poll, and how often it looks.
    std::chrono::milliseconds launch_wait{std::chrono::seconds(20)};
    std::chrono::milliseconds launch_poll{250};
    // The poll wait of a bridge that this adapter starts.
    std::chrono::milliseconds poll_wait{std::chrono::seconds(20)};
};

class BrowserAdapter : public std::enable_shared_from_this<BrowserAdapter> {
public:
    BrowserAdapter(std::filesystem::path state_dir, std::uint16_t port = kDefaultPort, AdapterOptions options = {});
    // The folder `chrome-use` beside the file-delivery store of the configuration.
    static std::shared_ptr<BrowserAdapter> from_config(const Config& config);
    virtual ~BrowserAdapter();  // closes
    BrowserAdapter(const BrowserAdapter&) = delete;
    BrowserAdapter& operator=(const BrowserAdapter&) = delete;

    const std::filesystem::path& state_dir() const { return state_dir_; }
    std::filesystem::path results_dir() const { return state_dir_ / "results"; }

    // One chrome_use command (defaults filled in, nulls left out): {"value": ...} for status and
    // launch, otherwise the bridge's reply. A set `cancelled` before dispatch gives
    // BROWSER_CANCELLED; the command is never sent a second time.
    boost::json::object execute(const boost::json::object& args, const std::atomic<bool>& cancelled);
    // `execute` on a worker thread under a new request id. Cancelling the awaiting coroutine asks
    // the bridge to cancel that id (on a worker, run to its end) and ends the await with
    // operation_aborted.
    virtual boost::asio::awaitable<boost::json::object> execute_async(boost::json::object args);

    // The two commands answered here. They throw on failure (execute turns that into
    // BROWSER_SETUP_FAILED).
    boost::json::object status();
    boost::json::object launch(bool headless = true);
    // Writes the extension folder with its pairing file; its path.
    std::filesystem::path prepare_extension();
    // The managed browser's command line.
    static std::vector<std::string> launch_arguments(const std::filesystem::path& executable,
                                                     const std::filesystem::path& profile,
                                                     const std::filesystem::path& extension, bool headless);

    // Makes sure that a compatible bridge answers (starting one when none does); its /health
    // reply. Throws InvalidValue, ConnectionFailure or OperationError with the message to show.
    boost::json::object connect();

    // Stops the bridge that this adapter started, if any.
    void close();

private:
    boost::json::object request(const std::string& route, const std::optional<boost::json::object>& body,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    boost::json::object health();
    void load_settings();
    boost::json::object start_bridge();
    boost::json::array connected_browsers(const std::vector<std::string>& before, bool reused);
    void send_cancel(const std::string& request_id);

    const std::filesystem::path state_dir_;
    const std::uint16_t default_port_;
    const AdapterOptions options_;

    std::mutex mutex_;  // guards the fields below
    bool settings_loaded_ = false;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string url_;
    std::shared_ptr<BrowserBridge> own_bridge_;
};

}  // namespace quorlen::methods::chrome_use
