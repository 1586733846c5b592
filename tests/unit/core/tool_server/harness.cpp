#include "harness.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <filesystem>

namespace quorlen::testing {

namespace bj = boost::json;
namespace asio = boost::asio;

std::atomic<int> handlers_started{0};

namespace {

const record::Record& empty_record() {
    static const record::Record r("Empty");
    return r;
}

const record::Record& echo_record() {
    static const record::Record r = record::Record("Echo").field(record::string("text"));
    return r;
}

Result content_of(bj::array blocks) {
    Result r;
    r["content"] = std::move(blocks);
    return r;
}

bj::object text_block(const char* text) { return bj::object{{"type", "text"}, {"text", text}}; }

using Make = Result (*)(const bj::object&);

// Each test method is a plain function of its command; the handler counts it and runs it.
void add(MethodRegistry& registry, const char* name, Make make, const record::Record& model = empty_record()) {
    registry.add(name, std::string("Test method ") + name, model,
                 [make](bj::object command) -> asio::awaitable<Result> {
                     ++handlers_started;
                     co_return make(command);
                 });
}

asio::awaitable<Result> slow(bj::object) {
    ++handlers_started;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(30));
    co_await timer.async_wait(asio::use_awaitable);
    co_return text_result("late");
}

class DenyOne : public Authorizer {
public:
    bool can_invoke(const std::string&, const std::string& method) const override { return method != "forbidden_one"; }
};

}  // namespace

void add_test_methods(MethodRegistry& registry) {
    add(
        registry, "echo", [](const bj::object& c) { return text_result(c.at("text")); }, echo_record());
    add(registry, "two_texts", [](const bj::object&) {
        return content_of({text_block("first"), text_block("second")});
    });
    add(registry, "image_only", [](const bj::object&) {
        return content_of({bj::object{{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}}});
    });
    add(registry, "structured", [](const bj::object&) {
        Result r = content_of({text_block("s")});
        r["structuredContent"] = bj::object{{"k", 1}};
        return r;
    });
    add(registry, "flagged_error", [](const bj::object&) {
        Result r = content_of({text_block("bad")});
        r["isError"] = true;
        return r;
    });
    add(registry, "os_missing", [](const bj::object&) -> Result { throw OsError(ENOENT, "/no/such/file"); });
    add(registry, "fs_missing", [](const bj::object&) -> Result {
        throw std::filesystem::filesystem_error("open", "/no/such/dir",
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    });
    add(registry, "odd_block", [](const bj::object&) {
        return content_of({bj::object{{"type", "video"}, {"data", "x"}}});
    });
    add(registry, "not_result", [](const bj::object&) { return Result{{"foo", 1}}; });
    add(registry, "coded_error", [](const bj::object&) -> Result { throw MethodError("CUSTOM_FAILURE", "It broke."); });
    add(registry, "plain_throw", [](const bj::object&) -> Result { throw std::runtime_error("internal detail"); });
    add(registry, "nullish", [](const bj::object&) {
        Result r =
            content_of({bj::object{{"type", "text"}, {"text", "t"}, {"annotations", nullptr}, {"_meta", nullptr}}});
        r["structuredContent"] = nullptr;
        return r;
    });
    add(registry, "all_blocks", [](const bj::object&) {
        return content_of({
            text_block("caption"),
            bj::object{{"type", "image"}, {"data", "aW1n"}, {"mimeType", "image/png"}},
            bj::object{{"type", "audio"}, {"data", "YXVk"}, {"mimeType", "audio/wav"}},
            bj::object{{"type", "resource_link"}, {"name", "r.txt"}, {"uri", "file:///tmp/r.txt"}, {"size", 3}},
            bj::object{
                {"type", "resource"},
                {"resource", bj::object{{"uri", "file:///tmp/e.txt"}, {"mimeType", "text/plain"}, {"text", "e"}}},
                {"annotations", bj::object{{"audience", bj::array{"user"}}, {"priority", 0.5}}}},
        });
    });
    registry.add("slow", "Test method slow", empty_record(), slow);
    add(registry, "forbidden_one", [](const bj::object&) { return text_result("never"); });
}

std::shared_ptr<const Authorizer> test_policy() { return std::make_shared<DenyOne>(); }

Harness::Harness(ToolServerOptions options) : registry(test_policy()) {
    add_test_methods(registry);
    server = create_server(registry, std::move(options));
}

bj::object Harness::call(const std::string& tool, const bj::object& arguments) {
    return run([&]() -> asio::awaitable<bj::object> {
        mcp::InMemoryClient client(*server);
        co_await client.open();
        co_return co_await client.call_tool(tool, arguments);
    });
}

bj::object Harness::list_tools() {
    return run([&]() -> asio::awaitable<bj::object> {
        mcp::InMemoryClient client(*server);
        co_await client.open();
        co_return co_await client.list_tools();
    });
}

LogCapture::LogCapture() {
    log::set_sink([this](std::string_view channel, log::Level level, std::string_view text) {
        std::lock_guard lock(mutex_);
        records_.push_back(Record{std::string(channel), level, std::string(text)});
    });
}

LogCapture::~LogCapture() { log::set_sink({}); }

std::vector<LogCapture::Record> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<bj::object> LogCapture::audit_events() const {
    std::vector<bj::object> events;
    for (const Record& r : records()) {
        if (r.channel == "quorlen_mcp.audit" && r.level == log::Level::Info) {
            events.push_back(json::parse(r.text).as_object());
        }
    }
    return events;
}

std::vector<std::string> texts(const bj::object& result) {
    std::vector<std::string> out;
    for (const bj::value& block : result.at("content").as_array()) {
        if (block.at("type") == "text") out.emplace_back(block.at("text").as_string());
    }
    return out;
}

}  // namespace quorlen::testing
