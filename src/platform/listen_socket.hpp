// What a listening TCP socket needs from the operating system before it is bound.
//
// Address reuse differs between the systems, and loopback servers rely on the difference being
// handled here: a port that a live listener holds must refuse a second bind (an adapter finds a
// server that another process started by that refusal), while a port whose previous owner has gone
// away must be free again at once. POSIX `SO_REUSEADDR` gives exactly that (it never lets two
// listeners share a port; `SO_REUSEPORT`, which would, is never set). On Windows `SO_REUSEADDR`
// lets another socket take a port that is in use, so nothing of the kind is set there: the system
// already frees a port once its listener is closed.
#pragma once

#include <cstdint>

namespace quorlen::platform {

// Prepares an opened, not yet bound socket (its native handle) for listening: the address-reuse
// rule above, and not inherited by child processes. Throws OsError when the system refuses.
void prepare_listening_socket(std::uintptr_t native_socket);

}  // namespace quorlen::platform
