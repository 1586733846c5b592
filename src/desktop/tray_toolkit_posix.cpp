// Linux and macOS have no tray here: closing the window ends `ui`.
#include "desktop/tray.hpp"

namespace quorlen::desktop {

std::unique_ptr<TrayToolkit> system_tray_toolkit() { return nullptr; }

}  // namespace quorlen::desktop
