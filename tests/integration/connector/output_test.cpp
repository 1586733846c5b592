// Nothing of the device credential ever reaches an output: not the standard streams, not the log,
// not the message of any failure the connector sees.
#include "base/log.hpp"
#include "connector_fixture.hpp"

#include <mutex>

namespace quorlen::agent::test {
namespace {

TEST_F(ConnectorTest, TheCredentialNeverAppearsInAnyOutput) {
    std::mutex lock;
    std::string logged;
    log::set_sink([&](std::string_view channel, log::Level, std::string_view text) {
        std::lock_guard<std::mutex> guard(lock);
        logged.append(channel).append(" ").append(text).append("\n");
    });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    auto agent = make_agent();
    std::string replies;
    gateway->script({
        [&](GatewaySession& s) -> asio::awaitable<void> {
            replies += json::compact_ascii(co_await s.open_session());
            auto ping_request = request(s, "rpc", "w1", {{"method", "ping"}});
            replies += json::compact_ascii(co_await exchange(s, std::move(ping_request)));
            auto execute_request = request(
                s, "execute", "w2", {{"request_id", "r1"}, {"method", "tools/call"}, {"params", batch_params()}});
            replies += json::compact_ascii(co_await exchange(s, std::move(execute_request)));
            replies += json::compact_ascii(co_await exchange(s, request(s, "bogus", "w3")));
            co_await s.send("not json at all");  // a session-ending fault
            co_await s.wait_closed();
        },
        [&](GatewaySession& s) -> asio::awaitable<void> { co_await s.refuse(500); },
        [&](GatewaySession& s) -> asio::awaitable<void> { co_await s.refuse(401); },
    });
    run(*agent);
    log::set_sink({});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(agent->status(), AgentStatus::unauthorized);
    EXPECT_EQ(out.find(token), std::string::npos);
    EXPECT_EQ(err.find(token), std::string::npos);
    EXPECT_EQ(logged.find(token), std::string::npos);
    EXPECT_EQ(replies.find(token), std::string::npos);
    EXPECT_TRUE(out.empty()) << "the connector prints nothing";
    EXPECT_TRUE(err.empty()) << "the connector prints nothing";
    EXPECT_TRUE(logged.empty()) << "the connector logs nothing";
}

}  // namespace
}  // namespace quorlen::agent::test
