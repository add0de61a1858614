#pragma once
// The time service's moving parts, open to tests: the shared record, the
// channel, and the worker loop with its seams (clock, query, waiting).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "ntp/sntp.h"
#include "ntp/time_service.h"

namespace hr {

struct SharedNtpState {
    std::mutex mutex;
    NtpState state;
};

namespace ntp_service {

inline constexpr std::int64_t NS_PER_S = 1'000'000'000;
inline constexpr std::int64_t POLL_INTERVAL_NS = 64 * NS_PER_S;
inline constexpr std::int64_t FIRST_RETRY_NS = 8 * NS_PER_S;
inline constexpr std::int64_t MANUAL_POLL_SPACING_NS = 8 * NS_PER_S;
inline constexpr std::int64_t SLEW_LIMIT_NS = 500'000'000;
inline constexpr std::size_t HISTORY_SIZE = 8;
// A wait looks at the suspended time this often, so that a poll follows a
// resume at once; a growth above RESUME_GAP_NS is a sleep, not jitter.
inline constexpr std::int64_t RESUME_CHECK_NS = NS_PER_S;
inline constexpr std::int64_t RESUME_GAP_NS = NS_PER_S;

struct TimedOut {};
struct SenderGone {};
using Wake = std::variant<NtpMessage, TimedOut, SenderGone>;

// Unbounded FIFO between the one sender (the handle) and the worker.
class Channel {
public:
    // False when the receiver has gone.
    bool push(NtpMessage m);
    // The next message, or TimedOut once monotonic time reaches the deadline,
    // or SenderGone. `now` is the monotonic clock the deadline is measured on.
    Wake receive_until(std::int64_t deadline, const std::function<std::int64_t()>& now);
    void close_sender();
    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<NtpMessage> queue_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

// What the worker needs from the outside world.
struct WorkerSeams {
    std::function<std::int64_t()> monotonic_ns;
    NtpQuery query;
    // Waits for the next message until the monotonic deadline.
    std::function<Wake(std::int64_t deadline)> wait;
    // Drops what the query keeps about servers (NTS keys and cookies) when
    // the servers change; may be empty.
    std::function<void()> forget_keys;
    // The time the machine has spent suspended (platform::suspended_ns); may
    // be empty, and then a wait is not cut into checks.
    std::function<std::int64_t()> suspended_ns;
};

// Runs until the sender is gone.
void run_worker(std::string main, std::string backup, SharedNtpState& shared, const WorkerSeams& seams);

}  // namespace ntp_service

// The service with substitutes for the clock, the query and the thread start.
struct TimeServiceSeams {
    std::function<std::int64_t()> monotonic_ns;   // default: the platform clock
    std::function<std::int64_t()> suspended_ns;   // default: the platform's; with monotonic_ns
    NtpQuery query;                               // default: query_server
    std::function<void(std::function<void()>)> spawn;  // default: a detached std::thread
    std::function<void()> on_exit;                // called as the worker ends
    std::function<void()> forget_keys;            // on SetServers, in the worker
};
NtpHandle start_time_service(std::string main, std::string backup, TimeServiceSeams seams);

// corrected_now with the system clock it falls back on.
std::int64_t corrected_now(const ClockAnchor& anchor, std::int64_t now_mono_ns,
                           const std::function<std::int64_t()>& system_time_ns);

}  // namespace hr
