// Requests and replies larger than one frame, across the 262,144-character boundary, and a request
// in a binary message.
#include "connector_fixture.hpp"

namespace quorlen::agent::test {
namespace {

constexpr std::size_t chunk_size = 262144;

// The gateway's side of chunking: the message text cut into chunk frames.
std::vector<std::string> chunk_frames(const bj::object& message, std::string mid, std::size_t size = chunk_size) {
    const std::string text = json::compact_ascii(message);
    const std::size_t total = (text.size() + size - 1) / size;
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < total; ++i) {
        frames.push_back(json::compact_ascii(bj::object{
            {"frame", "chunk"}, {"mid", mid}, {"seq", i}, {"total", total}, {"data", text.substr(i * size, size)}}));
    }
    return frames;
}

// The reply text length for an rpc list_methods answer of `size` characters.
std::size_t reply_length(const std::string& boot, std::string_view wire_id, std::size_t size) {
    bj::object value{{"content", bj::array{bj::object{{"type", "text"}, {"text", std::string(size, 'y')}}}}};
    return json::compact_ascii(bj::object{{"type", "reply"}, {"wire_id", wire_id}, {"boot_id", boot}, {"value", value}})
        .size();
}

bj::object sized_rpc(GatewaySession& s, std::string wire_id, std::size_t size) {
    return request(s, "rpc", wire_id,
                   {{"method", "tools/call"},
                    {"params", bj::object{{"name", "list_methods"}, {"arguments", bj::object{{"size", size}}}}}});
}

TEST_F(ConnectorTest, RepliesSplitIntoChunksOnlyPastTheBoundary) {
    auto agent = make_agent();
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        const std::string boot = s.header("X-Agent-Boot");
        const std::size_t fits = chunk_size - (reply_length(boot, "w1", 0));

        auto whole = co_await exchange(s, sized_rpc(s, "w1", fits));
        EXPECT_EQ(s.chunk_frames, 0);
        EXPECT_EQ(s.longest_text, chunk_size);
        EXPECT_EQ(whole.at("value").at("content").at(0).at("text").as_string().size(), fits);

        auto split = co_await exchange(s, sized_rpc(s, "w2", fits + 1));
        EXPECT_EQ(s.chunk_frames, 2);
        EXPECT_EQ(s.longest_chunk, chunk_size);
        EXPECT_EQ(json::compact_ascii(split).size(), chunk_size + 1);

        auto big_request =
            request(s, "execute", "w3",
                    {{"request_id", "big"}, {"method", "tools/call"}, {"params", batch_params({{"size", 600000}})}});
        auto big = co_await exchange(s, std::move(big_request));
        EXPECT_EQ(s.chunk_frames, 5);
        EXPECT_EQ(big.at("value").at("content").at(0).at("text").as_string().size(), 600000u);
        co_await s.close(4003);
    }});
    run(*agent);
}

TEST_F(ConnectorTest, ChunkedRequestsAreReassembledAlsoWhenInterleaved) {
    auto agent = make_agent();
    gateway->script({[&](GatewaySession& s) -> asio::awaitable<void> {
        co_await s.open_session();
        // A request just over one chunk, with a whole request between its two frames.
        auto big_args = bj::object{{"size", 7}, {"padding", std::string(chunk_size, 'p')}};
        auto frames =
            chunk_frames(request(s, "execute", "w1",
                                 {{"request_id", "r1"}, {"method", "tools/call"}, {"params", batch_params(big_args)}}),
                         "m1");
        EXPECT_EQ(frames.size(), 2u);
        co_await s.send(frames[0]);
        auto ping_request = request(s, "rpc", "w2", {{"method", "ping"}});
        auto ping = co_await exchange(s, std::move(ping_request));
        EXPECT_EQ(ping.at("wire_id"), "w2");
        co_await s.send(frames[1]);
        auto reply = co_await s.receive_message();
        EXPECT_EQ(reply.at("wire_id"), "w1");
        EXPECT_EQ(reply.at("value").at("content").at(0).at("text"), "xxxxxxx");

        // A small request in one chunk frame, and one in a binary message.
        auto single = chunk_frames(request(s, "rpc", "w3", {{"method", "ping"}}), "m2");
        EXPECT_EQ(single.size(), 1u);
        co_await s.send(single[0]);
        EXPECT_EQ((co_await s.receive_message()).at("wire_id"), "w3");
        auto binary_ping = request(s, "rpc", "w4", {{"method", "ping"}});
        co_await s.send_binary(json::compact_ascii(std::move(binary_ping)));
        EXPECT_EQ((co_await s.receive_message()).at("wire_id"), "w4");
        co_await s.close(4003);
    }});
    run(*agent);
    EXPECT_EQ(agent->status(), AgentStatus::revoked);
    EXPECT_EQ(runtime.executions, 1);
}

}  // namespace
}  // namespace quorlen::agent::test
