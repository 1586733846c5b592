#include "installed/entry.hpp"

#include "base/text.hpp"
#include "core/config.hpp"
#include "installed/bundle.hpp"
#include "installed/enrollment.hpp"
#include "installed/failures.hpp"
#include "installed/install.hpp"
#include "installed/json_output.hpp"
#include "installed/local_control.hpp"
#include "installed/mcp_action.hpp"
#include "installed/run_action.hpp"
#include "installed/self_test.hpp"
#include "installed/setup_action.hpp"
#include "installed/state_dir.hpp"
#include "installed/update_handoff.hpp"
#include "platform/console_input.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/self_process.hpp"
#include "platform/terminal.hpp"

#include <CLI/CLI.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <iostream>
#include <optional>

namespace quorlen::installed {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr int kFailure = 2;
constexpr int kInterrupt = 130;

// What the command line asked for; each action reads the members it has options for.
struct Options {
    std::string state_dir;
    std::string gateway;
    std::string name;
    std::string mode;
    std::string prefix;
    std::string env_file;
    bool no_start = false;
    bool prepare_only = false;
    bool pause = false;
    bool json = false;
    bool browser = false;
    bool token = false;
    bool token_stdin = false;
    bool no_setup = false;
};

// Options shared by several actions, each declared once here.
struct Declared {
    CLI::Option* state_dir = nullptr;
    CLI::Option* gateway = nullptr;
    CLI::Option* name = nullptr;
};

class CommandLine {
public:
    CommandLine() : app_("Quorlen Agent: lets your authenticated AI clients use this computer", "quorlen-agent") {
        app_.set_version_flag("--version", std::string(kPackageVersion));
        app_.require_subcommand(0, 1);

        add("self-test", "Offline verification of the actual packaged runtime");

        auto* setup = add("setup", "Legacy console setup; the desktop UI is preferred");
        state_option(setup);
        gateway_option(setup);
        name_option(setup);
        setup->add_flag("--no-start", options.no_start, "Do not offer to enable autostart and start the Agent");
        setup->add_flag("--prepare-only", options.prepare_only, "Create defaults only; no credentials or service");
        setup->add_flag("--pause", options.pause, "Keep the setup terminal open until acknowledged");

        state_option(add("run", "Run the Agent in the foreground for this user"));
        for (const char* action : {"start", "stop", "restart", "prepare-uninstall"}) state_option(add(action, ""));

        auto* status = add("status", "Show local service, autostart and Gateway status");
        state_option(status);
        status->add_flag("--json", options.json, "Print the status as one line of JSON");

        auto* ui = add("ui", "Open the shared web UI in a thin native web-view window");
        state_option(ui);
        gateway_option(ui);
        name_option(ui);
        ui->add_flag("--browser", options.browser, "Use the system browser instead of the native web-view window");

        auto* login = add("login", "Enroll this computer without requiring the desktop UI");
        state_option(login);
        gateway_option(login);
        name_option(login);
        auto* browser = login->add_flag("--browser", options.browser, "Use account OAuth in the system browser");
        auto* token = login->add_flag("--token", options.token, "Prompt securely for an enroll-scoped API Token");
        auto* token_stdin =
            login->add_flag("--token-stdin", options.token_stdin, "Read an enroll-scoped API Token from stdin");
        browser->excludes(token)->excludes(token_stdin);
        token->excludes(token_stdin);

        auto* logout = add("logout", "Remove only the desktop account authorization; keep device identity");
        state_option(logout);
        gateway_option(logout);

        auto* autostart = add("autostart", "Manage per-user automatic startup");
        autostart->add_option("mode", options.mode, "enable, disable or status")
            ->required()
            ->check(CLI::IsMember({"enable", "disable", "status"}));
        state_option(autostart);

        auto* doctor = add("doctor", "Report local configuration without exposing credentials");
        state_option(doctor);
        gateway_option(doctor);

        auto* install = add("install", "Install an extracted Linux bundle for the current user");
        install
            ->add_option("--prefix", options.prefix, "Installation folder (default: <home>/.local/share/quorlen-agent)")
            ->type_name("PATH");
        install->add_flag("--no-setup", options.no_setup, "Do not run setup after installing");

        auto* update = add("update", "Check, stage or apply a verified Client update");
        options.mode = "check";
        update->add_option("mode", options.mode, "check, download, apply or status (default: check)")
            ->check(CLI::IsMember({"check", "download", "apply", "status"}));
        state_option(update);
        gateway_option(update);

        auto* mcp = add("mcp", "Serve the method core to one local MCP client over standard input and output");
        declared_.env_file =
            mcp->add_option(
                   "--env-file", options.env_file,
                   "QUORLEN_MCP_* settings beneath the process environment (default: the state directory's agent.env)")
                ->type_name("PATH");
        state_option(mcp);
    }

