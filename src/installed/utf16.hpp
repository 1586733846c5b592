// UTF-8 text as UTF-16 code units (surrogate pairs beyond the basic plane), for the two outputs
// that want them: \u escapes in printed JSON and the Task Scheduler's UTF-16 file. The input is
// expected to be valid UTF-8 (both callers write it themselves).
#pragma once

#include <string>
#include <string_view>

namespace quorlen::installed {

std::u16string to_utf16(std::string_view utf8);

}  // namespace quorlen::installed
