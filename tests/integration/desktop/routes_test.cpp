// The API routes over real agent processes (the built quorlen-agent), the stand-in systemctl and
// the test gateway: status, start, stop, restart, autostart, token enrollment, gateway pages and
// the update routes.
#include "rig.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <thread>

namespace quorlen::testing {
namespace {
namespace fs = std::filesystem;
namespace bj = boost::json;

bj::object post_ok(DesktopRig& rig, const std::string& path, const std::string& body = "{}") {
    const net::HttpResponse answer = rig.api("POST", path, body);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return answer.status == 200 ? bj::parse(answer.body).as_object() : bj::object();
}

void wait_for_agents(const fs::path& state, std::size_t count) {
    for (int i = 0; i < 1000 && agents_of(state).size() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(agents_of(state).size(), count);
}

TEST(LocalRoutes, StatusStartStopRestartAndAutostartAgainstRealAgents) {
    DesktopRig rig;
    AppHarness::write_identity(rig.state, "https://127.0.0.1:9");  // an agent that keeps retrying
    rig.serve();
    EXPECT_EQ(post_ok(rig, "/app/api/service/start").at("started"), true);
    wait_for_agents(rig.state, 1);
    const int first = agents_of(rig.state).at(0);
    EXPECT_EQ(post_ok(rig, "/app/api/service/start"), bj::parse(R"({"started":false,"already_running":true})"));

    bj::object status = rig.status();
    std::vector<std::string> keys;
    for (const auto& member : status) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "state_dir", "identity", "service", "autostart", "network",
                                              "runtime", "account", "login", "links", "update"}));
    EXPECT_EQ(status.at("service"), bj::parse(R"({"running":true,"pids":[)" + std::to_string(first) + "]}"));
    EXPECT_EQ(status.at("runtime"), "desktop");
    EXPECT_EQ(status.at("account"), bj::parse(R"({"mode":"service","logged_in":false,"service_enrolled":true})"));
    EXPECT_EQ(status.at("links").at("fleet").as_string(), "https://127.0.0.1:9/");
    EXPECT_EQ(status.at("update"), bj::parse(R"({"check":null,"pending":null,"result":null})"));
    EXPECT_EQ(status.at("identity").at("machine_id"), "machine-7");
    EXPECT_EQ(bj::serialize(status).find("dev1ce-T0KEN"), std::string::npos);

    EXPECT_EQ(post_ok(rig, "/app/api/service/restart").at("started"), true);
    wait_for_agents(rig.state, 1);
    EXPECT_NE(agents_of(rig.state).at(0), first);
    EXPECT_EQ(post_ok(rig, "/app/api/service/stop"), bj::parse(R"({"stopped":true,"processes":1})"));
    EXPECT_TRUE(agents_of(rig.state).empty());

    const bj::object enabled = post_ok(rig, "/app/api/autostart/enable");
    EXPECT_EQ(enabled.at("configured"), true);
    EXPECT_EQ(enabled.at("action"), "enable");
    EXPECT_EQ(rig.status().at("autostart").at("configured"), true);
    EXPECT_FALSE(rig.harness.systemctl_calls().empty());
    EXPECT_EQ(post_ok(rig, "/app/api/autostart/disable").at("configured"), false);

    // A failure inside a route is answered by its kind: the service manager's refusal.
    rig.harness.fail_systemctl("enable");
    ProcessEnvironment again(rig.harness);
    const net::HttpResponse refused = rig.api("POST", "/app/api/autostart/enable", "{}");
    EXPECT_EQ(refused.status, 500) << refused.body;
}

TEST(LocalRoutes, StartingAnUnenrolledComputerIsAnOperationError) {
    DesktopRig rig;
    rig.serve();
    const net::HttpResponse answer = rig.api("POST", "/app/api/service/start", "{}");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"error":"This computer is not enrolled yet"})");
}

TEST(LocalRoutes, TokenEnrollmentOnceWithATrimmedName) {
    DesktopRig rig;
    rig.serve();
    const std::string token = "acct-" + std::string(40, 'k');
    const struct {
        std::string body;
        int status;
        std::string answer;
    } refusals[] = {
        {"{}", 400, R"({"error":"Invalid API Token"})"},
        {R"({"token":""})", 400, R"({"error":"Invalid API Token"})"},
        {R"({"token":")" + std::string(513, 't') + R"("})", 400, R"({"error":"Invalid API Token"})"},
        {R"({"token":7})", 400, R"({"error":"Invalid API Token"})"},
    };
    for (const auto& r : refusals) {
        const net::HttpResponse answer = rig.api("POST", "/app/api/enroll/token", r.body);
        EXPECT_EQ(answer.status, r.status) << r.body;
        EXPECT_EQ(answer.body, r.answer);
    }
    const net::HttpResponse enrolled =
        rig.api("POST", "/app/api/enroll/token", R"({"token":")" + token + R"(","name":"  laptop  "})");
    EXPECT_EQ(enrolled.status, 200);
    EXPECT_EQ(enrolled.body, R"({"enrolled":true,"machine_id":"machine-7"})");
    const auto sent = rig.live().exchanges();
    const auto request =
        std::find_if(sent.begin(), sent.end(), [](const auto& e) { return e.target == "/enroll/token"; });
    ASSERT_NE(request, sent.end());
    EXPECT_EQ(request->headers.at("authorization"), "Bearer " + token);
    EXPECT_EQ(bj::parse(request->body).at("name"), "laptop");
    EXPECT_TRUE(fs::exists(rig.state / "identity.json"));
    EXPECT_EQ(read_file(rig.state / "identity.json").find(token), std::string::npos);

    const net::HttpResponse again = rig.api("POST", "/app/api/enroll/token", R"({"token":")" + token + R"("})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"error":"This computer already has a device identity"})");
}

