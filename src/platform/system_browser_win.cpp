#include "platform/system_browser.hpp"

#include "platform/windows_text.hpp"

#include <shellapi.h>

namespace quorlen::platform {

bool open_in_system_browser(const std::string& url) {
    const std::wstring wide = windows_text::widen(url);
    // ShellExecuteW answers a value above 32 when the default handler accepted the page.
    const auto answer =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return answer > 32;
}

}  // namespace quorlen::platform
