// The KEY=VALUE environment-file reader behind agent.env. It follows the common conventions:
// comments and blank lines, an optional `export ` prefix, unquoted values trimmed with ` #`
// starting a comment, single-quoted values where only \\ and \' are escapes, double-quoted values
// with the usual backslash escapes; quoted values may span lines. No interpolation, and the
// process environment is never touched.
#include "core/config.hpp"

#include "base/json.hpp"
#include "platform/paths.hpp"

#include <string_view>

namespace quorlen {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_end(char c) { return c == '\n' || c == '\r'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (blank(s.front()) || line_end(s.front()))) s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || line_end(s.back()))) s.remove_suffix(1);
    return s;
}

char double_quoted_escape(char c) {
    switch (c) {
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'v': return '\v';
        case '\\':
        case '"':
        case '\'': return c;
        default: return 0;
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    EnvMap parse() {
        EnvMap entries;
        while (i_ < s_.size()) {
            const std::size_t line_start = i_;
            skip_blanks();
            if (at_line_end() || peek() == '#') {
                skip_line();
                continue;
            }
            if (s_.compare(i_, 6, "export") == 0 && i_ + 6 < s_.size() && blank(s_[i_ + 6])) {
                i_ += 6;
                skip_blanks();
            }
            const std::size_t eq = s_.find('=', i_);
            const std::size_t eol = s_.find_first_of("\r\n", i_);
            if (eq == std::string_view::npos || (eol != std::string_view::npos && eq > eol)) {
                skip_line();  // a key without a value is ignored
                continue;
            }
            const std::string key(trim_blanks(s_.substr(i_, eq - i_)));
            i_ = eq + 1;
            skip_blanks();
            std::optional<std::string> value = read_value();
            if (!value || key.empty()) {
                // Unterminated quote or stray text after it: drop this one line, keep the rest.
                i_ = line_start;
                skip_line();
                continue;
            }
            entries[key] = std::move(*value);
        }
        return entries;
    }

private:
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool at_line_end() const { return i_ >= s_.size() || line_end(s_[i_]); }
    void skip_blanks() {
        while (i_ < s_.size() && blank(s_[i_])) ++i_;
    }
    void skip_line() {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        if (i_ < s_.size()) ++i_;
    }

    std::optional<std::string> read_value() {
        const char q = peek();
        if (q != '\'' && q != '"') return unquoted();
        std::string value;
        for (++i_; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            if (c == q) {
                ++i_;
                return rest_of_line_is_empty() ? std::optional<std::string>(std::move(value)) : std::nullopt;
            }
            if (c == '\\' && i_ + 1 < s_.size()) {
                const char next = s_[i_ + 1];
                const char decoded =
                    q == '\'' ? ((next == '\\' || next == '\'') ? next : 0) : double_quoted_escape(next);
                if (decoded != 0) {
                    value.push_back(decoded);
                    ++i_;
                    continue;
                }
            }
            value.push_back(c);
        }
        return std::nullopt;
    }

    // After a closing quote only blanks and a comment may follow.
    bool rest_of_line_is_empty() {
        skip_blanks();
        if (peek() == '#' || at_line_end()) {
            skip_line();
            return true;
        }
        return false;
    }

    std::string unquoted() {
        const std::size_t start = i_;
        while (!at_line_end()) ++i_;
        std::string_view raw = s_.substr(start, i_ - start);
        for (std::size_t k = 1; k < raw.size(); ++k) {
            if (raw[k] == '#' && blank(raw[k - 1])) {
                raw = raw.substr(0, k);
                break;
            }
        }
        skip_line();
        return std::string(trim_blanks(raw));
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

EnvMap parse_env_text(std::string_view text) { return Parser(json::strip_bom(text)).parse(); }

EnvMap read_env_file(const std::filesystem::path& file) { return parse_env_text(paths::read_file(file)); }

}  // namespace quorlen
