// What the tool server adds to each batched method call: a batch of N calls of a trivial method
// through the in-process MCP client (JSON-RPC message, validation, framing, summaries, audit with
// logging off), against the same calls made on the registry directly.
#include "core/mcp/client.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/result.hpp"
#include "core/tool_server.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <stdexcept>

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace quorlen;

const record::Record& noop_record() {
    static const record::Record r = record::Record("Noop").field(record::string("note").default_to(""));
    return r;
}

struct Bench {
    MethodRegistry registry;
    std::unique_ptr<mcp::Server> server;
    std::unique_ptr<mcp::InMemoryClient> client;
    asio::io_context loop;

    Bench() {
        registry.add("noop", "Returns ok.", noop_record(),
                     [](bj::object) -> asio::awaitable<Result> { co_return text_result("ok"); });
        server = create_server(registry);
        client = std::make_unique<mcp::InMemoryClient>(*server);
        drive([this]() -> asio::awaitable<void> { co_await client->open(); });
    }

    template <class Make>
    void drive(Make make) {
        bool done = false;
        asio::co_spawn(loop, make(), [&](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
            done = true;
        });
        loop.restart();
        loop.run();
        if (!done) throw std::runtime_error("benchmark coroutine did not finish");
    }
};

bj::object batch_of(std::int64_t n) {
    bj::array calls;
    for (std::int64_t i = 0; i < n; ++i) {
        calls.push_back(
            bj::object{{"id", "c" + std::to_string(i)}, {"method", "noop"}, {"command", bj::object{{"note", "x"}}}});
    }
    return bj::object{{"calls", std::move(calls)}};
}

void BM_BatchThroughToolServer(benchmark::State& state) {
    Bench b;
    const bj::object arguments = batch_of(state.range(0));
    for (auto _ : state) {
        b.drive([&]() -> asio::awaitable<void> {
            bj::object result = co_await b.client->call_tool("call_methods", arguments);
            benchmark::DoNotOptimize(result);
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchThroughToolServer)->Arg(1)->Arg(10)->Arg(100);

void BM_SameCallsOnTheRegistry(benchmark::State& state) {
    Bench b;
    const bj::value command = bj::object{{"note", "x"}};
    for (auto _ : state) {
        b.drive([&]() -> asio::awaitable<void> {
            for (std::int64_t i = 0; i < state.range(0); ++i) {
                Result r = co_await b.registry.invoke("stdio", "noop", command);
                benchmark::DoNotOptimize(r);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SameCallsOnTheRegistry)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
