// The shell's local site: the desktop's LocalServer and its controller.
#include "desktop/local_server.hpp"
#include "desktop/shell.hpp"

namespace quorlen::desktop {
namespace {

class ServerSite final : public LocalSite {
public:
    explicit ServerSite(DesktopServer made) : made_(std::move(made)) {}
    std::string origin() const override { return made_.server->origin(); }
    DesktopController& controller() override { return *made_.controller; }
    // The server names its own threads.
    void start(const std::string&) override { made_.server->start(); }
    bool serving() const override { return made_.server->running(); }
    void stop() override { made_.server->stop(); }

private:
    DesktopServer made_;
};

}  // namespace

std::unique_ptr<LocalSite> open_local_site(const std::filesystem::path& state, const std::string& gateway,
                                           const std::string& name) {
    return std::make_unique<ServerSite>(make_server(state, gateway, name));
}

}  // namespace quorlen::desktop
