#include "methods/skills/skills.hpp"

#include "base/offload.hpp"
#include "core/result.hpp"

#include <utility>

namespace quorlen::methods::skills {
namespace {

constexpr const char* kSummary =
    "Returns metadata for locally installed agent skills from configured skill roots. This method is "
    "read-only: it returns skill name, description, SKILL.md path and root metadata, and does not read "
    "SKILL.md contents, execute skill instructions or commands, modify files, control the desktop, access "
    "remote systems, or access the public internet. Input: no parameters. Side effects: none. Safe to retry.";

boost::asio::awaitable<Result> handle(std::shared_ptr<const SkillCatalog> catalog) {
    auto job = [catalog] { return catalog->discover(); };
    boost::json::object found = co_await offload(std::move(job));
    co_return text_result(found);
}

}  // namespace

const record::Record& command_record() {
    static const record::Record r = record::Record("Command");
    return r;
}

void register_method(MethodRegistry& registry, std::shared_ptr<const SkillCatalog> catalog) {
    registry.add(
        "skills", kSummary, command_record(),
        [catalog = std::move(catalog)](boost::json::object) { return handle(catalog); }, read_only_hints());
}

}  // namespace quorlen::methods::skills
