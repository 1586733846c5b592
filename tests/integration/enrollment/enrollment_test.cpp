// Enrollment, device reports and the HTTPS client against a real TLS server on loopback.
#include "agent/device_info.hpp"
#include "agent/identity.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/http_client.hpp"
#include "support/https_server.hpp"
#include "support/test_ca.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>

namespace quorlen::agent {
namespace {
namespace bj = boost::json;
using testing::HttpAnswer;
using testing::HttpExchange;
using testing::HttpsServer;

const std::string kEnrollmentToken = "enroll-SECRET-0123456789abcdefghij";
const std::string kApiToken = "api-SECRET-abcdefghijklmnopqrstuvwxyz";
const std::string kDeviceToken = "device-SECRET-0123456789abcdefghijklmnop";

HttpAnswer reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                 std::chrono::milliseconds delay = {}) {
    HttpAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    a.delay = delay;
    return a;
}

std::string identity_answer(std::string machine_id = "machine-1", std::string token = kDeviceToken) {
    return json::compact_ascii(bj::object{{"machine_id", machine_id}, {"token", token}, {"extra", 1}});
}

// One test CA for the whole run, trusted through SSL_CERT_FILE while a fixture lives.
struct Enrollment : ::testing::Test {
    static const testing::TestCa& ca() {
        static testing::TestCa instance;
        return instance;
    }
    testing::TempDir dir;
    testing::TrustScope trust{ca(), dir.path()};
    std::function<HttpAnswer(const HttpExchange&)> answer = [](const HttpExchange&) {
        return reply(200, identity_answer());
    };
    HttpsServer server{ca().server(), [this](const HttpExchange& e) { return answer(e); }};
    std::filesystem::path destination = dir / "state" / "identity.json";
};

// What `step` ends with (as testing::failure_of tells it); everything it printed goes to `printed`.
std::string failure_printing(const std::function<void()>& step, std::string* printed) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string outcome = testing::failure_of(step);
    *printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    return outcome;
}

void expect_no_secret(const std::string& text) {
    for (const auto& secret : {kEnrollmentToken, kApiToken, kDeviceToken}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "a secret leaked";
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << "a secret leaked";
    }
}

TEST_F(Enrollment, OneTimeTokenEnrollsAndStoresTheIdentity) {
    std::string printed;
    std::optional<AgentConfig> identity;
    EXPECT_EQ(
        failure_printing([&] { identity = enroll(server.origin() + "/", kEnrollmentToken, destination); }, &printed),
        "succeeded");
    expect_no_secret(printed);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->gateway(), server.origin());
    EXPECT_EQ(identity->machine_id(), "machine-1");
    EXPECT_EQ(identity->token(), kDeviceToken);

    auto requests = server.exchanges();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/enroll");
    EXPECT_EQ(requests[0].header("authorization"), "");
    auto body = json::parse(requests[0].body).as_object();
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body.begin()->key(), "enrollment_token");
    EXPECT_EQ(std::string_view(body.at("enrollment_token").as_string()), kEnrollmentToken);
    EXPECT_EQ(body.at("device_info").at("schema_version"), 1);

    EXPECT_EQ(testing::read_file(destination), "{\"gateway\": \"" + server.origin() +
                                                   "\", \"machine_id\": \"machine-1\", \"token\": \"" + kDeviceToken +
                                                   "\"}");
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(destination.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(AgentConfig::load(destination), *identity);
}

TEST_F(Enrollment, ApiTokenGoesAsBearerWithTheNameUntrimmed) {
    const auto identity = enroll_with_token(server.origin(), kApiToken, destination, "  Build box ");
    EXPECT_EQ(identity.machine_id(), "machine-1");
    auto requests = server.exchanges();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/enroll/token");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kApiToken);
    auto body = json::parse(requests[0].body).as_object();
    EXPECT_EQ(body.begin()->key(), "name");
    EXPECT_EQ(body.at("name"), "  Build box ");
    EXPECT_TRUE(body.at("device_info").is_object());
    EXPECT_TRUE(std::filesystem::exists(destination));
}

