#include "platform/listen_socket.hpp"

#include "base/errors.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <string>

namespace quorlen::platform {

void prepare_listening_socket(std::uintptr_t native_socket) {
    // No SO_REUSEADDR here: on Windows it would let this socket take a port that a live listener
    // holds. Only keep the socket from child processes.
    const auto handle = reinterpret_cast<HANDLE>(static_cast<SOCKET>(native_socket));
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0))
        throw OsError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

}  // namespace quorlen::platform