    // Parses; a usage answer (help, version, usage error) is returned as the exit code.
    std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
        try {
            std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 wants them reversed
            app_.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            out << help_of_parsed();
            return 0;
        } catch (const CLI::CallForAllHelp&) {
            out << app_.help("", CLI::AppFormatMode::All);
            return 0;
        } catch (const CLI::CallForVersion&) {
            out << kPackageVersion << "\n";
            return 0;
        } catch (const CLI::ParseError& e) {
            err << help_of_parsed() << "quorlen-agent: error: " << e.what() << "\n";
            return kFailure;
        }
        return std::nullopt;
    }

    // The action given, or "" when none.
    std::string action() const {
        const auto parsed = app_.get_subcommands();
        return parsed.empty() ? std::string() : parsed.front()->get_name();
    }
    bool given(CLI::Option* option) const { return option != nullptr && option->count() > 0; }
    bool state_given() const { return state_given_; }
    bool gateway_given() const { return gateway_given_; }
    bool name_given() const { return name_given_; }
    bool env_file_given() const { return given(declared_.env_file); }

    Options options;

private:
    CLI::App* add(const char* name, const char* help) {
        auto* sub = app_.add_subcommand(name, help);
        actions_.push_back(sub);
        return sub;
    }
    void state_option(CLI::App* sub) {
        sub->add_option("--state-dir", options.state_dir, "State directory (default: the per-user state directory)")
            ->type_name("PATH")
            ->each([this](const std::string&) { state_given_ = true; });
    }
    void gateway_option(CLI::App* sub) {
        sub->add_option("--gateway", options.gateway, "Gateway origin (default: the installer's or built-in one)")
            ->type_name("ORIGIN")
            ->each([this](const std::string&) { gateway_given_ = true; });
    }
    void name_option(CLI::App* sub) {
        sub->add_option("--name", options.name, "Device name (default: this computer's host name)")
            ->type_name("NAME")
            ->each([this](const std::string&) { name_given_ = true; });
    }
    // The help of the action given, if any; its usage line names the program too.
    std::string help_of_parsed() const { return app_.help(); }

    CLI::App app_;
    std::vector<CLI::App*> actions_;
    struct {
        CLI::Option* env_file = nullptr;
    } declared_;
    bool state_given_ = false;
    bool gateway_given_ = false;
    bool name_given_ = false;
};

void print_status_lines(const bj::object& status, std::ostream& out) {
    const auto& identity = status.at("identity").as_object();
    const auto& machine = identity.at("machine_id");
    out << "Agent: " << (status.at("service").at("running").as_bool() ? "running" : "stopped") << "\n"
        << "Autostart: " << (status.at("autostart").at("configured").as_bool() ? "enabled" : "disabled") << "\n"
        << "Gateway: " << (status.at("network").at("reachable").as_bool() ? "reachable" : "offline") << "\n"
        << "Machine ID: " << (machine.is_string() ? std::string(machine.as_string()) : "not enrolled") << "\n";
}

bool web_ui_present() {
    const fs::path webui = resource_folder() / "webui";
    std::error_code ec;
    for (const char* file : {"index.html", "app.css.txt", "app.js.txt"}) {
        if (!fs::is_regular_file(webui / file, ec)) return false;
    }
    return true;
}

[[noreturn]] void not_built(const std::string& action) {
    throw OperationError("The " + action + " action is not available in this build");
}

// Installs, then hands over to the installed program's own first-run dialogue.
int install_action(const Options& o, std::ostream& out) {
    const std::string prefix = o.prefix.empty() ? default_install_prefix().string() : o.prefix;
    const fs::path executable = install_files(prefix, out);
    out << "Installed executable: " << executable.string() << "\n";
    if (o.no_setup) return 0;
    out.flush();
    platform::AttachedCommand child;
    child.program = executable;
    const std::string_view platform = platform::platform_id();
    child.args = {platform == "win32" || platform == "darwin" ? "ui" : "setup"};
    child.env = clean_child_env();
    return platform::run_attached(child).return_code();
}

// The account API token of `login --token` (typed without echo) or `--token-stdin` (the first
// line of standard input, trimmed).
std::string login_token(const Options& o) {
    if (o.token) return prompt_token();
    try {
        const std::optional<std::string> line = platform::read_input_line();
        return line ? std::string(text::trim(*line)) : std::string();
    } catch (const platform::TerminalInterrupted&) {
        throw Interrupted();
    }
}

// Overwrites a token's bytes before its memory goes back to the allocator.
void wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

