#include "platform/thread_name.hpp"

#include <pthread.h>

namespace quorlen::platform {

void name_this_thread(const std::string& name) {
    // Linux takes at most 15 bytes and a terminator.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace quorlen::platform
