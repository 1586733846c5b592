#include "installed/self_test.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config.hpp"
#include "installed/bundle.hpp"
#include "net/loopback_websocket.hpp"
#include "net/websocket_client.hpp"
#include "platform/paths.hpp"
#include "platform/png_image.hpp"
#include "platform/self_process.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorlen::installed {
namespace fs = std::filesystem;
namespace bj = boost::json;
namespace asio = boost::asio;

namespace {

constexpr const char* kRoundtripContent = "packaged-agent Unicode \xe6\xb8\xac\xe8\xa9\xa6\n";
constexpr const char* kShellMarker = "installer-smoke";
// Generous: the batch runs a shell command of its own time-out (10 s) and a skills scan.
constexpr std::chrono::seconds kRuntimeLimit{60};

[[noreturn]] void fail(const char* message) { throw OperationError(message); }

// Removed whatever the outcome; a folder that cannot be removed is left to the system's cleaner.
struct SmokeFolder {
    fs::path path = paths::create_unique_folder(fs::temp_directory_path(), "quorlen-agent-smoke-");
    ~SmokeFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Config smoke_config(const fs::path& folder) {
    ConfigFields fields;
    fields.default_project_path = folder;
    fields.skills_path = folder / "skills";
    fields.file_store_path = folder / "files";
    return Config(fields);
}

bj::object tool_call(const char* name, bj::object arguments) {
    return bj::object{{"name", name}, {"arguments", std::move(arguments)}};
}

bj::object frozen_batch(const fs::path& folder) {
    const std::string file = (folder / "roundtrip.txt").string();
    const std::string command =
        platform::platform_id() == "win32" ? "Write-Output 'installer-smoke'" : "printf installer-smoke";
    bj::array calls{
        bj::object{{"method", "write_file"}, {"command", bj::object{{"path", file}, {"content", kRoundtripContent}}}},
        bj::object{{"method", "read_file"}, {"command", bj::object{{"path", file}}}},
        bj::object{{"method", "exec_command"},
                   {"command", bj::object{{"command", command}, {"cwd", folder.string()}, {"timeoutSeconds", 10}}}},
        bj::object{{"method", "skills"}, {"command", bj::object{}}},
    };
    return tool_call("call_methods", bj::object{{"calls", std::move(calls)}});
}

bj::object list_methods_call() { return tool_call("list_methods", bj::object{}); }

struct McpFigures {
    std::int64_t method_count = 0;
};

void check_public_tools(const bj::object& listing) {
    std::set<std::string> names;
    if (const bj::value* tools = listing.if_contains("tools"); tools != nullptr && tools->is_array()) {
        for (const bj::value& tool : tools->as_array()) {
            const bj::value* name = tool.is_object() ? tool.as_object().if_contains("name") : nullptr;
            names.insert(name != nullptr && name->is_string() ? std::string(name->as_string()) : std::string());
        }
    }
    if (names != std::set<std::string>{"call_methods", "list_methods", "get_server_instructions"}) {
        fail("Public MCP tools changed");
    }
}

const bj::value* member(const bj::value& value, const char* name) {
    return value.is_object() ? value.as_object().if_contains(name) : nullptr;
}

bool is_true(const bj::value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

std::string text_of(const bj::value& entry) {
    const bj::value* text = member(entry, "text");
    return text != nullptr && text->is_string() ? std::string(text->as_string()) : std::string();
}

void check_batch(const bj::object& batch) {
    const bj::value* results = batch.if_contains("results");
    if (is_true(batch.if_contains("hasErrors")) || results == nullptr || !results->is_array()) {
        fail("Frozen method batch failed");
    }
    const bj::array& entries = results->as_array();
    for (const bj::value& entry : entries) {
        if (is_true(member(entry, "isError"))) fail("Frozen method batch failed");
    }
    if (entries.size() < 3 || text_of(entries[1]) != kRoundtripContent ||
        text_of(entries[2]).find(kShellMarker) == std::string::npos) {
        fail("Frozen read/write or shell roundtrip failed");
    }
}

// (g++ 12: see docs/compiler-notes.md) every argument of an awaited call is named first.
asio::awaitable<McpFigures> exercise_runtime(LocalRuntime& runtime, fs::path folder) {
    co_await runtime.open();
    const std::string list_tools = "tools/list";
    const std::string call_tool = "tools/call";
    const bj::object no_params;
    const bj::object listing = co_await runtime.dispatch(list_tools, no_params);
    check_public_tools(listing);

    const bj::object list_call = list_methods_call();
    const bj::object list_answer = co_await runtime.dispatch(call_tool, list_call);
    const bj::object methods = unpack_result(list_answer);
    const bj::value* total = methods.if_contains("total");
    if (total == nullptr || !total->is_int64()) fail("Unexpected MCP smoke-test result");
    McpFigures figures;
    figures.method_count = total->as_int64();

    const bj::object batch_call = frozen_batch(folder);
    const bj::object batch_answer = co_await runtime.dispatch(call_tool, batch_call);
    check_batch(unpack_result(batch_answer));
    co_return figures;
}

McpFigures check_method_core(const fs::path& folder) {
    auto loop = std::make_unique<asio::io_context>();
    auto runtime = std::make_unique<LocalRuntime>(loop->get_executor(), smoke_config(folder));
    bool finished = false;
    std::optional<McpFigures> figures;
    std::exception_ptr failure;
    asio::co_spawn(*loop, exercise_runtime(*runtime, folder), [&](std::exception_ptr e, McpFigures value) {
        finished = true;
        failure = e;
        if (!e) figures = value;
        loop->stop();  // background work of the methods, if any, ends with the runtime
    });
    loop->run_for(kRuntimeLimit);
    if (!finished) {
        // The unfinished smoke test still refers to the runtime and its loop: both are left to the
        // end of the process, which this failure brings, instead of being destroyed under it.
        (void)runtime.release();
        (void)loop.release();
        throw TimeoutError("MCP smoke test did not finish in time");
    }
    runtime.reset();  // before its loop
    if (failure) std::rethrow_exception(failure);
    return *figures;
}

void check_png() {
    platform::Image image;
    image.width = 2;
    image.height = 2;
    image.bgra = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    const platform::Image decoded = platform::decode_png(platform::encode_png(image));
    if (decoded.width != 2 || decoded.height != 2) fail("PNG codec unavailable");
}

bool all_files(const fs::path& folder, std::initializer_list<const char*> names) {
    std::error_code ec;
    for (const char* name : names) {
        if (!fs::is_regular_file(folder / name, ec)) return false;
    }
    return true;
}

void check_websocket() {
    net::LoopbackEchoServer server;
    std::string echoed;
    try {
        echoed = net::loopback_websocket_exchange(server.port(), "local-smoke");
    } catch (const std::exception&) {
        fail("WebSocket roundtrip failed");
    }
    if (echoed != "local-smoke") fail("WebSocket roundtrip failed");
}

bj::object result_object(std::int64_t method_count) {
    return bj::object{{"ok", true},
                      {"version", kPackageVersion},
                      {"method_count", method_count},
                      {"ordered_batch", true},
                      {"shell", true},
                      {"png", true},
                      {"websocket", true},
                      {"tls_context", true},
                      {"extension_assets", true},
                      {"web_ui", true},
                      {"update_trust_root", true},
                      {"network_enrollment", false}};
}

}  // namespace

bj::object unpack_result(const bj::object& result) {
    if (is_true(result.if_contains("isError"))) fail("MCP smoke test returned an error");
    bj::value value;
    if (const bj::value* structured = result.if_contains("structuredContent")) {
        value = *structured;
    } else {
        const bj::value* content = result.if_contains("content");
        if (content != nullptr && content->is_array()) {
            for (const bj::value& block : content->as_array()) {
                const bj::value* type = member(block, "type");
                if (type == nullptr || !type->is_string() || type->as_string() != "text") continue;
                try {
                    value = json::parse(text_of(block));
                } catch (const std::exception&) {
                    fail("Unexpected MCP smoke-test result");
                }
                break;
            }
        }
    }
    if (!value.is_object()) fail("Unexpected MCP smoke-test result");
    return value.as_object();
}

bj::object self_test(const SelfTestSubject& subject) {
    // What later steps need must be usable before any of them runs.
    net::check_tls_client_context();

    SmokeFolder folder;
    fs::create_directory(folder.path / "skills");
    const McpFigures figures = check_method_core(folder.path);
    check_png();
    if (!all_files(subject.resources / "methods" / "chrome_use" / "extension" / "standalone",
                   {"manifest.json", "controller.js"})) {
        fail("Chrome extension assets missing from bundle");
    }
    if (!all_files(subject.resources / "webui", {"index.html", "app.css.txt", "app.js.txt"})) {
        fail("Desktop web UI assets missing from bundle");
    }
    if (subject.trust_root.empty()) fail("Client update trust root is missing from bundle");
    check_websocket();
    return result_object(figures.method_count);
}

bj::object self_test() { return self_test(SelfTestSubject{resource_folder(), update::trusted_update_keys()}); }

}  // namespace quorlen::installed
