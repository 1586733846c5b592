// Parsers of probe outputs for the device information snapshot.
#include "agent/device_info.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quorlen::agent::device_parse {
namespace bj = boost::json;

namespace {

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// One CSV row, spaces after each delimiter skipped, double quotes honoured.
std::vector<std::string> csv_row(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool field_start = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (field_start && c == ' ') {
            continue;
        } else if (field_start && c == '"') {
            quoted = true;
            field_start = false;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            field_start = true;
        } else {
            field += c;
            field_start = false;
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

std::optional<std::int64_t> mib_to_bytes(std::string_view field) {
    const std::string s(trim_view(field));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double mib = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(mib) || mib < 0) return std::nullopt;
    const double bytes = mib * 1048576.0;
    if (bytes >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

}  // namespace

std::string text(std::string_view raw, std::size_t limit) { return utf8::repaired_head(raw, limit); }

bj::array nvidia_smi_items(std::string_view output) {
    bj::array items;
    for (auto line : lines(output)) {
        if (trim_view(line).empty()) continue;
        auto fields = csv_row(line);
        if (fields.size() != 3) continue;
        bj::object item;
        item["vendor"] = "NVIDIA";
        item["name"] = text(trim_view(fields[0]));
        if (auto bytes = mib_to_bytes(fields[1])) {
            item["vram_bytes"] = *bytes;
        } else {
            item["vram_bytes"] = nullptr;
        }
        item["driver_version"] = text(trim_view(fields[2]));
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::vector<std::string>> shell_split(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const auto close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(line.substr(i + 1, close - i - 1));
            i = close;
            in_word = true;
        } else if (c == '"') {
            ++i;
            for (;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("\\\"$`\n").find(line[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                word += line[i];
            }
            in_word = true;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            word += line[++i];
            in_word = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> lspci_names(std::string_view output) {
    std::vector<std::string> names;
    for (auto line : lines(output)) {
        if (line.find("VGA compatible controller") == std::string_view::npos &&
            line.find("3D controller") == std::string_view::npos &&
            line.find("Display controller") == std::string_view::npos) {
            continue;
        }
        auto fields = shell_split(line);
        if (!fields || fields->size() < 4) continue;
        names.push_back(text((*fields)[2] + " " + (*fields)[3]));
    }
    return names;
}

std::vector<std::string> cim_names(std::string_view output) {
    std::vector<std::string> names;
    const auto trimmed = trim_view(output);
    if (trimmed.empty()) return names;
    bj::value parsed;
    try {
        parsed = json::parse(trimmed);
    } catch (const std::exception&) {
        return names;
    }
    if (parsed.is_string()) {
        names.push_back(text(parsed.get_string()));
    } else if (parsed.is_array()) {
        for (const auto& v : parsed.get_array()) {
            if (v.is_string()) names.push_back(text(v.get_string()));
        }
    }
    return names;
}

std::optional<std::optional<std::string>> cpuinfo_model(std::string_view cpuinfo) {
    for (auto line : lines(cpuinfo)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key(trim_view(line.substr(0, colon)));
        for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (key != "model name" && key != "hardware") continue;
        const auto value = trim_view(line.substr(colon + 1));
        if (value.empty()) return std::optional<std::string>();
        return std::optional<std::string>(text(value));
    }
    return std::nullopt;
}

std::optional<std::string> os_release_pretty_name(std::string_view os_release) {
    // A later assignment wins, as when the file is sourced by a shell.
    std::optional<std::string> pretty;
    for (auto line : lines(os_release)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string_view value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size() &&
                std::string_view("\\$\"'`").find(value[i + 1]) != std::string_view::npos) {
                ++i;
            }
            out += value[i];
        }
        pretty = std::move(out);
    }
    return pretty;
}

}  // namespace quorlen::agent::device_parse
