// The desktop local server: the web UI and its JSON API (local_handler.hpp) on 127.0.0.1 at a
// port the system picks, for as long as the desktop window or browser sign-in of one `ui` or
// `login` action lives.
//
// Each server makes its own session secret (32 random bytes, unpadded base64url), so a page of an
// earlier run cannot call a later one. Its origin is "http://127.0.0.1:<port>".
//
// Threads: `start` begins accepting on a background thread, and every request runs on a thread of
// its own (none of them keeps the process alive). `start`, `stop` and the accessors may be called
// from any thread; `stop` (also the destructor) closes the socket and waits until no request is
// inside the handler, so the controller outlives every request.
#pragma once

#include "desktop/desktop_controller.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorlen::net {
class HttpServer;
}

namespace quorlen::desktop {

class LocalHandler;

// <resource folder>/webui
std::filesystem::path default_webui_folder();

class LocalServer {
public:
    // Binds at once (OsError when the system refuses); serves nothing until `start`.
    explicit LocalServer(std::shared_ptr<DesktopController> controller,
                         std::filesystem::path webui = default_webui_folder());
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::uint16_t port() const;
    // http://127.0.0.1:<port>
    const std::string& origin() const;
    // http://127.0.0.1:<port>/ (the page to show)
    std::string url() const { return origin() + "/"; }
    // The secret the served page carries; the API refuses requests without it.
    const std::string& session() const noexcept { return session_; }
    DesktopController& controller() noexcept { return *controller_; }

    void start();
    void stop();
    // Started and not yet stopped.
    bool running() const;

private:
    std::shared_ptr<DesktopController> controller_;
    std::string session_;
    std::shared_ptr<LocalHandler> handler_;
    std::unique_ptr<net::HttpServer> server_;
    struct Flags;
    std::unique_ptr<Flags> flags_;
};

// A controller for the state directory and a server for it (not started).
struct DesktopServer {
    std::shared_ptr<DesktopController> controller;
    std::unique_ptr<LocalServer> server;
};
DesktopServer make_server(const std::filesystem::path& state, const std::string& gateway,
                          const std::optional<std::string>& name = std::nullopt);

}  // namespace quorlen::desktop
