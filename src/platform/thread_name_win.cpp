#include "platform/thread_name.hpp"
#include "platform/windows_text.hpp"

namespace quorlen::platform {

void name_this_thread(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on; looked up so older systems still start.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    auto describe =
        reinterpret_cast<Describe>(reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (describe != nullptr) describe(::GetCurrentThread(), windows_text::widen(name).c_str());
}

}  // namespace quorlen::platform
