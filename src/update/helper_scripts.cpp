#include "update/helper_scripts.hpp"

#include "base/errors.hpp"
#include "platform/paths.hpp"
#include "update/helper_templates.hpp"

#include <system_error>
#include <utility>
#include <vector>

namespace quorlen::update {
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

using Quote = std::string (*)(std::string_view);

std::string render(std::string_view text, const HelperValues& v, Quote quote) {
    const std::vector<std::pair<std::string_view, std::string>> values{
        {"@PARENT_PID@", std::to_string(v.parent_pid)},
        {"@INSTALLER@", quote(v.installer.string())},
        {"@ROOT@", quote(v.root.string())},
        {"@STATE_DIR@", quote(v.state.string())},
        {"@NEW_EXECUTABLE@", quote(v.new_executable.string())},
        {"@ROLLBACK@", quote(v.rollback.string())},
        {"@RESULT@", quote(v.result.string())},
        {"@VERSION@", quote(v.version)},
    };
    std::string out;
    out.reserve(text.size() + 1024);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t mark = text.find('@', at);
        if (mark == std::string_view::npos) break;
        out.append(text.substr(at, mark - at));
        bool replaced = false;
        for (const auto& [name, value] : values) {
            if (text.substr(mark, name.size()) == name) {
                out.append(value);
                at = mark + name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.push_back('@');
            at = mark + 1;
        }
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

}  // namespace

std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out.append("'\"'\"'");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string ps_quote(std::string_view text) {
    // PowerShell ends a single-quoted string at ' and also at U+2018..U+201B; each is doubled.
    static constexpr std::string_view kTypographic[] = {"\u2018", "\u2019", "\u201a", "\u201b"};
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            out.append("''");
            continue;
        }
        bool doubled = false;
        for (const std::string_view quote : kTypographic) {
            if (text.substr(i, quote.size()) == quote) {
                out.append(quote).append(quote);
                i += quote.size() - 1;
                doubled = true;
                break;
            }
        }
        if (!doubled) out.push_back(text[i]);
    }
    out.push_back('\'');
    return out;
}

fs::path installation_root(const fs::path& executable) {
    const fs::path app = executable.parent_path();
    if (app.filename() != "app" || !app.has_parent_path() || app.parent_path() == app) {
        throw OperationError("Automatic update requires the packaged installation layout");
    }
    const fs::path root = app.parent_path();
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(root, ec))) throw InvalidValue("Installation root must not be a symbolic link");
    return root;
}

HelperValues helper_values(const bj::object& plan, const fs::path& state, const fs::path& executable,
                           std::int64_t parent_pid, const fs::path& result_path, bool windows) {
    const fs::path root = installation_root(executable);
    HelperValues v;
    v.parent_pid = parent_pid;
    v.installer = paths::resolve(std::string(plan.at("artifact_path").get_string()));
    v.root = root;
    v.state = paths::resolve(state.string());
    v.new_executable = root / "app" / (windows ? "quorlen-agent.exe" : "quorlen-agent");
    v.rollback = root / "previous-update";
    v.result = result_path;
    v.version = std::string(plan.at("version").get_string());
    return v;
}

std::string render_linux_helper(const HelperValues& values) {
    return render(templates::kLinuxHelper, values, &sh_quote);
}

std::string render_windows_helper(const HelperValues& values) {
    // Windows PowerShell reads a script without a byte-order mark in the ANSI code page, which
    // would garble every non-ASCII path; with the mark it reads UTF-8.
    return "\xEF\xBB\xBF" + render(templates::kWindowsHelper, values, &ps_quote);
}

}  // namespace quorlen::update
