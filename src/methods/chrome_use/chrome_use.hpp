// The chrome_use method: the one method through which a client controls Chrome tabs of this
// computer through the paired extension. `status` and `launch` are answered by the adapter; every
// other action travels through the browser bridge to the extension. Results are rendered with
// their files on disk (result_rendering.hpp). Only the composition includes this.
#pragma once

#include "core/record.hpp"
#include "core/registry.hpp"
#include "methods/chrome_use/browser_adapter.hpp"

#include <memory>

namespace quorlen::methods::chrome_use {

// The command record ChromeUse with its field checks and the cross-field rules.
const record::Record& command_record();

void register_method(MethodRegistry& registry, std::shared_ptr<BrowserAdapter> adapter);

}  // namespace quorlen::methods::chrome_use