TEST(LocalRoutes, OnlyGatewayPagesReachTheSystemBrowser) {
    DesktopRig rig;
    rig.serve();
    const std::string g = rig.gateway();
    const std::string host = g.substr(std::string("https://").size());
    EXPECT_EQ(post_ok(rig, "/app/api/browser/open", R"({"url":")" + g + R"(/tokens"})"),
              bj::parse(R"({"opened":true})"));
    const struct {
        std::string url;
        std::string error;
    } refused[] = {
        {"http://" + host + "/", "EXTERNAL_URL_FORBIDDEN"},
        {"https://evil.example/", "EXTERNAL_URL_FORBIDDEN"},
        {"https://user@" + host + "/", "EXTERNAL_URL_FORBIDDEN"},
        {g + "/" + std::string(4097 - g.size() - 1, 'a'), "INVALID_EXTERNAL_URL"},
        {"", "INVALID_EXTERNAL_URL"},
    };
    for (const auto& r : refused) {
        const net::HttpResponse answer = rig.api("POST", "/app/api/browser/open", R"({"url":")" + r.url + R"("})");
        EXPECT_EQ(answer.status, 400) << r.url;
        EXPECT_EQ(answer.body, R"({"error":")" + r.error + R"("})");
    }
    EXPECT_EQ(rig.api("POST", "/app/api/browser/open", "{}").body, R"({"error":"INVALID_EXTERNAL_URL"})");
    EXPECT_EQ(rig.opened(), std::vector<std::string>{g + "/tokens"});
    rig.refuse_browser(true);
    EXPECT_EQ(rig.api("POST", "/app/api/browser/open", R"({"url":")" + g + R"(/"})").body,
              R"({"error":"Unable to open the system browser"})");
}

TEST(LocalRoutes, UpdateRoutesAnswerWithTheKindsOfTheUpdateLibrary) {
    DesktopRig rig;
    rig.serve(std::nullopt, [](desktop::ControllerSystem& system) { system.updates = desktop::client_updates(); });
    rig.live().releases.answer_manifest(HttpAnswer{503, "{}"});
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{"GET", "/app/api/update/check"}, {"POST", "/app/api/update/apply"}}) {
        const net::HttpResponse answer = rig.api(method, path, method == "POST" ? "{}" : "");
        EXPECT_EQ(answer.status, 503) << path;
        EXPECT_EQ(answer.body, R"({"error":"Update manifest is unavailable"})");
    }
    // A manifest without a valid signature is refused as an invalid value.
    rig.live().releases.publish_manifest(R"({"version":"9.9.9"})");
    const net::HttpResponse unsigned_manifest = rig.api("GET", "/app/api/update/check");
    EXPECT_EQ(unsigned_manifest.status, 400) << unsigned_manifest.body;
    EXPECT_EQ(rig.status().at("update"), bj::parse(R"({"check":null,"pending":null,"result":null})"));
    EXPECT_EQ(rig.exits(), 0);
}

TEST(LocalRoutes, ApplyEndsTheProcessOnlyOnceAnUpdateIsScheduled) {
    DesktopRig rig;
    bj::object staged;
    const auto with_updates = [&staged](desktop::ControllerSystem& system) {
        system.updates.check = [](const fs::path&, const std::string&) { return bj::object{{"available", false}}; };
        system.updates.stage = [&staged](const fs::path&, const std::string&) { return staged; };
        system.updates.schedule = [](const fs::path&) { return bj::object{{"scheduled", true}}; };
        system.updates.cached_status = [](const fs::path&) {
            return bj::object{{"check", bj::object{{"available", false}}}, {"pending", nullptr}, {"result", nullptr}};
        };
    };
    rig.serve(std::nullopt, with_updates);
    EXPECT_EQ(rig.api("GET", "/app/api/update/check").body, R"({"available":false})");
    EXPECT_EQ(rig.status().at("update").at("check"), bj::parse(R"({"available":false})"));

    staged = {{"available", false}, {"reason", "current"}};
    EXPECT_EQ(rig.api("POST", "/app/api/update/apply", "{}").body, R"({"available":false,"reason":"current"})");
    staged = {{"available", true}, {"staged", false}};
    const net::HttpResponse unstaged = rig.api("POST", "/app/api/update/apply", "{}");
    EXPECT_EQ(unstaged.status, 400);
    EXPECT_EQ(unstaged.body, R"({"error":"Update is available but cannot be staged on this platform"})");

    // Scheduled: the answer goes out, and the process is ended shortly after.
    staged = {{"available", true}, {"staged", true}};
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.api("POST", "/app/api/update/apply", "{}").body, R"({"scheduled":true})");
    while (rig.exits() == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rig.exits(), 1);
}

}  // namespace
}  // namespace quorlen::testing
