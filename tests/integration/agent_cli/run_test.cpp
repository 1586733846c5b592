// `run` through the real program: the whole agent against the test gateway, with show_file
// publishing snapshots through the gateway's upload endpoint.
#include "harness.hpp"

#include "base/json.hpp"
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <csignal>

namespace quorlen::testing {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;

const std::string kStarting = "Agent starting: machine_id=" + kMachineId + "; payload logging disabled\n";
const std::string kUploadFailed = "FILE_UPLOAD_FAILED: the cloud export did not complete.";

std::string str(const bj::value& v) { return std::string(v.as_string()); }

bj::object call(const std::string& method, bj::object command) {
    return bj::object{{"method", method}, {"command", std::move(command)}};
}

// Sends one execute batch and returns the reply's value (the call_methods result).
asio::awaitable<bj::object> execute(GatewaySession& s, std::string boot, std::string id, bj::array calls) {
    bj::object request = execute_request(boot, id, calls);
    co_await s.send_json(request);
    bj::object reply = co_await s.receive_message(60s);
    if (!reply.contains("value")) throw std::runtime_error("reply without value: " + json::compact_ascii(reply));
    co_return reply.at("value").as_object();
}

// The content blocks of call `index` of a batch result (between its label and the next label).
bj::array call_blocks(const bj::object& batch, std::int64_t index) {
    bj::array blocks;
    std::int64_t current = -1;
    for (const auto& block : batch.at("content").as_array()) {
        const auto& b = block.as_object();
        if (b.at("type") == "text" && b.at("text").as_string().starts_with("{\"call\": ")) {
            current = json::parse(b.at("text").as_string()).at("call").at("index").as_int64();
            continue;
        }
        if (current == index) blocks.push_back(block);
    }
    return blocks;
}

const bj::object& summary(const bj::object& batch, std::size_t index) {
    return batch.at("structuredContent").at("results").as_array().at(index).as_object();
}

TEST(AgentCliRun, DeliversFilesThroughTheGatewayUntilRevoked) {
    Harness h;
    h.write_identity();
    h.write_env();
    const auto png = h.dir() / "work" / "pic.png";
    const auto pdf = h.dir() / "work" / "report.pdf";
    write_file(png, tiny_png());

    bj::object batch;
    std::vector<std::pair<FleetEndpoints::UploadAnswer, bj::object>> refused{
        {FleetEndpoints::UploadAnswer::other_host, {}},   {FleetEndpoints::UploadAnswer::plain_http, {}},
        {FleetEndpoints::UploadAnswer::other_path, {}},   {FleetEndpoints::UploadAnswer::redirect, {}},
        {FleetEndpoints::UploadAnswer::server_error, {}}, {FleetEndpoints::UploadAnswer::not_json, {}}};
    h.gateway().script({[&](GatewaySession& s) -> asio::awaitable<void> {
        bj::object hello = co_await s.open_session();
        const std::string boot = str(hello.at("boot_id"));
        bj::array calls{call("write_file", {{"path", pdf.string()}, {"content", tiny_pdf()}}),
                        call("read_file", {{"path", pdf.string()}}), call("show_file", {{"path", png.string()}}),
                        call("show_file", {{"path", pdf.string()}})};
        batch = co_await execute(s, boot, "batch-1", calls);
        int n = 0;
        for (auto& [answer, result] : refused) {
            h.fleet().answer_uploads(answer);
            bj::array one{call("show_file", {{"path", png.string()}})};
            result = co_await execute(s, boot, "refused-" + std::to_string(n++), one);
        }
        co_await s.close(4003);
    }});
    auto outcome = h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()});

    EXPECT_EQ(outcome.code, 2) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out.rfind(kStarting, 0), 0u) << outcome.out;
    EXPECT_TRUE(outcome.out.ends_with("Agent stopped: revoked\n")) << outcome.out;
    EXPECT_EQ(outcome.out.find("Device info refresh unavailable"), std::string::npos);
    EXPECT_FALSE(outcome.shows_secret());
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(batch.at("structuredContent").at("hasErrors"), false) << json::plain(batch.at("structuredContent"));

    // Both deliveries were uploaded exactly as taken, with the device's credential.
    const auto uploads = h.fleet().uploads();
    ASSERT_GE(uploads.size(), 2u);
    const std::string pdf_bytes = tiny_pdf();
    const std::vector<std::pair<std::string, std::string>> files{{"pic.png", tiny_png()}, {"report.pdf", pdf_bytes}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].first);
        const auto& meta = summary(batch, 2 + i).at("structuredContent").as_object();
        const auto& upload = uploads[i];
        EXPECT_EQ(upload.machine_id, kMachineId);
        EXPECT_EQ(upload.artifact_id, str(meta.at("artifactId")));
        EXPECT_EQ(upload.authorization, "Bearer " + kDeviceToken);
        EXPECT_EQ(upload.content_type, "application/octet-stream");
        EXPECT_EQ(upload.content_length, std::to_string(files[i].second.size()));
        EXPECT_EQ(upload.body, files[i].second);
        bj::object expected_header{{"name", files[i].first},
                                   {"mimeType", meta.at("mimeType")},
                                   {"sha256", crypto::sha256_hex(files[i].second)},
                                   {"expiresAt", meta.at("expiresAt")}};
        EXPECT_EQ(upload.metadata, json::compact_ascii(expected_header));
        // The gateway's link replaces the local ones everywhere.
        const std::string link = h.gateway().origin() + "/files/" + upload.artifact_id;
        EXPECT_EQ(str(meta.at("url")), link);
        EXPECT_EQ(str(meta.at("downloadUrl")), link);
        EXPECT_EQ(summary(batch, 2 + i).at("text"), bj::value(json::plain(meta)));
    }
    // The PNG comes back as an image; the PDF as a link to the gateway's copy.
    auto png_blocks = call_blocks(batch, 2);
    ASSERT_EQ(png_blocks.size(), 2u);
    EXPECT_EQ(png_blocks[0],
              (bj::object{{"type", "image"}, {"data", crypto::base64_encode(tiny_png())}, {"mimeType", "image/png"}}));
    auto pdf_blocks = call_blocks(batch, 3);
    ASSERT_EQ(pdf_blocks.size(), 2u);
    EXPECT_EQ(pdf_blocks[0].at("type"), "resource_link");
    EXPECT_EQ(str(pdf_blocks[0].at("uri")), h.gateway().origin() + "/files/" + uploads[1].artifact_id);
    EXPECT_NE(str(call_blocks(batch, 1)[0].at("text")).find("%PDF-1.4"), std::string::npos);

    // Every misbehaving answer is one and the same failure to the client.
    for (const auto& [answer, result] : refused) {
        SCOPED_TRACE(static_cast<int>(answer));
        ASSERT_FALSE(result.empty());
        const auto& s = summary(result, 0);
        EXPECT_EQ(s.at("isError"), true);
        EXPECT_EQ(s.at("structuredContent"),
                  (bj::object{{"error", bj::object{{"code", "FILE_UPLOAD_FAILED"}, {"message", kUploadFailed}}}}));
    }
    EXPECT_EQ(h.fleet().uploads().size(), 2 + refused.size());
}

