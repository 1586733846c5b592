// A tool server over a registry of small test methods, driven through the in-process MCP client,
// and a log sink that captures audit records.
#pragma once

#include "base/log.hpp"
#include "core/mcp/client.hpp"
#include "core/registry.hpp"
#include "core/tool_server.hpp"
#include "support/test_support.hpp"

#include <boost/json/object.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorlen::testing {

// How many test-method handlers have started, in this process.
extern std::atomic<int> handlers_started;

// Registers: echo {text}, two_texts, image_only, structured, flagged_error, os_missing, fs_missing,
// odd_block, not_result, coded_error, plain_throw, nullish, all_blocks, slow, forbidden_one.
void add_test_methods(MethodRegistry& registry);

// Denies forbidden_one to everybody, allows the rest.
std::shared_ptr<const Authorizer> test_policy();

struct Harness {
    explicit Harness(ToolServerOptions options = {});
    boost::json::object call(const std::string& tool, const boost::json::object& arguments);
    boost::json::object list_tools();

    MethodRegistry registry;
    std::unique_ptr<mcp::Server> server;
};

// Captures log records while alive.
class LogCapture {
public:
    struct Record {
        std::string channel;
        log::Level level;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    std::vector<Record> records() const;
    std::vector<boost::json::object> audit_events() const;

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// The `text` of each text block of a tool result.
std::vector<std::string> texts(const boost::json::object& result);

}  // namespace quorlen::testing
