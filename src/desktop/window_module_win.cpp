// Windows: this build carries no web-view toolkit, so `ui` opens the system browser instead.
#include "desktop/window.hpp"

namespace quorlen::desktop {

std::unique_ptr<WindowToolkit> load_window_toolkit() { return nullptr; }

}  // namespace quorlen::desktop
