/*
 * Names the calling thread and reads its name back through pthreads.
 */
#include <pthread.h>

#include "platform/thread.h"

namespace hr::platform {

void set_current_thread_name(std::string_view name) {
    // Linux refuses names over 15 bytes, so the rest is cut off.
    std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

std::string current_thread_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace hr::platform
