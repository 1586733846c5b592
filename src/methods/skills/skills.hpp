// The skills method: returns the skill catalog (roots, skills, errors) of the configured skill
// roots as pretty JSON text. Read-only; it never reads a skill's instructions.
//
// The catalog is shared with nobody else and only read; the handler runs its discovery on the
// worker pool. Only the composition includes this header.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"
#include "methods/skills/skill_catalog.hpp"

#include <memory>

namespace quorlen::methods::skills {

// The Command record: an empty object (any member is refused).
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<const SkillCatalog> catalog);

}  // namespace quorlen::methods::skills
