#pragma once
// The time service: a worker thread "ntp" that polls the servers and publishes
// NtpState; the interface computes the corrected time from its anchor.
// Monotonic time points are int64 nanoseconds of platform::monotonic_ns().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace hr {

enum class SyncState : std::uint8_t { NoSync = 0, Locked = 1, Holdover = 2 };

struct ClockAnchor {
    std::optional<std::int64_t> anchor_at;  // monotonic ns
    std::int64_t anchor_time_ns = 0;
    std::int64_t slew_ns = 0;
};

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
    SyncState status = SyncState::NoSync;
    std::uint8_t stratum = 0;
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
