#include "harness.hpp"

#include "platform/crypto.hpp"
#include "platform/process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace quorlen::testing {
namespace asio = boost::asio;
namespace bj = boost::json;

bool CliOutcome::shows_secret() const {
    for (const std::string* text : {&out, &err})
        if (text->find(kDeviceToken) != std::string::npos || text->find(kEnrollmentToken) != std::string::npos)
            return true;
    return false;
}

Harness::Harness()
    : gateway_(loop_.get_executor(), ca_.issue_loopback()),
      fleet_(gateway_.origin(), kMachineId, kDeviceToken) {
    ca_.write_certificate(dir_ / "ca.pem");
    // The child inherits it: the agent trusts the test CA like any private gateway's CA.
    ::setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    gateway_.on_http(fleet_.handler());
    std::filesystem::create_directories(dir_ / "work");
}

Harness::~Harness() { gateway_.stop(); }

void Harness::write_identity() {
    bj::object identity{{"gateway", gateway_.origin()}, {"machine_id", kMachineId}, {"token", kDeviceToken}};
    write_file(this->identity(), bj::serialize(identity));
}

void Harness::write_env(const std::vector<std::string>& extra) {
    std::ofstream out(env_file());
    out << "QUORLEN_MCP_DEFAULT_PROJECT_PATH='" << (dir() / "work").string() << "'\n"
        << "QUORLEN_MCP_SKILLS_PATH='" << (dir() / "skills").string() << "'\n"
        << "QUORLEN_MCP_FILE_STORE='" << (dir() / "store").string() << "'\n";
    for (const auto& line : extra) out << line << "\n";
}

CliOutcome Harness::cli(std::vector<std::string> args, std::function<asio::awaitable<void>(int)> during,
                        std::chrono::seconds limit) {
    platform::ProcessSpec spec;
    spec.program = (build_dir() / "quorlen-agent-cli").string();
    spec.args = std::move(args);
    spec.cwd = dir();
    spec.new_session = true;  // no controlling terminal, and SIGINT goes to the child alone
    auto outcome = std::make_shared<CliOutcome>();
    auto body = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        std::shared_ptr<platform::ChildProcess> child = platform::ChildProcess::start(ex, spec);
        // Shared with the readers, which may outlive this coroutine when the program hangs.
        auto readers = std::make_shared<int>(2);
        auto done = [readers, outcome, child](std::exception_ptr) { --*readers; };
        asio::co_spawn(ex, platform::read_pipe(*child->stdout_pipe(), outcome->out), done);
        asio::co_spawn(ex, platform::read_pipe(*child->stderr_pipe(), outcome->err), done);
        if (during) co_await during(static_cast<int>(child->pid()));
        if (!co_await child->wait_exit_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
            child->kill();
            co_await child->wait_exit();
            ADD_FAILURE() << "quorlen-agent-cli did not end in time";
        }
        outcome->code = child->exit_status()->return_code();
        asio::steady_timer pause(ex);
        for (int i = 0; *readers > 0 && i < 500; ++i) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::use_awaitable);
        }
    };
    run_on(loop_, body, limit + std::chrono::seconds(30));
    try {
        gateway_.check();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "gateway script failed: " << e.what() << "\nexit " << outcome->code << "\nstdout:\n"
                      << outcome->out << "stderr:\n"
                      << outcome->err;
    }
    return *outcome;
}

const std::string& tiny_png() {
    static const std::string png = crypto::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
    return png;
}

std::string tiny_pdf() {
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
           "trailer << /Root 1 0 R >>\n%%EOF\n";
}

bj::object execute_request(const std::string& boot_id, const std::string& request_id, const bj::array& calls) {
    return bj::object{{"type", "request"},
                      {"wire_id", "wire-" + request_id},
                      {"boot_id", boot_id},
                      {"action", "execute"},
                      {"request_id", request_id},
                      {"method", "tools/call"},
                      {"params", bj::object{{"name", "call_methods"}, {"arguments", bj::object{{"calls", calls}}}}}};
}

}  // namespace quorlen::testing