TEST(AgentCliRun, CloudLinksNeedALifetimeWithinADay) {
    for (const char* ttl : {"0", "90000"}) {
        SCOPED_TRACE(ttl);
        Harness h;
        h.write_identity();
        h.write_env({std::string("QUORLEN_MCP_FILE_LINK_TTL_SECONDS=") + ttl});
        const auto png = h.dir() / "work" / "pic.png";
        write_file(png, tiny_png());
        bj::object result;
        h.gateway().script({[&](GatewaySession& s) -> asio::awaitable<void> {
            bj::object hello = co_await s.open_session();
            bj::array one{call("show_file", {{"path", png.string()}})};
            result = co_await execute(s, str(hello.at("boot_id")), "ttl", one);
            co_await s.close(4001);
        }});
        auto outcome = h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()});
        EXPECT_EQ(outcome.code, 2);
        EXPECT_TRUE(outcome.out.ends_with("Agent stopped: replaced\n")) << outcome.out;
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(summary(result, 0).at("structuredContent").at("error").at("message"), bj::value(kUploadFailed));
        EXPECT_TRUE(h.fleet().uploads().empty());  // refused before anything is sent
    }
}

TEST(AgentCliRun, InterruptEndsWith130AndAFailedReportDoesNotStopTheAgent) {
    Harness h;
    h.write_identity();
    h.write_env();
    h.fleet().fail_device_info(true);
    bool online = false;
    h.gateway().script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        online = true;
        co_await s.wait_closed(60s);
    }});
    auto interrupt = [&](int pid) -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor);
        // Wait until the session is up and the failed report has been told, then press Ctrl-C.
        for (int i = 0; i < 3000 && !(online && h.fleet().exchanges().size() >= 1); ++i) {
            pause.expires_after(10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        pause.expires_after(500ms);
        co_await pause.async_wait(asio::use_awaitable);
        ::kill(pid, SIGINT);
    };
    auto outcome = h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()}, interrupt);
    EXPECT_TRUE(online);
    EXPECT_EQ(outcome.code, 130) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, kStarting + "Device info refresh unavailable; Agent connection continues.\n" +
                               "Agent stopped by operator; in-memory results are no longer recoverable.\n");
    EXPECT_FALSE(outcome.shows_secret());
}