int desktop_action(const std::string& action, const CommandLine& line, const fs::path& state,
                   const std::string& gateway, const std::string& name, const DesktopActions& desktop,
                   std::ostream& out) {
    const Options& o = line.options;
    if (action == "ui") {
        if (!desktop.ui) not_built(action);
        return desktop.ui(state, gateway, name, o.browser);
    }
    if (action == "logout") {
        if (!desktop.logout) not_built(action);
        out << plain_ascii(desktop.logout(state, gateway)) << "\n";
        return 0;
    }
    if (!o.token && !o.token_stdin) {
        if (!desktop.browser_login) not_built(action);
        return desktop.browser_login(state, gateway, name);
    }
    if (!desktop.enroll_token) not_built(action);
    std::string token = login_token(o);
    if (token.empty()) throw InvalidValue("A Token is required");
    bj::object result;
    try {
        result = desktop.enroll_token(state, gateway, name, token);
    } catch (...) {
        wipe(token);
        throw;
    }
    wipe(token);
    out << plain_ascii(result) << "\n";
    return 0;
}

// One action inside the failure handler; returns its exit code.
int run_action(const std::string& action, const CommandLine& line, const DesktopActions& desktop, std::ostream& out) {
    const Options& o = line.options;
    if (action == "install") return install_action(o, out);

    const fs::path state =
        line.state_given() ? resolve_state_dir(o.state_dir) : resolve_state_dir(default_state_dir().string());
    const std::string gateway = line.gateway_given() ? agent::normalise_gateway(o.gateway) : default_gateway();
    const std::string name = line.name_given() ? o.name : host_name();

    if (action == "ui" || action == "login" || action == "logout") {
        prepare_state(state.string());
        return desktop_action(action, line, state, gateway, name, desktop, out);
    }
    if (action == "update") {
        out << plain_utf8(update_action(o.mode, state, gateway)) << "\n";
        return 0;
    }
    if (action == "status") {
        const bj::object status = local_status(state, gateway);
        if (o.json) {
            out << plain_utf8(status) << "\n";
        } else {
            print_status_lines(status, out);
        }
        return 0;
    }
    if (action == "doctor") {
        bj::object report{{"status", local_status(state, gateway)},
                          {"web_ui", web_ui_present()},
                          {"native_window", desktop.native_window ? desktop.native_window() : false},
                          {"platform", platform::platform_id()}};
        out << plain_utf8(report) << "\n";
        return 0;
    }
    if (action == "autostart") {
        const bj::object result = o.mode == "status"   ? autostart_status(state)
                                  : o.mode == "enable" ? enable_autostart(state)
                                                       : disable_autostart(state);
        out << plain_ascii(result) << "\n";
        return 0;
    }
    if (action == "start" || action == "stop" || action == "restart") {
        const bj::object result = action == "start"  ? start_agent(state)
                                  : action == "stop" ? stop_agent(state)
                                                     : restart_agent(state);
        out << plain_ascii(result) << "\n";
        return 0;
    }
    if (action == "prepare-uninstall") {
        stop_agent(state);
        out << plain_ascii(disable_autostart(state)) << "\n";
        return 0;
    }
    if (action == "setup") {
        return setup_dialogue(SetupOptions{state.string(), gateway, name, o.no_start, o.prepare_only}, out);
    }
    if (action == "run") return run_agent_action(state_paths(state));
    throw OperationError("Unknown action");
}

// Keeps a setup window open until the operator has read it; the exit code stays as it was.
void pause_for_operator(std::ostream& out) {
    if (!platform::stdin_is_terminal()) return;
    out << "Press Enter to close. ";
    out.flush();
    try {
        platform::read_input_line();
    } catch (...) {
        // End of input or an interrupt here changes nothing.
    }
}

}  // namespace

int app_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const DesktopActions& desktop) {
    CommandLine line;
    if (const auto usage = line.parse(args, out, err)) return *usage;
    const std::string action = line.action();
    if (action.empty()) return app_main({"ui"}, out, err, desktop);

    if (action == "self-test") {
        // Outside the failure handler: the first failing check is the message, and exit status 1
        // is what installers and update helpers read.
        try {
            const std::string result = plain_ascii(self_test());
            out << result << "\n";
            return 0;
        } catch (const std::exception& e) {
            err << e.what() << "\n";
            return 1;
        }
    }
    if (action == "mcp") {
        return serve_mcp(line.env_file_given() ? std::optional<fs::path>(line.options.env_file) : std::nullopt,
                         line.state_given() ? std::optional<std::string>(line.options.state_dir) : std::nullopt);
    }

    int code = 0;
    try {
        code = run_action(action, line, desktop, out);
    } catch (const Interrupted&) {
        out << "Operation cancelled. Existing device identity was retained.\n";
        code = kInterrupt;
    } catch (const platform::TerminalInterrupted&) {
        out << "Operation cancelled. Existing device identity was retained.\n";
        code = kInterrupt;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        out << "Agent operation failed (" << kind_name(failure) << "). Existing identity was not deleted.\n";
        if (shows_message(failure)) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                out << e.what() << "\n";
            }
        }
        code = kFailure;
    }
    out.flush();
    if (line.options.pause) pause_for_operator(out);
    return code;
}

}  // namespace quorlen::installed
