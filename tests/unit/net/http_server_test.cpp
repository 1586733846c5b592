// The loopback HTTP server and client on real loopback sockets.
#include "net/http_server.hpp"
#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorlen::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

HttpRequest request(std::string method, std::string target, std::string body = {}, HttpHeaders headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

HttpResponse exchange(const HttpServer& server, const HttpRequest& r, std::chrono::milliseconds limit = 5s) {
    return http_exchange({"127.0.0.1", server.port()}, r, limit);
}

// Sends raw bytes and returns everything the server writes until it closes (bounded).
std::string raw_exchange(std::uint16_t port, const std::string& bytes, bool half_close = false) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(bytes));
    if (half_close) socket.shutdown(tcp::socket::shutdown_send);
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
}

TEST(HttpServer, ServesOneRequestPerConnectionWithWhatTheHandlerSaw) {
    std::mutex mutex;
    HttpRequest seen;
    HttpServer server({}, [&](const HttpRequest& r) {
        std::lock_guard lock(mutex);
        seen = r;
        HttpResponse answer = HttpResponse::text(201, "application/json", "{\"ok\":true}");
        answer.headers.emplace_back("X-Extra", "1");
        return answer;
    });
    server.start();
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));

    const auto answer = exchange(server, request("POST", "/a?b=c", "hello", {{"X-Token", "t"}}));
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "{\"ok\":true}");
    EXPECT_EQ(find_header(answer.headers, "content-length").value_or(""), "11");
    EXPECT_EQ(find_header(answer.headers, "Connection").value_or(""), "close");
    EXPECT_EQ(find_header(answer.headers, "X-Extra").value_or(""), "1");

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/a?b=c");
    EXPECT_EQ(seen.body, "hello");
    EXPECT_FALSE(seen.body_too_large);
    EXPECT_EQ(seen.peer_address, "127.0.0.1");
    EXPECT_NE(seen.peer_port, 0);
    EXPECT_EQ(seen.header("x-token").value_or(""), "t");
    EXPECT_EQ(seen.header("Host").value_or(""), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpServer, HeldPortRefusesASecondListenerAndIsFreeAgainOnceClosed) {
    auto first = std::make_unique<HttpServer>(HttpServerOptions{}, [](const HttpRequest&) { return HttpResponse{}; });
    first->start();
    const auto port = first->port();
    // Leave a closed connection behind (TIME_WAIT on the server side) before the port is reused.
    EXPECT_EQ(exchange(*first, request("GET", "/")).status, 200);

    HttpServerOptions same;
    same.port = port;
    try {
        HttpServer second(same, [](const HttpRequest&) { return HttpResponse{}; });
        FAIL() << "a held port was bound twice";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
    }
    first.reset();
    HttpServer again(same, [](const HttpRequest&) { return HttpResponse::text(200, "text/plain", "again"); });
    again.start();
    EXPECT_EQ(exchange(again, request("GET", "/")).body, "again");
}

