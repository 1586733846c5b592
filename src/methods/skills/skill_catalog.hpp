// The skill catalog: finds the skills (folders holding a SKILL.md) under the configured skill
// roots and reports each one's name, description, file and root, the state of every root and the
// errors met on the way. It never runs or interprets a skill.
//
// A catalog holds only its root list, fixed at construction; `discover` reads the file system
// afresh on every call, never fails as a whole and may run on any thread (it blocks on the file
// system, so the skills method runs it on the worker pool).
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen {

// What one SKILL.md says about itself (front matter keys lower-cased, values unquoted).
struct SkillText {
    std::optional<std::string> name;         // front-matter `name`, when present
    std::optional<std::string> description;  // front-matter `description`, when present
    std::string body;                        // the text after the front matter (or all of it)
};

// Splits decoded SKILL.md text into front matter and body; pure.
SkillText parse_skill_text(std::string_view text);

// The first plain paragraph of a body (headings and fenced blocks skipped), lines joined with one
// blank; may be empty. Pure.
std::string fallback_description(std::string_view body);

class SkillCatalog {
public:
    // Each root is ~-expanded, made absolute and resolved; a root whose resolved path equals an
    // earlier one under full case folding is dropped (the first wins, the rest keep their order).
    explicit SkillCatalog(const std::filesystem::path& root,
                          const std::vector<std::filesystem::path>& extra_roots = {});

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    // {"roots": [{path, status}], "skills": [{name, description, path, root}],
    //  "errors": [{path, error}]} in this key order.
    boost::json::object discover() const;

private:
    std::vector<std::filesystem::path> roots_;
};

}  // namespace quorlen
