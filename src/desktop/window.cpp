#include "desktop/window.hpp"

namespace quorlen::desktop {

WindowOptions shell_window(const std::string& local_url) {
    return WindowOptions{"Quorlen Agent", 1120, 760, 780, 560, local_url};
}

}  // namespace quorlen::desktop
