#include "installed/setup_action.hpp"

#include "base/text.hpp"
#include "core/config.hpp"
#include "installed/autostart.hpp"
#include "installed/bundle.hpp"
#include "installed/enrollment.hpp"
#include "installed/failures.hpp"
#include "installed/json_output.hpp"
#include "installed/state_dir.hpp"
#include "platform/console_input.hpp"
#include "platform/self_process.hpp"
#include "platform/terminal.hpp"

#include <boost/json.hpp>

namespace quorlen::installed {
namespace {

bool yes(std::string_view answer) {
    const std::string folded = text::casefold(text::trim(answer));
    return folded.empty() || folded == "y" || folded == "yes";
}

std::string read_answer(std::string_view question, std::ostream& out) {
    out << question;
    out.flush();
    std::optional<std::string> line;
    try {
        line = platform::read_input_line();
    } catch (const platform::TerminalInterrupted&) {
        throw Interrupted();
    }
    if (!line) throw EndOfInput("No answer: the input ended");
    return *line;
}

}  // namespace

int setup_dialogue(const SetupOptions& options, std::ostream& out) {
    platform::show_console_window();
    const StatePaths state = prepare_state(options.state);
    if (options.prepare_only) {
        out << plain_ascii(
                   boost::json::object{{"prepared", true}, {"enrolled", false}, {"state_dir", state.state.string()}})
            << "\n";
        return 0;
    }
    out << "Quorlen Agent " << kPackageVersion << "\n"
        << "This Agent allows your authenticated clients to use this computer and its files.\n";
    const agent::AgentConfig identity = ensure_identity(state, options.gateway, options.name, out);
    out << "Device identity ready: " << identity.machine_id() << "\n";
    if (!options.no_start) {
        if (yes(read_answer("Enable automatic startup for this user and start now? [Y/n] ", out))) {
            if (!running_packaged())
                throw OperationError("Use the exported executable to configure packaged autostart");
            service_action("enable", state.state, platform::self_executable());
            out << plain_ascii(service_action("start", state.state, std::nullopt)) << "\n"
                << "Background start requested. Confirm the device is online in the dashboard.\n";
            if (platform::platform_id() == "linux") {
                out << "Startup without an interactive login requires an administrator-approved lingering policy.\n";
            }
        } else {
            out << "Autostart not enabled. Run this executable with: run --state-dir \"" << state.state.string()
                << "\"\n";
        }
    }
    out << "Configuration and identity are retained separately at: " << state.state.string() << "\n";
    return 0;
}

}  // namespace quorlen::installed
