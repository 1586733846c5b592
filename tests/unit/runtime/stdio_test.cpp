#include "runtime/stdio.hpp"
#include "base/json.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace asio::experimental::awaitable_operators;
using quorlen::json::parse;

namespace quorlen::mcp {
namespace {

using Socket = asio::local::stream_protocol::socket;

// A server whose tools/call "wait" blocks until the test opens the gate, "size" answers the
// length of its argument `data`, and "big" answers `n` bytes of text.
struct Harness {
    explicit Harness(asio::io_context& ctx)
        : gate(ctx, asio::steady_timer::time_point::max()),
          client_in(ctx),
          server_in(ctx),
          server_out(ctx),
          client_out(ctx) {
        asio::local::connect_pair(client_in, server_in);
        asio::local::connect_pair(server_out, client_out);
    }

    asio::steady_timer gate;
    Server server{ServerIdentity{"quorlen-mcp", "0.5.3", "", {}},
                  ServerHandlers{[]() -> asio::awaitable<bj::object> {
                                     co_return bj::object{{"tools", bj::array{}}};
                                 },
                                 [this](std::string name, bj::object args) -> asio::awaitable<bj::object> {
                                     ++calls_started;
                                     if (name == "wait") co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
                                     std::string text = "done";
                                     if (name == "size") text = std::to_string(args.at("data").as_string().size());
                                     if (name == "big")
                                         text.assign(static_cast<std::size_t>(args.at("n").as_int64()), 'x');
                                     bj::object result;
                                     result["content"] = bj::array{bj::object{{"type", "text"}, {"text", text}}};
                                     co_return result;
                                 }}};
    Socket client_in, server_in, server_out, client_out;
    std::string pending;
    int calls_started = 0;

    asio::awaitable<void> serve(StdioLimits limits = {}) {
        co_await serve_stdio(server, server_in.native_handle(), server_out.native_handle(), limits);
    }

    asio::awaitable<void> send(std::string text) {
        co_await asio::async_write(client_in, asio::buffer(text), asio::use_awaitable);
    }

    asio::awaitable<bj::value> read_answer() {
        std::size_t n =
            co_await asio::async_read_until(client_out, asio::dynamic_buffer(pending), '\n', asio::use_awaitable);
        std::string line = pending.substr(0, n - 1);
        pending.erase(0, n);
        co_return parse(line);
    }

    // After the server returned and its descriptors are closed, nothing more may arrive.
    asio::awaitable<std::string> rest_of_output() {
        server_in.close();
        server_out.close();
        std::string rest = pending;
        // Reads to end of file; the end is the expected outcome, not an error.
        co_await asio::async_read(client_out, asio::dynamic_buffer(rest), asio::as_tuple(asio::use_awaitable));
        co_return rest;
    }
};

std::string request(int id, const std::string& method, const std::string& params = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
           "}\n";
}

TEST(McpStdio, AnswersEachRequestAndSurvivesAMalformedLine) {
    asio::io_context ctx;
    Harness h(ctx);
    std::map<std::string, bj::value> answers;
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        auto client = [&]() -> asio::awaitable<void> {
            co_await h.send(request(1, "ping") + "this is not json\n" + "\r\n   \n" +
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                            "\n" +
                            request(2, "tools/call", R"({"name":"size","arguments":{"data":"\u00e9abc"}})") +
                            request(3, "no/such") + "\xEF\xBB\xBF" + request(4, "ping") +
                            // The last line has no line feed; end of input still completes it.
                            R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
            h.client_in.shutdown(Socket::shutdown_send);
            for (int i = 0; i < 6; ++i) {
                bj::value a = co_await h.read_answer();
                answers[json::compact_ascii(a.at("id"))] = a;
            }
        };
        co_await (h.serve() && client());
        EXPECT_EQ(co_await h.rest_of_output(), "");
    });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers["1"].at("result"), bj::object{});
    EXPECT_EQ(answers["null"].at("error").at("code"), bj::value(-32700));
    EXPECT_EQ(answers["2"].at("result").at("content").at(0).at("text"), bj::value("5"));
    EXPECT_EQ(answers["3"].at("error").at("code"), bj::value(-32601));
    EXPECT_EQ(answers["4"].at("result"), bj::object{});
    EXPECT_EQ(answers["\"last\""].at("result"), bj::object{});
}

TEST(McpStdio, PingIsAnsweredWhileAToolCallWaitsAndEndOfInputWaitsForIt) {
    asio::io_context ctx;
    Harness h(ctx);
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        auto client = [&]() -> asio::awaitable<void> {
            co_await h.send(request(1, "tools/call", R"({"name":"wait"})") + request(2, "ping"));
            h.client_in.shutdown(Socket::shutdown_send);
            bj::value first = co_await h.read_answer();
            EXPECT_EQ(first.at("id"), bj::value(2));
            h.gate.cancel();
            bj::value second = co_await h.read_answer();
            EXPECT_EQ(second.at("id"), bj::value(1));
            EXPECT_EQ(second.at("result").at("content").at(0).at("text"), bj::value("done"));
        };
        co_await (h.serve() && client());
        EXPECT_EQ(co_await h.rest_of_output(), "");
    });
}