TEST_F(Enrollment, RefusedAnswersStoreNothingAndShowNoSecret) {
    struct Case {
        std::string name;
        HttpAnswer answer;
        std::function<void(const std::string&)> check;
    };
    const std::vector<Case> cases = {
        {"redirect", reply(302, "", {{"Location", "/enroll-elsewhere"}}), nullptr},
        {"server error", reply(500, "{\"detail\": \"" + kEnrollmentToken + "\"}"), nullptr},
        {"not JSON", reply(200, "<html>" + kDeviceToken), nullptr},
        {"missing token", reply(200, "{\"machine_id\": \"m1\"}"), nullptr},
        {"bad machine id", reply(200, identity_answer("a.b")),
         [](const std::string& m) { EXPECT_EQ(m, "InvalidValue: Invalid machine_id"); }},
        {"short credential", reply(200, identity_answer("m1", std::string(31, 'x'))),
         [](const std::string& m) { EXPECT_EQ(m, "InvalidValue: Invalid device credential"); }},
        {"credential with =", reply(200, identity_answer("m1", kDeviceToken + "=")),
         [](const std::string& m) { EXPECT_EQ(m, "InvalidValue: Invalid device credential"); }},
        // A valid identity, but more than any JSON answer needs: refused before it fills memory.
        {"oversized answer",
         reply(200,
               json::compact_ascii(bj::object{
                   {"machine_id", "m1"}, {"token", kDeviceToken}, {"pad", std::string(http::kDefaultBodyLimit, ' ')}})),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = [&](const HttpExchange&) { return c.answer; };
        std::string printed;
        const std::string message =
            failure_printing([&] { enroll(server.origin(), kEnrollmentToken, destination); }, &printed);
        EXPECT_NE(message, "succeeded");
        expect_no_secret(message + printed);
        if (c.check) c.check(message);
        EXPECT_FALSE(std::filesystem::exists(destination));
        const std::string with_token =
            testing::failure_of([&] { enroll_with_token(server.origin(), kApiToken, destination, "pc"); });
        EXPECT_NE(with_token, "succeeded");
        expect_no_secret(with_token);
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
    // Each attempt was one request: the redirect was not followed.
    EXPECT_EQ(server.exchanges().size(), 2 * cases.size());
}

TEST_F(Enrollment, StatusFailuresAreHttpStatusErrors) {
    for (int status : {302, 401, 500}) {
        answer = [&](const HttpExchange&) { return reply(status, "{}"); };
        try {
            enroll(server.origin(), kEnrollmentToken, destination);
            ADD_FAILURE() << status;
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), status);
        }
    }
}

TEST_F(Enrollment, RefusalsBeforeAnyRequest) {
    testing::write_file(dir / "existing.json", "keep me");
    struct Case {
        std::string name;
        std::function<void()> step;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"existing identity", [&] { enroll(server.origin(), kEnrollmentToken, dir / "existing.json"); },
         "AlreadyExists: Device identity exists; refusing to replace it"},
        {"existing identity, token",
         [&] { enroll_with_token(server.origin(), kApiToken, dir / "existing.json", "pc"); },
         "AlreadyExists: Device identity exists; refusing to replace it"},
        {"http gateway",
         [&] { enroll("http://127.0.0.1:" + std::to_string(server.port()), kEnrollmentToken, destination); },
         "InvalidValue: Gateway must be an HTTPS origin without credentials, path, query or fragment"},
        {"gateway with path", [&] { enroll(server.origin() + "/api", kEnrollmentToken, destination); },
         "InvalidValue: Gateway must be an HTTPS origin without credentials, path, query or fragment"},
        {"blank name", [&] { enroll_with_token(server.origin(), kApiToken, destination, "   "); },
         "InvalidValue: Invalid device name"},
        {"long name", [&] { enroll_with_token(server.origin(), kApiToken, destination, std::string(129, 'n')); },
         "InvalidValue: Invalid device name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing::failure_of(c.step), c.message) << c.name;
    }
    EXPECT_THROW(enroll(server.origin(), kEnrollmentToken, dir / "existing.json"), AlreadyExists);
    EXPECT_EQ(testing::read_file(dir / "existing.json"), "keep me");
    EXPECT_TRUE(server.exchanges().empty());
    // 128 characters is still a name.
    enroll_with_token(server.origin(), kApiToken, destination, std::string(128, 'n'));
    EXPECT_EQ(server.exchanges().size(), 1u);
}

