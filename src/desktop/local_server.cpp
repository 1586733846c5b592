#include "desktop/local_server.hpp"

#include "desktop/local_handler.hpp"
#include "installed/bundle.hpp"
#include "net/http_server.hpp"
#include "platform/crypto.hpp"

#include <atomic>

namespace quorlen::desktop {
namespace fs = std::filesystem;

struct LocalServer::Flags {
    std::atomic<bool> running{false};
};

fs::path default_webui_folder() { return installed::resource_folder() / "webui"; }

namespace {

net::HttpServerOptions loopback_options() {
    net::HttpServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.body_limit = kMaxBody;
    options.thread_name = "quorlen-ui";
    return options;
}

}  // namespace

LocalServer::LocalServer(std::shared_ptr<DesktopController> controller, fs::path webui)
    : controller_(std::move(controller)),
      session_(crypto::base64url_encode_unpadded(crypto::random_bytes(32))),
      handler_(std::make_shared<LocalHandler>(controller_, std::move(webui), session_)),
      server_(std::make_unique<net::HttpServer>(loopback_options(), handler_)),
      flags_(std::make_unique<Flags>()) {
    handler_->set_port(server_->port());
}

LocalServer::~LocalServer() { stop(); }

std::uint16_t LocalServer::port() const { return server_->port(); }
const std::string& LocalServer::origin() const { return handler_->origin(); }

void LocalServer::start() {
    server_->start();
    flags_->running = true;
}

void LocalServer::stop() {
    server_->stop();
    flags_->running = false;
}

bool LocalServer::running() const { return flags_->running; }

DesktopServer make_server(const fs::path& state, const std::string& gateway, const std::optional<std::string>& name) {
    DesktopServer made;
    made.controller = std::make_shared<DesktopController>(state, gateway, name);
    made.server = std::make_unique<LocalServer>(made.controller);
    return made;
}

}  // namespace quorlen::desktop