TEST(McpStdio, LargeMessagesTravelWholeAndAnswersNeverInterleave) {
    asio::io_context ctx;
    Harness h(ctx);
    const std::size_t big = 3 * 1024 * 1024;
    const int calls = 16;
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        auto client = [&]() -> asio::awaitable<void> {
            auto writer = [&]() -> asio::awaitable<void> {
                co_await h.send(request(0, "tools/call",
                                        R"({"name":"size","arguments":{"data":")" + std::string(big, 'A') + "\"}}"));
                for (int i = 1; i <= calls; ++i)
                    co_await h.send(request(i, "tools/call", R"({"name":"big","arguments":{"n":300000}})"));
                h.client_in.shutdown(Socket::shutdown_send);
            };
            auto reader = [&]() -> asio::awaitable<void> {
                std::map<std::int64_t, bj::value> seen;
                for (int i = 0; i <= calls; ++i) {
                    bj::value a = co_await h.read_answer();  // each line must parse on its own
                    seen[a.at("id").as_int64()] = a;
                }
                EXPECT_EQ(seen.size(), static_cast<std::size_t>(calls) + 1);
                EXPECT_EQ(seen[0].at("result").at("content").at(0).at("text"), bj::value(std::to_string(big)));
                for (int i = 1; i <= calls; ++i)
                    EXPECT_EQ(seen[i].at("result").at("content").at(0).at("text").as_string().size(), 300000u);
            };
            co_await (writer() && reader());
        };
        co_await (h.serve() && client());
        EXPECT_EQ(co_await h.rest_of_output(), "");
    });
}

// Each answer line is written into the buffer the previous one left: a shorter answer after a
// longer one must carry nothing of it.
TEST(McpStdio, ShorterAnswersAfterLongerOnesAreWhole) {
    asio::io_context ctx;
    Harness h(ctx);
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        auto client = [&]() -> asio::awaitable<void> {
            co_await h.send(request(1, "tools/call", R"({"name":"big","arguments":{"n":300000}})"));
            bj::value first = co_await h.read_answer();
            EXPECT_EQ(first.at("result").at("content").at(0).at("text").as_string().size(), 300000u);
            co_await h.send(request(2, "tools/call", R"({"name":"big","arguments":{"n":10}})"));
            bj::value second = co_await h.read_answer();
            EXPECT_EQ(second.at("result").at("content").at(0).at("text"), bj::value(std::string(10, 'x')));
            co_await h.send(request(3, "ping"));
            EXPECT_EQ((co_await h.read_answer()).at("result"), bj::object{});
            h.client_in.shutdown(Socket::shutdown_send);
        };
        co_await (h.serve() && client());
        EXPECT_EQ(co_await h.rest_of_output(), "");
    });
}

TEST(McpStdio, ReturnsWhenTheReaderOfTheAnswersIsGone) {
    asio::io_context ctx;
    Harness h(ctx);
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        h.client_out.close();
        // Input stays open: the server must notice the lost output by itself.
        co_await h.send(request(1, "tools/call", R"({"name":"big","arguments":{"n":1000000}})") + request(2, "ping"));
        co_await h.serve();
    });
}

TEST(McpStdio, NoToolCallStartsWhileAnAnswerWaitsForAReader) {
    asio::io_context ctx;
    Harness h(ctx);
    const int calls = 10;
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        auto client = [&]() -> asio::awaitable<void> {
            std::string flood;
            for (int i = 1; i <= calls; ++i)
                flood += request(i, "tools/call", R"({"name":"big","arguments":{"n":4000000}})");
            co_await h.send(flood);
            h.client_in.shutdown(Socket::shutdown_send);
            // Nobody reads yet: the first answer fills the socket and must hold every other call back.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
            co_await pause.async_wait(asio::use_awaitable);
            EXPECT_EQ(h.calls_started, 1);
            for (int i = 1; i <= calls; ++i) {
                bj::value a = co_await h.read_answer();
                EXPECT_EQ(a.at("result").at("content").at(0).at("text").as_string().size(), 4000000u);
            }
        };
        StdioLimits limits;
        limits.output_high_water = 1 << 20;
        co_await (h.serve(limits) && client());
    });
    EXPECT_EQ(h.calls_started, calls);
}

TEST(McpStdio, OversizedLineIsRefusedAndReadingResumesAtTheNextLine) {
    asio::io_context ctx;
    Harness h(ctx);
    std::vector<bj::value> answers;
    testing::run_on(ctx, [&]() -> asio::awaitable<void> {
        auto client = [&]() -> asio::awaitable<void> {
            // Over the limit by a long way, and a second one that ends the input without a line feed.
            co_await h.send(
                request(1, "tools/call", R"({"name":"size","arguments":{"data":")" + std::string(5000, 'x') + "\"}}") +
                request(2, "ping") + R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":")" +
                std::string(3000, 'y') + "\"}}");
            h.client_in.shutdown(Socket::shutdown_send);
            for (int i = 0; i < 3; ++i) answers.push_back(co_await h.read_answer());
        };
        StdioLimits limits;
        limits.max_line_bytes = 1024;
        co_await (h.serve(limits) && client());
        EXPECT_EQ(co_await h.rest_of_output(), "");
    });
    int refused = 0, pings = 0;
    for (const bj::value& a : answers) {
        if (a.as_object().contains("error") && a.at("error").at("code") == bj::value(-32700)) ++refused;
        if (a.at("id") == bj::value(2) && a.as_object().contains("result")) ++pings;
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(h.calls_started, 0);
}

}  // namespace
}  // namespace quorlen::mcp
