#include "methods/skills/skill_catalog.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/paths.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace quorlen {
namespace fs = std::filesystem;

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

// A scalar value: surrounding quotes of one kind removed, with their escapes undone.
std::string unquote(std::string_view raw) {
    const std::string_view v = text::trim(raw);
    if (v.size() < 2 || v.front() != v.back() || (v.front() != '"' && v.front() != '\'')) return std::string(v);
    std::string inner(v.substr(1, v.size() - 2));
    if (v.front() == '"') {
        replace_all(inner, "\\\"", "\"");
        replace_all(inner, "\\\\", "\\");
    } else {
        replace_all(inner, "''", "'");
    }
    return std::string(text::trim(inner));
}

// "key: value" with a key of [A-Za-z][A-Za-z0-9_-]*; returns false for any other line.
bool split_key(std::string_view line, std::string& key, std::string_view& value) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (line.empty() || !letter(line.front())) return false;
    std::size_t i = 1;
    while (i < line.size() &&
           (letter(line[i]) || (line[i] >= '0' && line[i] <= '9') || line[i] == '_' || line[i] == '-')) {
        ++i;
    }
    if (i >= line.size() || line[i] != ':') return false;
    key.assign(line.substr(0, i));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    value = text::trim(line.substr(i + 1));
    return true;
}

bool indented_or_blank(std::string_view line) {
    return text::is_blank(line) || line.front() == ' ' || line.front() == '\t';
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// JSON strings must be valid UTF-8; file names on this system are arbitrary bytes.
boost::json::string json_path(const fs::path& p) { return boost::json::string(utf8::repaired(p.string())); }

struct Found {
    std::string folder_name;
    fs::path folder;
};

}  // namespace

SkillText parse_skill_text(std::string_view text) {
    SkillText out;
    const auto lines = text::split_lines(text);
    std::size_t close = 0;
    if (!lines.empty() && text::trim(lines[0]) == "---") {
        for (std::size_t i = 1; i < lines.size() && close == 0; ++i) {
            if (text::trim(lines[i]) == "---") close = i;
        }
    }
    if (close == 0) {
        out.body = std::string(text);
        return out;
    }
    std::map<std::string, std::string> meta;
    std::size_t i = 1;
    while (i < close) {
        std::string key;
        std::string_view value;
        if (!split_key(lines[i], key, value)) {
            ++i;
            continue;
        }
        ++i;
        if (value == ">" || value == "|") {
            std::vector<std::string_view> parts;
            for (; i < close && indented_or_blank(lines[i]); ++i) {
                const auto part = text::trim(lines[i]);
                if (!part.empty()) parts.push_back(part);
            }
            meta[key] = std::string(text::trim(join(parts, value == ">" ? " " : "\n")));
        } else {
            meta[key] = unquote(value);
        }
    }
    if (auto it = meta.find("name"); it != meta.end()) out.name = it->second;
    if (auto it = meta.find("description"); it != meta.end()) out.description = it->second;
    out.body =
        join(std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(close) + 1, lines.end()), "\n");
    return out;
}

std::string fallback_description(std::string_view body) {
    std::vector<std::string_view> paragraph;
    bool fenced = false;
    for (const auto raw : text::split_lines(body)) {
        const auto line = text::trim(raw);
        if (line.substr(0, 3) == "```") {
            if (!paragraph.empty()) break;
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        if (line.empty()) {
            if (!paragraph.empty()) break;
            continue;
        }
        if (line.front() == '#') continue;
        paragraph.push_back(line);
    }
    return std::string(text::trim(join(paragraph, " ")));
}

SkillCatalog::SkillCatalog(const fs::path& root, const std::vector<fs::path>& extra_roots) {
    std::set<std::string> seen;
    auto add = [&](const fs::path& given) {
        fs::path resolved = paths::resolve(given.string());
        if (seen.insert(text::casefold(resolved.string())).second) roots_.push_back(std::move(resolved));
    };
    add(root);
    for (const auto& extra : extra_roots) add(extra);
}

boost::json::object SkillCatalog::discover() const {
    boost::json::array roots;
    boost::json::array skills;
    boost::json::array errors;
    auto add_error = [&errors](const fs::path& where, const std::string& message) {
        errors.push_back(boost::json::object{{"path", json_path(where)}, {"error", utf8::repaired(message)}});
    };

    for (const fs::path& root : roots_) {
        std::error_code ec;
        const fs::file_status st = fs::status(root, ec);
        if (st.type() == fs::file_type::not_found) {
            roots.push_back(boost::json::object{{"path", json_path(root)}, {"status", "missing"}});
            continue;
        }
        // A status that cannot be read (for example a folder without search rights above the
        // root) is neither missing nor known to be a file: the listing below reports the error.
        if (!ec && !fs::is_directory(st)) {
            roots.push_back(boost::json::object{{"path", json_path(root)}, {"status", "not_directory"}});
            continue;
        }
        roots.push_back(boost::json::object{{"path", json_path(root)}, {"status", "ok"}});

        std::vector<Found> entries;
        ec.clear();
        fs::directory_iterator it(root, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            entries.push_back({it->path().filename().string(), it->path()});
        }
        if (ec) {
            add_error(root, OsError(ec, root.string()).what());
            continue;
        }
        std::vector<std::pair<std::string, Found>> keyed;
        keyed.reserve(entries.size());
        for (auto& e : entries) keyed.emplace_back(text::casefold(e.folder_name), std::move(e));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        for (const auto& [key, entry] : keyed) {
            std::error_code probe;
            if (!fs::is_directory(fs::status(entry.folder, probe))) continue;
            const fs::path skill_file = entry.folder / "SKILL.md";
            if (!fs::is_regular_file(fs::status(skill_file, probe))) continue;
            try {
                const std::string bytes = paths::read_file(skill_file);
                std::string_view content = bytes;
                if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
                text::require_utf8(content);
                const SkillText parsed = parse_skill_text(content);
                const std::string name =
                    parsed.name && !parsed.name->empty() ? *parsed.name : utf8::repaired(entry.folder_name);
                const std::string description = parsed.description && !parsed.description->empty()
                                                    ? *parsed.description
                                                    : fallback_description(parsed.body);
                skills.push_back(boost::json::object{
                    {"name", name},
                    {"description", description},
                    {"path", json_path(paths::resolve(skill_file.string()))},
                    {"root", json_path(root)},
                });
            } catch (const std::system_error& e) {
                add_error(skill_file, os_error_text(e));
            } catch (const std::exception& e) {
                // Decoding failures and anything else about one file must not stop discovery.
                add_error(skill_file, e.what());
            }
        }
    }
    return boost::json::object{
        {"roots", std::move(roots)}, {"skills", std::move(skills)}, {"errors", std::move(errors)}};
}

}  // namespace quorlen
