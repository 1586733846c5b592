// The helper templates; @NAME@ marks where a quoted value goes.
#pragma once

namespace quorlen::update::templates {

extern const char kLinuxHelper[];
extern const char kWindowsHelper[];

}  // namespace quorlen::update::templates
