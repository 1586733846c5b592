// Entry of the installed program `quorlen-agent`.
//
// `quorlen-agent mcp [--env-file PATH]` serves the method core to a local MCP client over the
// stdio transport: JSON-RPC on standard input and output, nothing else ever on standard output,
// diagnostics on standard error. It ends with status 0 at the end of its input.
#include "core/config.hpp"
#include "base/log.hpp"
#include "runtime/stdio.hpp"
#include "runtime/runtime.hpp"
#include "core/tool_server.hpp"
#include "methods/composition.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

// One line, whatever the message holds.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

int serve_mcp(const std::optional<std::filesystem::path>& env_file) {
    // Audit records and every other log line would have nowhere to go but the protocol stream.
    quorlen::log::set_sink({});
    std::unique_ptr<quorlen::MethodRegistry> registry;
    std::unique_ptr<quorlen::mcp::Server> server;
    try {
        // The composition of the in-process runtime, served over stdio instead of an in-memory client.
        const quorlen::Config config = quorlen::load_config(std::nullopt, env_file);
        registry = quorlen::create_registry(config, {nullptr, nullptr, quorlen::agent_restart_adapter()});
        server = quorlen::create_server(*registry, quorlen::runtime_server_options(config, env_file));
    } catch (const std::exception& e) {
        std::cerr << "quorlen-agent mcp: " << one_line(e.what()) << "\n";
        return 1;
    }

    boost::asio::io_context loop;
    int status = 0;
    boost::asio::co_spawn(loop, quorlen::mcp::serve_stdio(*server, 0, 1), [&](std::exception_ptr error) {
        if (!error) return;
        status = 1;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cerr << "quorlen-agent mcp: " << one_line(e.what()) << "\n";
        } catch (...) {
            std::cerr << "quorlen-agent mcp: serving stopped\n";
        }
    });
    loop.run();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Quorlen Agent", "quorlen-agent"};
    app.set_version_flag("--version", std::string(quorlen::kPackageVersion));
    app.require_subcommand(1);

    std::optional<std::filesystem::path> env_file;
    CLI::App* mcp = app.add_subcommand("mcp", "Serve the method core over the MCP stdio transport");
    mcp->add_option("--env-file", env_file, "QUORLEN_MCP_* settings beneath the process environment");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are answers; anything else is a usage error (status 2, as before).
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (mcp->parsed()) return serve_mcp(env_file);
    return 2;
}
