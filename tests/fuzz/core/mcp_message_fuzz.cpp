// One line from an MCP client, handled by the tool server over a small registry under a policy
// file, as the stdio transport handles it: a line that is not JSON gets the parse error, and every
// request gets exactly one JSON-RPC answer with its id, a result or an error; a notification or a
// response gets none. Every answer writes as the wire form. Nothing runs past the line: each one
// has an event loop of its own that runs until the answer is there.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "core/mcp/server.hpp"
#include "core/policy.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/result.hpp"
#include "core/tool_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace bj = boost::json;
namespace asio = boost::asio;
namespace record = quorlen::record;

const record::Record& echo_record() {
    static const record::Record r = record::Record("Echo")
                                        .field(record::string("text").min_length(1).max_length(256))
                                        .field(record::integer("times").range(1, 3).default_to(1));
    return r;
}

const record::Record& empty_record() {
    static const record::Record r("Empty");
    return r;
}

using Make = quorlen::Result (*)(const bj::object&);

void add(quorlen::MethodRegistry& registry, const char* name, Make make, const record::Record& model = empty_record()) {
    registry.add(name, std::string("Fuzz method ") + name, model,
                 [make](bj::object command) -> asio::awaitable<quorlen::Result> { co_return make(command); });
}

quorlen::MethodRegistry& registry() {
    static quorlen::MethodRegistry* r = [] {
        auto* made = new quorlen::MethodRegistry(quorlen::MethodPolicy::parse(
            R"({"default": {"allow": ["*"], "deny": ["forbidden"]}, "principals": {"stdio": {"allow": ["*"], "deny": ["forbidden"]}}})"));
        add(
            *made, "echo",
            [](const bj::object& c) {
                std::string text;
                for (std::int64_t i = 0; i < record::get_int(c, "times"); ++i) text += record::get_string(c, "text");
                return quorlen::text_result(bj::value(text));
            },
            echo_record());
        add(*made, "fails",
            [](const bj::object&) -> quorlen::Result { throw quorlen::MethodError("SOME_CODE", "It broke."); });
        add(*made, "throws", [](const bj::object&) -> quorlen::Result { throw std::runtime_error("internal"); });
        add(*made, "odd_result", [](const bj::object&) { return quorlen::Result{{"content", bj::array{1}}}; });
        add(*made, "forbidden", [](const bj::object&) { return quorlen::text_result(bj::value("never")); });
        return made;
    }();
    return *r;
}

quorlen::mcp::Server& server() {
    static const std::unique_ptr<quorlen::mcp::Server> s = [] {
        quorlen::ToolServerOptions options;
        options.default_project_path = "/fuzz/project";
        options.skills_catalog_provider = [] {
            return bj::object{{"roots", bj::array{}}, {"skills", bj::array{}}, {"errors", bj::array{}}};
        };
        return quorlen::create_server(registry(), std::move(options));
    }();
    return *s;
}

// get_server_instructions gathers the program's own code facts (hashing its folder, asking git)
// on a thread of its own: not a parser, and far too slow for a fuzz input.
bool gathers_code_facts(const bj::object& message) {
    const bj::value* method = message.if_contains("method");
    const bj::value* params = message.if_contains("params");
    if (!method || *method != "tools/call" || !params || !params->is_object()) return false;
    const bj::value* name = params->get_object().if_contains("name");
    const bj::value* arguments = params->get_object().if_contains("arguments");
    return name && *name == "get_server_instructions" &&
           (!arguments || (arguments->is_object() && arguments->get_object().empty()));
}

void check_answer(const bj::value& answer, const bj::value* id) {
    const bj::object& a = answer.as_object();
    if (a.at("jsonrpc") != "2.0" || a.contains("result") == a.contains("error")) std::abort();
    const bool id_usable = id && (id->is_string() || id->is_int64() || id->is_uint64());
    if (a.at("id") != (id_usable ? *id : bj::value(nullptr))) std::abort();
    if (const bj::value* error = a.if_contains("error")) {
        if (!error->at("code").is_int64() || !error->at("message").is_string()) std::abort();
    }
    (void)quorlen::json::compact_ascii(answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Audit records are rendered (and dropped), as they are when a host logs them.
    static const bool sink =
        (quorlen::log::set_sink([](std::string_view, quorlen::log::Level, std::string_view) {}), true);
    (void)sink;
    bj::value message;
    try {
        message = quorlen::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quorlen::InvalidArgument& e) {
        check_answer(quorlen::mcp::Server::parse_error(e.what()), nullptr);
        return 0;
    }
    const bj::object* object = message.if_object();
    if (object && gathers_code_facts(*object)) return 0;
    const bj::value* method = object ? object->if_contains("method") : nullptr;
    const bj::value* id_in = object ? object->if_contains("id") : nullptr;
    const std::optional<bj::value> id = id_in ? std::optional<bj::value>(*id_in) : std::nullopt;
    const bool notification = object && !id && method && method->is_string();
    const bool response = object && !method && (object->contains("result") || object->contains("error"));
    const bool tool_call = method && *method == "tools/call";

    asio::io_context loop;
    std::optional<bj::value> answer;
    bool done = false;
    asio::co_spawn(loop, server().handle(std::move(message)),
                   [&](std::exception_ptr failure, std::optional<bj::value> a) {
                       if (failure) std::abort();
                       answer = std::move(a);
                       done = true;
                   });
    loop.run();
    if (!done || answer.has_value() == (notification || response)) std::abort();
    if (!answer) return 0;
    check_answer(*answer, id ? &*id : nullptr);
    if (const bj::value* result = answer->as_object().if_contains("result"); result && tool_call) {
        if (!result->at("content").is_array() || !result->at("isError").is_bool()) std::abort();
    }
    return 0;
}
