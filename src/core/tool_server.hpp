// The public MCP face of the method core: exactly three tools (list_methods, call_methods,
// get_server_instructions) over the registry, ordered batches with per-call error results, audit
// events on the channel "quorlen_mcp.audit", and instructions rendered afresh on every read.
//
// The server and its handlers run on one event loop. The runtime information (code digest, git
// commit and branch) is gathered once per process on a thread of its own, started by the first
// get_server_instructions.
#pragma once

#include "core/mcp/server.hpp"
#include "core/registry.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlen {

enum class Transport { Stdio, Http };

using ProjectPathProvider = std::function<std::filesystem::path()>;
using SkillsCatalogProvider = std::function<boost::json::object()>;

// What an HTTP transport's authentication layer knows about the caller of the current request.
struct AccessToken {
    std::string client_id;
    std::vector<std::string> scopes;
    boost::json::object claims;
};
// Returns the token of the request being handled, or nothing.
using AccessTokenSource = std::function<std::optional<AccessToken>()>;

struct ToolServerOptions {
    Transport transport = Transport::Stdio;
    std::optional<std::filesystem::path> default_project_path;
    ProjectPathProvider default_project_path_provider;
    SkillsCatalogProvider skills_catalog_provider;
    // Http transport only; this program has no HTTP transport, so without a source every http
    // request is unauthenticated.
    AccessTokenSource access_token;
};

// The registry must outlive the server.
std::unique_ptr<mcp::Server> create_server(const MethodRegistry& registry, ToolServerOptions options = {});

// The principal of the current request: "stdio", "static-bearer" or "oauth:<client id>". Throws
// MethodError UNAUTHENTICATED.
std::string derive_principal(Transport transport, const std::optional<AccessToken>& token);

}  // namespace quorlen