TEST_F(Enrollment, AnUntrustedServerNeverSeesTheToken) {
    testing::TestCa other;
    testing::TrustScope trust_other(other, dir / "other");
    const std::string message = testing::failure_of([&] { enroll(server.origin(), kEnrollmentToken, destination); });
    EXPECT_EQ(message.rfind("TransportError: ", 0), 0u) << message;
    expect_no_secret(message);
    EXPECT_TRUE(server.exchanges().empty());
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(Enrollment, DeviceReportCountsOnlyUpdatedTrue) {
    const AgentConfig identity(server.origin(), "machine-7", kDeviceToken);
    struct Case {
        std::string body;
        bool accepted;
    };
    for (const auto& c : std::vector<Case>{{R"({"updated": true})", true},
                                           {R"({"updated": 1})", false},
                                           {R"({"updated": "true"})", false},
                                           {R"({})", false}}) {
        answer = [&](const HttpExchange&) { return reply(200, c.body); };
        EXPECT_EQ(report_device_info(identity, dir.path() / "not" / "yet"), c.accepted) << c.body;
    }
    auto requests = server.exchanges();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/agent/machine-7/info");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kDeviceToken);
    auto body = json::parse(requests[0].body).as_object();
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body.at("device_info").at("disk").at("scope"), "agent_working_directory");

    answer = [](const HttpExchange&) { return reply(200, "[true]"); };
    EXPECT_THROW(report_device_info(identity), InvalidValue);
    answer = [](const HttpExchange&) { return reply(200, "updated"); };
    EXPECT_THROW(report_device_info(identity), InvalidValue);
    answer = [](const HttpExchange&) { return reply(302, "", {{"Location", "/elsewhere"}}); };
    const std::string message = testing::failure_of([&] { report_device_info(identity); });
    EXPECT_EQ(message.rfind("HttpStatusError: ", 0), 0u) << message;
    EXPECT_NE(message.find("302"), std::string::npos);
    expect_no_secret(message);
}

TEST_F(Enrollment, ClientStreamsFilesAndSendsFormsAndHeaders) {
    answer = [](const HttpExchange& e) { return reply(201, json::compact_ascii(bj::object{{"size", e.body.size()}})); };
    std::string content(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    testing::write_file(dir / "upload.bin", content);

    http::Request put;
    put.method = "PUT";
    put.url = server.origin() + "/uploads/m/a1";
    put.body_file = dir / "upload.bin";
    put.content_type = "application/octet-stream";
    put.bearer = kDeviceToken;
    put.headers = {{"X-File-Metadata", R"({"name":"a"})"}};
    auto response = http::perform(put);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.json().at("size").to_number<std::size_t>(), content.size());

    http::Request post = put;
    post.method = "POST";
    EXPECT_EQ(http::perform(post).json().at("size").to_number<std::size_t>(), content.size());

    http::Request form;
    form.method = "POST";
    form.url = server.origin() + "/oauth/token";
    http::set_form_body(form, {{"grant_type", "authorization_code"}, {"code", "a b&c=d/é"}});
    http::perform(form);

    auto requests = server.exchanges();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, content);
    EXPECT_EQ(requests[0].header("x-file-metadata"), R"({"name":"a"})");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kDeviceToken);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, content);
    EXPECT_EQ(requests[2].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[2].body, "grant_type=authorization_code&code=a+b%26c%3Dd%2F%C3%A9");
}

TEST_F(Enrollment, ClientTimesOutAndMayAcceptAnyStatus) {
    answer = [](const HttpExchange&) { return reply(200, "{}", {}, std::chrono::seconds(4)); };
    http::Request slow;
    slow.url = server.origin() + "/health";
    slow.timeouts = http::Timeouts{std::chrono::seconds(5), std::chrono::seconds(1), {}};
    EXPECT_THROW(http::perform(slow), TimeoutError);
    slow.timeouts = http::Timeouts{std::chrono::seconds(5), {}, std::chrono::milliseconds(500)};
    EXPECT_THROW(http::perform(slow), TimeoutError);

    answer = [](const HttpExchange&) { return reply(401, "{}"); };
    http::Request status;
    status.url = server.origin() + "/agent/m/status";
    status.require_success = false;
    EXPECT_EQ(http::perform(status).status, 401);
}

