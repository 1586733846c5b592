// The in-process entry to the method core: the composed registry, the tool server behind an
// in-memory MCP client, and `dispatch` for the few MCP requests that the gateway agent forwards.
//
// Lives on one event loop. `dispatch` may be entered by several coroutines at once; tools/call is
// serialised by an asynchronous lock in arrival order, while initialize, ping and tools/list are
// answered at once.
#pragma once

#include "core/config.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorlen {

class FileDelivery;        // the delivery behind show_file (core/file_delivery.hpp), polymorphic
struct ToolServerOptions;  // core/tool_server.hpp

class LocalRuntime {
public:
    LocalRuntime(boost::asio::any_io_executor loop, Config config,
                 std::optional<std::filesystem::path> env_file = std::nullopt,
                 std::shared_ptr<FileDelivery> delivery = nullptr);
    ~LocalRuntime();

    // Opens the in-memory client (the MCP initialize exchange). Call once before dispatch.
    boost::asio::awaitable<void> open();

    // Refuses with a CodedError (UNSUPPORTED_RPC_METHOD, UNSUPPORTED_PUBLIC_TOOL,
    // INVALID_ARGUMENTS); protocol failures pass through.
    boost::asio::awaitable<boost::json::object> dispatch(std::string method, boost::json::object params);

    const Config& config() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The tool-server settings of a runtime: stdio principal, the configured project folder (re-read
// from `env_file` on every rendering when given) and a live skill catalog. `quorlen-agent mcp`
// builds its server with the same settings.
ToolServerOptions runtime_server_options(const Config& config,
                                         const std::optional<std::filesystem::path>& env_file = std::nullopt);

}  // namespace quorlen
