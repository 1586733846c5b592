#include "desktop/window.hpp"

namespace quorlen::desktop {

WindowSpec shell_window(const std::string& local_url) {
    return WindowSpec{"Quorlen Agent", 1120, 760, 780, 560, local_url};
}

}  // namespace quorlen::desktop
