#pragma once
// The time service: a worker thread "ntp" that polls the servers and publishes
// NtpState; the interface computes the corrected time from its anchor.
// Monotonic time points are int64 nanoseconds of platform::monotonic_ns(),
// which counts the time the machine is suspended.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hr {

enum class SyncState : std::uint8_t { NoSync = 0, Locked = 1, Holdover = 2 };

struct ClockAnchor {
    std::optional<std::int64_t> anchor_at;  // monotonic ns
    std::int64_t anchor_time_ns = 0;
    std::int64_t slew_ns = 0;
};

// One poll cycle as it ended: a sample, or the error text of the cycle.
struct PollOutcome {
    std::int64_t at = 0;     // monotonic ns
    std::string server;      // the text that answered, or the main text when none did
    bool on_backup = false;  // the backup answered
    bool ok = false;
    std::int64_t offset_ns = 0;
    std::int64_t delay_ns = 0;
    std::uint8_t stratum = 0;
    std::string reference;
    std::string error;  // when not ok
};

// The outcomes since the servers were last set, oldest first.
using PollHistory = std::vector<PollOutcome>;
inline constexpr std::size_t POLL_HISTORY_SIZE = 64;

// What the history says about the samples it holds.
struct PollStats {
    int ok = 0;
    int failed = 0;
    std::int64_t offset_min_ns = 0;
    std::int64_t offset_max_ns = 0;
    std::int64_t delay_min_ns = 0;
    std::int64_t delay_max_ns = 0;
    // RMS of the differences between successive offsets, as NTP's jitter;
    // 0 with fewer than two samples.
    double jitter_ns = 0.0;
    std::string last_error;  // of the newest failure, empty when none failed
};
PollStats poll_stats(const PollHistory& history);

struct NtpState {
    std::string main_server;
    std::string active_server;
    std::string reference;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> last_sync;  // monotonic ns
    ClockAnchor anchor;
    std::int64_t offset_ns = 0;
    std::int64_t delay_ns = 0;
    bool on_backup = false;
    // Set while the samples in use come from a plain backup because the
    // nts:// main server failed: that failure's text. Anyone on the path who
    // blocks NTS could steer the clock through such a backup.
    std::optional<std::string> nts_failure;
    SyncState status = SyncState::NoSync;
    std::uint8_t stratum = 0;
    // The worker replaces the history whole and never changes a published
    // one, so a snapshot shares it instead of copying 64 outcomes a frame.
    std::shared_ptr<const PollHistory> history;  // null: nothing polled yet
    std::optional<std::int64_t> next_poll_at;     // monotonic ns
};

struct SetServers {
    std::string main;
    std::string backup;
};
struct PollNow {};
using NtpMessage = std::variant<SetServers, PollNow>;

class NtpChannelSender;  // defined by the implementation
struct SharedNtpState;   // NtpState behind its mutex

// Held by the application; dropping it closes the channel and ends the worker.
class NtpHandle {
public:
    NtpHandle(std::shared_ptr<NtpChannelSender> tx, std::shared_ptr<SharedNtpState> state);
    ~NtpHandle();
    NtpHandle(NtpHandle&&) noexcept;
    NtpHandle& operator=(NtpHandle&&) noexcept;

    // Non-blocking; ignored when the worker has ended.
    void send(NtpMessage m) const;
    const std::shared_ptr<SharedNtpState>& state() const { return state_; }

private:
    std::shared_ptr<NtpChannelSender> tx_;
    std::shared_ptr<SharedNtpState> state_;
};

// Starts the detached worker with the real clocks and query_server.
NtpHandle start_time_service(std::string main, std::string backup);

NtpState snapshot(const NtpHandle& h);

// The corrected instant (ns since 1970) at monotonic time now; the system clock
// when no anchor is set.
std::int64_t corrected_now(const ClockAnchor& anchor, std::int64_t now_mono_ns);

}  // namespace hr
