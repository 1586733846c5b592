// The public MCP face of the method core: exactly three tools (list_methods, call_methods,
// get_server_instructions) over the registry, ordered batches with per-call error results, audit
// events on the channel "quorlen_mcp.audit", and instructions rendered afresh on every read.
#pragma once

#include "core/mcp/server.hpp"
#include "core/registry.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quorlen {

enum class Transport { Stdio, Http };

using ProjectPathProvider = std::function<std::filesystem::path()>;
using SkillsCatalogProvider = std::function<boost::json::object()>;

struct ToolServerOptions {
    Transport transport = Transport::Stdio;
    std::optional<std::filesystem::path> default_project_path;
    ProjectPathProvider default_project_path_provider;
    SkillsCatalogProvider skills_catalog_provider;
};

// The registry must outlive the server.
std::unique_ptr<mcp::Server> create_server(const MethodRegistry& registry, ToolServerOptions options = {});

}  // namespace quorlen
