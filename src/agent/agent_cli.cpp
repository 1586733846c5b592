#include "agent/agent_cli.hpp"

#include "agent/device_info.hpp"
#include "agent/identity.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/terminal.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json/value.hpp>

#include "base/offload.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorlen::agent {
namespace asio = boost::asio;

namespace {

// What one sub-command asked for.
struct Options {
    std::string gateway;
    bool api_token = false;
    std::optional<std::string> name;
    std::filesystem::path identity;
    std::optional<std::filesystem::path> token_file;
    std::optional<std::filesystem::path> env_file;
    std::optional<std::filesystem::path> workspace;
};

// The operator interrupted the prompt. Private to the command line, which alone throws and
// catches it.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

std::string read_token(const Options& options) {
    const char* key = options.api_token ? "token" : "enrollment_token";
    if (!options.token_file) {
        try {
            return platform::read_hidden_line(options.api_token ? "Account API token: "
                                                                : "One-time enrollment token: ");
        } catch (const platform::TerminalInterrupted&) {
            throw Interrupted();
        }
    }
    std::ifstream in(*options.token_file, std::ios::binary);
    if (!in) throw_errno(options.token_file->string());
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    boost::json::value document;
    try {
        document = json::parse(json::strip_bom(content));
    } catch (const InvalidArgument&) {
        throw InvalidValue("Token file is not JSON");
    }
    const auto* found = document.is_object() ? document.as_object().if_contains(key) : nullptr;
    if (!found) throw InvalidValue(std::string("Token file lacks ") + key);
    if (!found->is_string() || found->as_string().empty())
        throw InvalidValue(std::string("Token file has no usable ") + key);
    return std::string(found->as_string());
}

// Runs blocking work on the worker pool while SIGINT ends the wait at once (the work itself
// cannot be stopped midway and is abandoned).
template <class F>
auto interruptible(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    asio::io_context loop;
    asio::signal_set signals(loop, SIGINT);
    bool interrupted = false;
    bool done = false;
    std::exception_ptr failure;
    std::optional<R> value;
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        interrupted = true;
        loop.stop();
    });
    // Wrapped in an optional: the completion needs a default-constructible value.
    auto wrapped = [work = std::move(work)]() mutable { return std::optional<R>(work()); };
    asio::co_spawn(loop, offload(std::move(wrapped)), [&](std::exception_ptr e, std::optional<R> r) {
        done = true;
        failure = e;
        value = std::move(r);
        signals.cancel();
    });
    loop.run();
    if (interrupted && !done) throw Interrupted();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

int enroll_command(const Options& options, std::ostream& out) {
    const std::string token = read_token(options);
    const AgentConfig identity = interruptible([&] {
        if (options.api_token) {
            const std::string name = options.name ? *options.name : system_device().os_names().node;
            return enroll_with_token(options.gateway, token, options.identity, name);
        }
        return enroll(options.gateway, token, options.identity);
    });
    out << "Enrolled machine_id=" << identity.machine_id() << "; credentials stored in the specified identity file."
        << std::endl;
    return 0;
}

int report_info_command(const Options& options, std::ostream& out) {
    const bool accepted = interruptible([&] {
        const AgentConfig identity = AgentConfig::load(options.identity);
        return report_device_info(identity, options.workspace);
    });
    if (!accepted) throw OperationError("Device metadata not accepted");
    out << "Latest device information updated; identity unchanged." << std::endl;
    return 0;
}

constexpr const char* kInterruptLine = "Agent stopped by operator; in-memory results are no longer recoverable.";

int run_command(const Options& options, std::ostream& out, const AgentHooks& hooks) {
    asio::io_context loop;
    // A service manager stops the agent with SIGTERM: the same orderly end as an operator's SIGINT.
    asio::signal_set signals(loop, SIGINT, SIGTERM);
    asio::cancellation_signal cancel;
    bool interrupted = false;
    std::exception_ptr failure;
    std::string status;
    std::function<void(boost::system::error_code, int)> on_signal = [&](boost::system::error_code ec, int) {
        if (ec) return;
        if (interrupted) {
            // A second interrupt does not wait for the clean-up. Unwinding a stopped loop would
            // destroy suspended work in no particular order, so the process ends here.
            out << kInterruptLine << std::endl;
            std::_Exit(kInterruptExitCode);
        }
        interrupted = true;
        cancel.emit(asio::cancellation_type::all);
        signals.async_wait(on_signal);
    };
    signals.async_wait(on_signal);
    asio::co_spawn(loop, run_agent(options.identity, options.env_file, out, hooks),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::string s) {
                       failure = e;
                       status = std::move(s);
                       signals.cancel();
                   }));
    loop.run();
    if (interrupted) throw Interrupted();
    if (failure) std::rethrow_exception(failure);
    out << "Agent stopped: " << status << std::endl;
    return exit_code_for_status(status);
}

}  // namespace

int exit_code_for_status(const std::string& status) {
    if (status == "update") return kUpdateExitCode;
    if (status == "revoked" || status == "replaced" || status == "unauthorized") return kFailureExitCode;
    return 0;
}

std::string failure_kind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& e) {
        return e.kind();
    } catch (const MethodError&) {
        return "MethodError";
    } catch (const std::system_error&) {
        return "OsError";
    } catch (const platform::NoTerminal&) {
        return "NoTerminal";
    } catch (const std::bad_alloc&) {
        return "MemoryError";
    } catch (...) {
        return "Error";
    }
}

int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const AgentHooks& hooks) {
    CLI::App app("Quorlen Agent command line", "quorlen-agent");
    app.require_subcommand(1, 1);
    Options options;

    auto* enroll_cmd = app.add_subcommand("enroll", "Pair this machine once; never prints the device token");
    enroll_cmd->add_option("--gateway", options.gateway, "Gateway origin")->required();
    enroll_cmd->add_flag("--api-token", options.api_token, "Use an account API token with enrollment scope");
    enroll_cmd->add_option("--name", options.name, "Device display name for account enrollment");
    enroll_cmd->add_option("--identity", options.identity, "Identity file to create")->required();
    enroll_cmd->add_option("--token-file", options.token_file,
                           "JSON file containing enrollment_token; otherwise prompt securely");

    auto* run_cmd = app.add_subcommand("run", "Connect until stopped; no service or autostart is installed");
    run_cmd->add_option("--identity", options.identity, "Identity file")->required();
    run_cmd->add_option("--env-file", options.env_file, "Configuration file (agent.env)");

    auto* report_cmd =
        app.add_subcommand("report-info", "Refresh capacity metadata without changing identity or display name");
    report_cmd->add_option("--identity", options.identity, "Identity file")->required();
    report_cmd->add_option("--workspace", options.workspace, "Folder whose disk is reported as the workspace");

    try {
        // CLI11 wants the arguments in reverse order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        const CLI::App* failing = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
        err << failing->help() << "quorlen-agent: error: " << e.what() << "\n";
        return kFailureExitCode;
    }

    // From here on nothing of this process logs anything, at any level.
    log::set_sink(nullptr);

    try {
        if (enroll_cmd->parsed()) return enroll_command(options, out);
        if (report_cmd->parsed()) return report_info_command(options, out);
        return run_command(options, out, hooks);
    } catch (const Interrupted&) {
        out << kInterruptLine << std::endl;
        return kInterruptExitCode;
    } catch (...) {
        out << "Agent failed (" << failure_kind(std::current_exception())
            << "); verify configuration, identity, and gateway availability." << std::endl;
        return kFailureExitCode;
    }
}

}  // namespace quorlen::agent
