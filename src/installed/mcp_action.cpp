#include "installed/mcp_action.hpp"

#include "base/log.hpp"
#include "base/run_loop.hpp"
#include "core/config.hpp"
#include "core/tool_server.hpp"
#include "installed/state_dir.hpp"
#include "methods/composition.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stdio.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>

namespace quorlen::installed {
namespace {

// One line, whatever the message holds.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

int serve_mcp(const std::optional<std::filesystem::path>& given_env_file, const std::optional<std::string>& state_dir) {
    // Audit records and every other log line would have nowhere to go but the protocol stream.
    quorlen::log::set_sink({});
    std::unique_ptr<MethodRegistry> registry;
    std::unique_ptr<mcp::Server> server;
    try {
        std::optional<std::filesystem::path> env_file = given_env_file;
        if (!env_file) {
            const std::filesystem::path state = state_dir ? resolve_state_dir(*state_dir) : default_state_dir();
            env_file = prepare_state(state.string()).env_file;
        }
        // The composition of the in-process runtime, served over stdio instead of an in-memory client.
        const Config config = load_config(std::nullopt, env_file);
        registry = create_registry(config, {nullptr, nullptr, agent_restart_adapter()});
        server = create_server(*registry, runtime_server_options(config, env_file));
    } catch (const std::exception& e) {
        std::cerr << "quorlen-agent mcp: " << one_line(e.what()) << "\n";
        return 1;
    }

    int status = 0;
    bool all_finished = true;
    {
        boost::asio::io_context loop;
        boost::asio::cancellation_signal stop_serving;
        boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
        bool interrupted = false;
        std::function<void(const boost::system::error_code&, int)> on_signal = [&](const boost::system::error_code& ec,
                                                                                   int number) {
            if (ec) return;
            if (interrupted) {
                // The second interrupt: whoever sent it does not want to wait any longer.
                std::fflush(nullptr);
                std::_Exit(status);
            }
            interrupted = true;
            status = 128 + number;
            stop_serving.emit(boost::asio::cancellation_type::terminal);
            signals.async_wait(on_signal);
        };
        signals.async_wait(on_signal);

        auto done = [&](std::exception_ptr error, bool finished) {
            all_finished = finished;
            // Running commands and their readers would keep the loop going: serving is over.
            loop.stop();
            if (!error) return;
            all_finished = false;
            status = 1;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::cerr << "quorlen-agent mcp: " << one_line(e.what()) << "\n";
            } catch (...) {
                std::cerr << "quorlen-agent mcp: serving stopped\n";
            }
        };
        boost::asio::co_spawn(loop, mcp::serve_stdio(*server, 0, 1),
                              boost::asio::bind_cancellation_slot(stop_serving.slot(), done));
        // The client waits for each answer: a few microseconds of polling between a request's
        // steps beat putting the thread to sleep and waking it again.
        run_lingering(loop, std::chrono::microseconds(50));

        // The methods' adapters go before the loop: the shell adapter stops every command tree
        // still running when it is destroyed, and no coroutine resumes once the loop has stopped.
        server.reset();
        registry.reset();
        if (!all_finished) {
            // A request is still suspended on work that would resume it on this loop (a blocking
            // call on a worker thread): neither the loop nor the worker pool can be torn down
            // safely, and joining that worker could take for ever.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}

}  // namespace quorlen::installed
