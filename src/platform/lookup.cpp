/*
 * Runs a resolver on a detached helper thread and waits for its answer no longer than a given
 * limit. The caller and the thread share one Pending block through a shared_ptr. The thread fills
 * in the addresses and sets done under the block's mutex, then either wakes the caller or, if the
 * caller has already given up, lowers g_left_running. The caller sets abandoned and raises that
 * count while still holding the same mutex, so the thread's decrement always comes after the
 * increment.
 */
#include "platform/lookup.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace hr::platform {

namespace {

// What the caller and the helper thread share; owned by both, so whichever
// leaves last frees it.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    std::vector<SocketAddress> addresses;
};

// Counts lookups given up whose threads have not yet finished; it is checked against
// MAX_LOOKUPS_LEFT_RUNNING before a new thread starts.
std::atomic<int> g_left_running{0};

}  // namespace

int lookups_left_running() { return g_left_running.load(); }

LookupResult resolve_host_within(const std::string& host, std::uint16_t port, std::chrono::nanoseconds limit) {
    return resolve_host_within(host, port, limit, [](const std::string& h, std::uint16_t p) { return resolve_host(h, p); });
}

LookupResult resolve_host_within(const std::string& host, std::uint16_t port, std::chrono::nanoseconds limit,
                                 Resolver resolver) {
    LookupResult out;
    // No thread is started here, so nothing is added to the count.
    if (limit.count() <= 0 || g_left_running.load() >= MAX_LOOKUPS_LEFT_RUNNING) {
        out.timed_out = true;
        return out;
    }
    auto pending = std::make_shared<Pending>();
    try {
        // The thread owns copies of everything it reads.
        std::thread([pending, resolver = std::move(resolver), host, port] {
            set_current_thread_name("lookup");
            std::vector<SocketAddress> found = resolver(host, port);
            std::lock_guard lock(pending->mutex);
            pending->addresses = std::move(found);
            pending->done = true;
            if (pending->abandoned)
                g_left_running.fetch_sub(1);
            else
                pending->done_cv.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        out.timed_out = true;  // no thread to be had: as if no answer came
        return out;
    }

    std::unique_lock lock(pending->mutex);
    // The predicate guards against spurious wake-ups; false means done was still unset when the
    // limit ran out.
    if (!pending->done_cv.wait_for(lock, limit, [&] { return pending->done; })) {
        // The lock is still held, so the thread cannot read abandoned until both the flag and the
        // count are set.
        pending->abandoned = true;
        g_left_running.fetch_add(1);
        out.timed_out = true;
        return out;
    }
    out.addresses = std::move(pending->addresses);
    return out;
}

}  // namespace hr::platform