using Clock = std::chrono::steady_clock;

// Long enough to outlast every bound below by far when dripped two bytes at a time.
HttpAnswer dripping(std::chrono::milliseconds interval) {
    HttpAnswer a = reply(200, "{\"updated\": true, \"pad\": \"" + std::string(400, 'x') + "\"}");
    a.drip = interval;
    return a;
}

TEST_F(Enrollment, ADrippingGatewayMeetsTheDeadlineOfTheWholeExchange) {
    answer = [](const HttpExchange&) { return dripping(std::chrono::milliseconds(100)); };
    http::Request small;
    small.url = server.origin() + "/health";
    small.timeouts = http::Timeouts::exchange(std::chrono::seconds(1));
    auto start = Clock::now();
    EXPECT_THROW(http::perform(small), TimeoutError);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    // The device report's own 15 s, counted from the moment the gateway has the request.
    std::atomic<Clock::rep> asked{0};  // set on the server's thread
    answer = [&](const HttpExchange&) {
        asked = Clock::now().time_since_epoch().count();
        return dripping(std::chrono::milliseconds(500));
    };
    const AgentConfig identity(server.origin(), "machine-7", kDeviceToken);
    EXPECT_THROW(report_device_info(identity), TimeoutError);
    ASSERT_NE(asked.load(), 0);
    EXPECT_LT(Clock::now() - Clock::time_point(Clock::duration(asked.load())), std::chrono::seconds(30));
}

TEST_F(Enrollment, StreamedTransfersKeepAMinimumRateButMayAwaitTheAnswer) {
    http::Timeouts streamed{std::chrono::seconds(5), std::chrono::seconds(5), {}, 16 * 1024, std::chrono::seconds(1)};
    answer = [](const HttpExchange&) { return dripping(std::chrono::milliseconds(100)); };
    http::Request crawling;
    crawling.url = server.origin() + "/artifact";
    crawling.timeouts = streamed;
    auto start = Clock::now();
    EXPECT_THROW(http::perform(crawling), TimeoutError);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    // A server that takes longer than a rate window to answer a whole upload is not crawling.
    testing::write_file(dir / "upload.bin", std::string(3 * 1024 * 1024, 'u'));
    answer = [](const HttpExchange& e) {
        return reply(201, json::compact_ascii(bj::object{{"size", e.body.size()}}), {},
                     std::chrono::milliseconds(2500));
    };
    http::Request upload;
    upload.method = "PUT";
    upload.url = server.origin() + "/uploads/m/a1";
    upload.body_file = dir / "upload.bin";
    upload.timeouts = streamed;
    EXPECT_EQ(http::perform(upload).json().at("size").to_number<std::size_t>(), 3u * 1024 * 1024);
}

TEST_F(Enrollment, AnswersLongerThanTheBodyLimitAreRefused) {
    struct Case {
        std::size_t body;
        std::size_t limit;
        bool refused;
    };
    const std::vector<Case> cases = {
        {http::kDefaultBodyLimit, http::kDefaultBodyLimit, false},
        {http::kDefaultBodyLimit + 1, http::kDefaultBodyLimit, true},
        {16u * 1024 * 1024, http::kDefaultBodyLimit, true},
        {100, 99, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer = [&](const HttpExchange&) { return reply(200, std::string(c.body, 'b'), {}); };
        http::Request request;
        request.url = server.origin() + "/manifest?access_token=" + kApiToken;
        request.max_body = c.limit;
        if (!c.refused) {
            EXPECT_EQ(http::perform(request).body.size(), c.body);
            continue;
        }
        const std::string message = testing::failure_of([&] { http::perform(request); });
        EXPECT_EQ(message.rfind("TransportError: ", 0), 0u) << message;
        EXPECT_NE(message.find("longer than"), std::string::npos) << message;
        expect_no_secret(message);
    }
}

}  // namespace
}  // namespace quorlen::agent
