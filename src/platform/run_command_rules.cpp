#include "platform/run_command_rules.hpp"

#include "base/errors.hpp"

#include <algorithm>

namespace quorlen::platform::windows_rules {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return lower(a) == lower(b); });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

void append_argument(std::string& line, std::string_view arg) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += arg;
        return;
    }
    // Inside quotes, backslashes are literal unless a quote follows them: then each one is
    // doubled, and a quote of the argument gets one more backslash of its own.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');  // before the closing quote
    line += '"';
}

std::string command_line(const std::vector<std::string>& argv) {
    if (argv.empty()) throw InvalidArgument("a command needs a program");
    for (const auto& a : argv) {
        if (a.find('\0') != std::string::npos) throw InvalidArgument("a command argument holds a NUL character");
    }
    if (argv[0].empty() || argv[0].find('"') != std::string::npos) {
        throw InvalidArgument("the program name cannot be quoted on a Windows command line");
    }
    std::string line = '"' + argv[0] + '"';
    for (std::size_t i = 1; i < argv.size(); ++i) append_argument(line, argv[i]);
    return line;
}

bool is_batch_file(std::string_view program) {
    return ends_with_nocase(program, ".bat") || ends_with_nocase(program, ".cmd");
}

std::optional<std::string> batch_command_line(std::string_view cmd_exe, const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0].find_first_of("\"%") != std::string::npos ||
        cmd_exe.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_.,:=/\\+@").find(c) != std::string_view::npos;
    };
    std::string inner = '"' + argv[0] + '"';
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].empty() || !std::all_of(argv[i].begin(), argv[i].end(), plain)) return std::nullopt;
        inner += ' ' + argv[i];
    }
    // With /s, cmd.exe drops the outer pair of quotes and runs what is between them as written.
    return '"' + std::string(cmd_exe) + "\" /d /s /c \"" + inner + '"';
}

std::vector<std::string> executable_candidates(std::string_view name, std::string_view path, std::string_view pathext) {
    std::vector<std::string> candidates;
    if (name.empty()) return candidates;
    std::vector<std::string> extensions;
    for (const auto ext : split(pathext.empty() ? std::string_view(".COM;.EXE;.BAT;.CMD") : pathext, ';')) {
        if (!ext.empty()) extensions.emplace_back(ext);
    }
    const bool has_extension = std::any_of(extensions.begin(), extensions.end(),
                                           [&](const std::string& ext) { return ends_with_nocase(name, ext); });
    auto add = [&](const std::string& base) {
        if (has_extension) {
            candidates.push_back(base);
            return;
        }
        for (const auto& ext : extensions) candidates.push_back(base + ext);
    };
    if (name.find_first_of("/\\:") != std::string_view::npos) {
        add(std::string(name));
        return candidates;
    }
    for (auto dir : split(path, ';')) {
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        std::string base(dir);
        if (base.back() != '\\' && base.back() != '/') base += '\\';
        add(base + std::string(name));
    }
    return candidates;
}

}  // namespace quorlen::platform::windows_rules