TEST(HttpServer, BoundsWhatItReads) {
    std::atomic<int> calls{0};
    std::atomic<bool> last_too_large{false};
    HttpServerOptions options;
    options.header_limit = 1024;
    options.body_limit = 16;
    options.idle_timeout = 300ms;
    HttpServer server(options, [&](const HttpRequest& r) {
        ++calls;
        last_too_large = r.body_too_large;
        return HttpResponse::text(r.body_too_large ? 413 : 200, "text/plain", r.body);
    });
    server.start();

    // A declared length over the limit: the handler decides, the body is never read.
    auto answer = exchange(server, request("POST", "/", std::string(17, 'x')));
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(last_too_large);
    EXPECT_EQ(answer.body, "");
    // Exactly the limit passes.
    EXPECT_EQ(exchange(server, request("POST", "/", std::string(16, 'y'))).body, std::string(16, 'y'));
    // A chunked body that grows past it.
    const auto chunked = raw_exchange(server.port(),
                                      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.rfind("HTTP/1.1 413", 0), 0u) << chunked;
    EXPECT_EQ(calls.load(), 3);

    // A head over its limit and a head that is not HTTP get the server's own 400.
    const auto big_head = raw_exchange(server.port(), "GET / HTTP/1.1\r\nX: " + std::string(2000, 'h') + "\r\n\r\n");
    EXPECT_EQ(big_head.rfind("HTTP/1.1 400", 0), 0u) << big_head;
    EXPECT_EQ(raw_exchange(server.port(), "NOT HTTP\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    // Silence past the idle time-out, or a peer gone half-way: no answer, and no handler call.
    EXPECT_EQ(raw_exchange(server.port(), "GET / HTTP/1.1\r\n"), "");
    EXPECT_EQ(raw_exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true), "");
    EXPECT_EQ(calls.load(), 3);
}

TEST(HttpServer, ScreenAnswersBeforeTheBodyIsRead) {
    struct Screening : HttpHandler {
        std::atomic<int> handled{0};
        std::optional<HttpResponse> screen(const HttpRequest& head) override {
            EXPECT_TRUE(head.body.empty());
            if (head.header("Authorization").value_or("") != "yes") return HttpResponse::text(401, "text/plain", "no");
            return std::nullopt;
        }
        HttpResponse handle(const HttpRequest& r) override {
            ++handled;
            return HttpResponse::text(200, "text/plain", r.body);
        }
    };
    auto handler = std::make_shared<Screening>();
    HttpServerOptions options;
    options.body_limit = 1024 * 1024;
    HttpServer server(options, handler);
    server.start();
    EXPECT_EQ(exchange(server, request("POST", "/", std::string(512 * 1024, 'b'))).status, 401);
    EXPECT_EQ(exchange(server, request("POST", "/", "ok", {{"Authorization", "yes"}})).body, "ok");
    EXPECT_EQ(handler->handled.load(), 1);
}

TEST(HttpServer, AnswersAsTheResponseAsksAndThrowingHandlersGet500) {
    HttpServer server({}, [](const HttpRequest& r) -> HttpResponse {
        if (r.target == "/none") return HttpResponse::none();
        if (r.target == "/throw") throw std::runtime_error("secret detail");
        HttpResponse old = HttpResponse::text(200, "text/html", "<p>");
        old.http10 = true;
        old.add_content_length = false;
        return old;
    });
    server.start();
    const auto old = raw_exchange(server.port(), "GET /old HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(old.rfind("HTTP/1.0 200", 0), 0u) << old;
    EXPECT_EQ(old.find("Content-Length"), std::string::npos);
    EXPECT_EQ(old.substr(old.size() - 3), "<p>");
    EXPECT_EQ(raw_exchange(server.port(), "GET /none HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    const auto thrown = exchange(server, request("GET", "/throw"));
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body.find("secret"), std::string::npos);
}

// Child side of the thread-limit test: once its server listens, the system refuses this process
// every new thread; a connection must then be closed unanswered, not end the process. Exits 0 when
// the server closed it, 4 when threads could still be started (nothing to show here).
void threadless_child() {
    HttpServer server({}, [](const HttpRequest&) { return HttpResponse::text(200, "text/plain", "ok\n"); });
    server.start();
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0 || ::setresuid(65534, 65534, 65534) != 0) std::_Exit(3);
    try {
        std::thread([] {}).join();
        std::_Exit(4);
    } catch (const std::system_error&) {}
    const auto answer = raw_exchange(server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::_Exit(answer.empty() ? 0 : 5);
}

const bool kThreadlessChild = [] {
    if (!std::getenv("QUORLEN_TEST_THREADLESS_SERVER")) return false;
    threadless_child();
    return true;
}();

TEST(HttpServer, AConnectionWithoutAThreadIsClosedNotFatal) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on a user with a thread limit";
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QUORLEN_TEST_THREADLESS_SERVER", "1", 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4) GTEST_SKIP() << "this system still gave the child threads";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
}

TEST(HttpServer, StopCutsReadersAndWaitsForHandlers) {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    HttpServer server({}, [&](const HttpRequest&) {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return HttpResponse::text(200, "text/plain", "late");
    });
    server.start();
    const auto port = server.port();
    // One connection busy in the handler, one idle in its read.
    auto busy = std::async(std::launch::async, [&] { return exchange(server, request("GET", "/"), 10s); });
    asio::io_context io;
    tcp::socket idle(io);
    idle.connect({asio::ip::make_address("127.0.0.1"), port});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
    }
    auto stopping = std::async(std::launch::async, [&] { server.stop(); });
    EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);  // the handler still runs
    {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    }
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(busy.get().body, "late");  // past reading, its answer still went out
    std::string rest;
    boost::system::error_code ec;
    asio::read(idle, asio::dynamic_buffer(rest), ec);
    EXPECT_EQ(rest, "");
    EXPECT_THROW(http_exchange({"127.0.0.1", port}, request("GET", "/"), 2s), ConnectionRefused);
}

TEST(HttpClient, TellsRefusedFromTimedOut) {
    // A listener that never answers: the exchange times out.
    asio::io_context io;
    tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = silent.local_endpoint().port();
    EXPECT_THROW(http_exchange({"127.0.0.1", port}, request("GET", "/"), 200ms), TimeoutError);
    silent.close();
    EXPECT_THROW(http_exchange({"127.0.0.1", port}, request("GET", "/"), 2s), ConnectionRefused);
}

}  // namespace
}  // namespace quorlen::net
