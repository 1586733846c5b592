// The bytes of a SKILL.md, read as discovery reads them: a file that is not UTF-8 is refused with
// DecodeError; otherwise the name, description and body taken from it are UTF-8 themselves (they
// go into the catalog's JSON), the body is never longer than the text, and a text that does not
// open with a front matter line is all body.
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "methods/skills/skill_catalog.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    try {
        quorlen::text::require_utf8(text);
    } catch (const quorlen::text::DecodeError&) {
        return 0;
    }
    const quorlen::SkillText parsed = quorlen::parse_skill_text(text);
    const std::string description = quorlen::fallback_description(parsed.body);
    for (const std::string* s : {&parsed.body, &description}) {
        if (!quorlen::utf8::is_valid(*s)) std::abort();
    }
    for (const auto* field : {&parsed.name, &parsed.description}) {
        if (*field && !quorlen::utf8::is_valid(**field)) std::abort();
    }
    if (parsed.body.size() > text.size()) std::abort();
    const auto lines = quorlen::text::split_lines(text);
    const bool opens = !lines.empty() && quorlen::text::trim(lines[0]) == "---";
    if (!opens && (parsed.name || parsed.description || parsed.body != text)) std::abort();
    return 0;
}