// A service manager's SIGTERM ends the agent as an operator's Ctrl-C does, and neither leaves a
// command behind: neither the one a request is still waiting for nor one left running earlier.
TEST(AgentCliRun, InterruptWithCommandsRunningLeavesNoProcessBehind) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Harness h;
        h.write_identity();
        h.write_env();
        const auto dir = h.dir();
        // The shell records its pid and that of a background child, then waits for the child.
        auto command = [&](const std::string& name) {
            const auto shell = (dir / (name + ".shell")).string();
            const auto child = (dir / (name + ".child")).string();
            return "echo $$ > '" + shell + "'; sleep 300 & echo $! > '" + child + ".tmp'; mv '" + child + ".tmp' '" +
                   child + "'; wait";
        };
        auto exec = [&](const std::string& name, int budget) {
            return bj::array{call("exec_command", {{"command", command(name)}, {"timeoutSeconds", budget}})};
        };
        bool started = false;
        h.gateway().script({[&](GatewaySession& s) -> asio::awaitable<void> {
            bj::object hello = co_await s.open_session();
            const std::string boot = str(hello.at("boot_id"));
            co_await execute(s, boot, "background", exec("background", 0));
            bj::object waiting = execute_request(boot, "in-flight", exec("in-flight", 60));
            co_await s.send_json(waiting);
            started = true;
            co_await s.wait_closed(60s);
        }});
        auto interrupt = [&](int pid) -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            auto running = [&] {
                return started && std::filesystem::exists(dir / "background.child") &&
                       std::filesystem::exists(dir / "in-flight.child");
            };
            for (int i = 0; i < 3000 && !running(); ++i) {
                pause.expires_after(10ms);
                co_await pause.async_wait(asio::use_awaitable);
            }
            ::kill(pid, sig);
        };
        auto outcome =
            h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()}, interrupt);
        EXPECT_EQ(outcome.code, 130) << outcome.out << outcome.err;
        EXPECT_TRUE(outcome.out.ends_with("Agent stopped by operator; in-memory results are no longer recoverable.\n"))
            << outcome.out;
        for (const char* name : {"background.shell", "background.child", "in-flight.shell", "in-flight.child"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(std::filesystem::exists(dir / name));
            const int pid = std::stoi(read_file(dir / name));
            EXPECT_TRUE(process_ended(pid)) << "process " << pid << " outlived the agent";
            if (!process_ended(pid, 0ms)) ::kill(pid, SIGKILL);
        }
    }
}

TEST(AgentCliRun, CommandsSeeNoneOfTheAgentsDescriptors) {
    Harness h;
    h.write_identity();
    h.write_env();
    bj::object batch;
    h.gateway().script({[&](GatewaySession& s) -> asio::awaitable<void> {
        bj::object hello = co_await s.open_session();
        const std::string boot = str(hello.at("boot_id"));
        bj::array calls{
            call("exec_command", {{"action", "start"}, {"command", "exec ls /proc/self/fd"}, {"timeoutSeconds", 30}})};
        batch = co_await execute(s, boot, "fds", calls);
        co_await s.close(4003);
    }});
    auto outcome = h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()});
    EXPECT_EQ(outcome.code, 2) << outcome.out << outcome.err;
    ASSERT_FALSE(batch.empty());
    // The gateway's TLS socket stays with the agent: the standard three and the folder ls reads.
    const auto ls = json::parse(summary(batch, 0).at("text").as_string());
    EXPECT_EQ(ls.at("stdout"), "0\n1\n2\n3\n") << json::plain(ls);
}

TEST(AgentCliRun, RefusedCredentialStops) {
    Harness h;
    h.write_identity();
    h.write_env();
    h.gateway().script({[](GatewaySession& s) -> asio::awaitable<void> { co_await s.refuse(401); }});
    auto outcome = h.cli({"run", "--identity", h.identity().string(), "--env-file", h.env_file().string()});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_TRUE(outcome.out.ends_with("Agent stopped: unauthorized\n")) << outcome.out;
}

}  // namespace
}  // namespace quorlen::testing
