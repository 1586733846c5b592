#include "installed/service_definitions.hpp"

#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "platform/crypto.hpp"
#include "platform/run_command_rules.hpp"

#include <regex>

namespace quorlen::installed {
namespace {

bool absolute_for(std::string_view path, std::string_view platform) {
    if (platform != "win32") return !path.empty() && path.front() == '/';
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    const bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || share;
}

std::string xml_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

// A path inside ExecStart: double quotes, with systemd's specifier and variable escapes.
std::string unit_quoted(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '%') out += "%%";
        else if (c == '$') out += "$$";
        else out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

std::string service_id(std::string_view resolved_state, std::string_view platform) {
    std::string key(resolved_state);
    if (platform == "win32") {
        for (char& c : key) {
            if (c == '/') c = '\\';
            else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return "QuorlenAgent-" + crypto::sha256_hex(key).substr(0, 16);
}

std::string checked_path(std::string_view path, std::string_view platform) {
    bool control = false;
    for (const char c : path) control = control || static_cast<unsigned char>(c) < 32;
    if (control || !absolute_for(path, platform)) {
        throw InvalidValue("Service paths must be absolute and contain no control characters");
    }
    return std::string(path);
}

std::string systemd_unit(std::string_view executable, std::string_view state) {
    const std::string exe = checked_path(executable, "linux");
    const std::string dir = checked_path(state, "linux");
    return "[Unit]\n"
           "Description=Quorlen Agent (packaged, per-user)\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           unit_quoted(exe) + " run --state-dir " + unit_quoted(dir) +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=5\n"
           "RestartPreventExitStatus=2 130\n"
           "UMask=0077\n"
           "LimitCORE=0\n"
           "StandardOutput=null\n"
           "StandardError=null\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

std::string windows_task(std::string_view executable, std::string_view state, std::string_view sid) {
    static const std::regex kSid("S-1-[0-9]+(?:-[0-9]+)+");
    if (!std::regex_match(sid.begin(), sid.end(), kSid)) throw InvalidValue("A Windows user SID is required");
    const std::string exe = checked_path(executable, "win32");
    const std::string dir = checked_path(state, "win32");
    std::string arguments;
    for (const std::string_view arg :
         {std::string_view("run"), std::string_view("--state-dir"), std::string_view(dir)}) {
        platform::windows_rules::append_argument(arguments, arg);
    }
    const std::string user = xml_text(sid);
    return "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\" version=\"1.4\">"
           "<RegistrationInfo><Description>Quorlen Agent packaged installation; per-user only.</Description>"
           "</RegistrationInfo>"
           "<Triggers><LogonTrigger><Enabled>true</Enabled><UserId>" +
           user +
           "</UserId><Delay>PT10S</Delay>"
           "</LogonTrigger></Triggers>"
           "<Principals><Principal id=\"Owner\"><UserId>" +
           user +
           "</UserId><LogonType>InteractiveToken</LogonType>"
           "<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>"
           "<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><StartWhenAvailable>true</StartWhenAvailable>"
           "<AllowStartOnDemand>true</AllowStartOnDemand><Enabled>true</Enabled><Hidden>false</Hidden>"
           "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"
           "<RestartOnFailure><Interval>PT1M</Interval><Count>3</Count></RestartOnFailure></Settings>"
           "<Actions Context=\"Owner\"><Exec><Command>" +
           xml_text(exe) + "</Command><Arguments>" + xml_text(arguments) + "</Arguments><WorkingDirectory>" +
           xml_text(dir) + "</WorkingDirectory></Exec></Actions></Task>";
}

std::string task_file_bytes(std::string_view document) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + std::string(document);
    std::string out;
    for (const char16_t unit : u'\uFEFF' + utf8::to_utf16(text)) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

std::string launch_agent_label(std::string_view id) { return "com.zembrio." + std::string(id); }

std::string launch_agent(std::string_view executable, std::string_view state) {
    const std::string exe = checked_path(executable, "darwin");
    const std::string dir = checked_path(state, "darwin");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "\t<key>KeepAlive</key>\n"
           "\t<dict>\n"
           "\t\t<key>SuccessfulExit</key>\n"
           "\t\t<false/>\n"
           "\t</dict>\n"
           "\t<key>Label</key>\n"
           "\t<string>" +
           xml_text(launch_agent_label(service_id(dir, "darwin"))) +
           "</string>\n"
           "\t<key>ProgramArguments</key>\n"
           "\t<array>\n"
           "\t\t<string>" +
           xml_text(exe) +
           "</string>\n"
           "\t\t<string>run</string>\n"
           "\t\t<string>--state-dir</string>\n"
           "\t\t<string>" +
           xml_text(dir) +
           "</string>\n"
           "\t</array>\n"
           "\t<key>RunAtLoad</key>\n"
           "\t<true/>\n"
           "\t<key>StandardErrorPath</key>\n"
           "\t<string>/dev/null</string>\n"
           "\t<key>StandardOutPath</key>\n"
           "\t<string>/dev/null</string>\n"
           "\t<key>ThrottleInterval</key>\n"
           "\t<integer>10</integer>\n"
           "</dict>\n"
           "</plist>\n";
}

}  // namespace quorlen::installed
