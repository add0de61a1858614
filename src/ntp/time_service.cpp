/*
 * Runs the background time service. start_time_service fills in default seams, creates the shared
 * state and a message channel, and spawns a thread that runs a Worker until the sending side
 * closes. The Worker polls the main server, falling back to the backup, and keeps recent samples
 * from whichever server answered. It publishes the lowest-delay sample as a ClockAnchor and status
 * into SharedNtpState under its mutex. Callers read that state through snapshot, compute the time
 * with corrected_now, and steer the worker with messages sent through NtpHandle.
 */
#include "ntp/time_service.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ntp/server_text.h"
#include "ntp/time_service_detail.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace hr {

// The sending half of the channel: destroying it closes the sender side, which wakes the worker
// with SenderGone. Copying is deleted, so a single object owns that close.
class NtpChannelSender {
public:
    explicit NtpChannelSender(std::shared_ptr<ntp_service::Channel> ch) : ch_(std::move(ch)) {}
    ~NtpChannelSender() { ch_->close_sender(); }
    NtpChannelSender(const NtpChannelSender&) = delete;
    NtpChannelSender& operator=(const NtpChannelSender&) = delete;
    void send(NtpMessage m) const { ch_->push(std::move(m)); }

private:
    std::shared_ptr<ntp_service::Channel> ch_;
};

namespace ntp_service {

// After the receiver has closed, a message is dropped and false is returned; the notify comes
// after the lock is released, so the woken worker does not block straight away on the mutex.
bool Channel::push(NtpMessage m) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) return false;
        queue_.push_back(std::move(m));
    }
    cv_.notify_one();
    return true;
}

// Every wakeup goes around the loop again, so spurious wakeups do no harm; the time left is
// recomputed from the given clock each time, for example deadline 5'000'000 and now 4'000'000 wait
// at most 1 ms.
Wake Channel::receive_until(std::int64_t deadline, const std::function<std::int64_t()>& now) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A closed channel ends the worker even with messages left: nobody
        // reads the state any more.
        if (sender_gone_) return SenderGone{};
        if (!queue_.empty()) {
            NtpMessage m = std::move(queue_.front());
            queue_.pop_front();
            return m;
        }
        const std::int64_t left = deadline - now();
        if (left <= 0) return TimedOut{};
        cv_.wait_for(lock, std::chrono::nanoseconds(left));
    }
}

void Channel::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
    }
    cv_.notify_all();
}

// Called after the worker has returned: queued messages are freed, and any later push is refused.
void Channel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
}

namespace {

class Worker {
public:
    Worker(std::string main, std::string backup, SharedNtpState& shared, const WorkerSeams& seams)
        : main_(std::move(main)), backup_(std::move(backup)), shared_(shared), seams_(seams) {}

    void run() {
        // Records the suspended time at start, so slept() reports only sleeps that happen after
        // this point.
        if (seams_.suspended_ns) suspended_seen_ = seams_.suspended_ns();
        // A deadline of now has already expired, so the first wait times out and the first poll
        // runs at once.
        std::int64_t deadline = seams_.monotonic_ns();  // first cycle at once
        publish_next_poll(deadline);
        for (;;) {
            // A resume polls at once, as SYNC does: the samples from before
            // the sleep may no longer describe this clock.
            Wake w = wait_until(deadline);
            if (std::holds_alternative<SenderGone>(w)) return;
            if (std::holds_alternative<TimedOut>(w)) {
                deadline = poll_cycle();
                publish_next_poll(deadline);
                continue;
            }
            NtpMessage& m = std::get<NtpMessage>(w);
            // A server change discards everything tied to the old servers: samples, keys through
            // forget_keys, the outcome log and the published errors. It also resets the backoff
            // and polls at once.
            if (auto* set = std::get_if<SetServers>(&m)) {
                main_ = std::move(set->main);
                backup_ = std::move(set->backup);
                history_.clear();
                if (seams_.forget_keys) seams_.forget_keys();
                outcomes_.clear();
                {
                    std::lock_guard lock(shared_.mutex);
                    shared_.state.main_server = main_;
                    shared_.state.last_error.reset();
                    shared_.state.nts_failure.reset();
                    shared_.state.history.reset();
                }
                failures_ = 0;
                deadline = poll_cycle();
            } else {
                // A manual poll runs at once if no cycle has run yet or the last one began at
                // least MANUAL_POLL_SPACING_NS ago; otherwise it only pulls the deadline forward
                // to when the spacing allows, never later.
                const std::int64_t now = seams_.monotonic_ns();
                if (!last_cycle_start_ || now - *last_cycle_start_ >= MANUAL_POLL_SPACING_NS)
                    deadline = poll_cycle();
                else
                    deadline = std::min(deadline, *last_cycle_start_ + MANUAL_POLL_SPACING_NS);
            }
            publish_next_poll(deadline);
        }
    }

private:
    // Waits for a message until the deadline; with a suspended-time seam, the
    // wait is cut into checks and ends early (timed out) after a sleep.
    Wake wait_until(std::int64_t deadline) {
        // Without the seam this is one plain wait; with it the wait is cut into slices of at most
        // RESUME_CHECK_NS.
        if (!seams_.suspended_ns) return seams_.wait(deadline);
        for (;;) {
            const std::int64_t now = seams_.monotonic_ns();
            const std::int64_t until = deadline - now > RESUME_CHECK_NS ? now + RESUME_CHECK_NS : deadline;
            Wake w = seams_.wait(until);
            // Returns on a message or SenderGone, on a detected sleep (reported as TimedOut, which
            // makes run() poll), or once the real deadline is reached.
            if (!std::holds_alternative<TimedOut>(w) || slept() || until >= deadline) return w;
        }
    }

    // The baseline moves on every call, so each sleep is reported once, and only a growth above
    // RESUME_GAP_NS counts.
    bool slept() {
        const std::int64_t s = seams_.suspended_ns();
        const bool grew = s - suspended_seen_ > RESUME_GAP_NS;
        suspended_seen_ = s;
        return grew;
    }

    const NtpSample& best_sample() const {
        // The smallest delay; among equal delays the oldest.
        const NtpSample* best = &history_.front();
        for (const NtpSample& s : history_)
            if (s.delay_ns < best->delay_ns) best = &s;
        return *best;
    }

    // True when the new sample and the samples held describe different
    // timelines: the system clock was stepped (the offsets part by more than
    // the step limit), or the time it tells parts from the anchor by as much
    // (a sleep the clock did not count, a server that stepped). The old
    // samples would then keep winning on delay with a wrong time or offset.
    bool another_timeline(const NtpSample& s) const {
        if (history_.empty()) return false;
        const std::int64_t offsets = s.offset_ns - best_sample().offset_ns;
        if (offsets > SLEW_LIMIT_NS || offsets < -SLEW_LIMIT_NS) return true;
        ClockAnchor anchor;
        {
            std::lock_guard lock(shared_.mutex);
            anchor = shared_.state.anchor;
        }
        // Without a published anchor there is no earlier timeline to compare with.
        if (!anchor.anchor_at) return false;
        const std::int64_t now = seams_.monotonic_ns();
        // told is what the new sample says the time is now: its server time aged by the monotonic
        // time since it arrived. The zero fallback of corrected_now is never used here, because an
        // anchor exists.
        const std::int64_t told = s.server_time_ns + std::max<std::int64_t>(0, now - s.received_at);
        const std::int64_t apart = corrected_now(anchor, now, [] { return std::int64_t(0); }) - told;
        return apart > SLEW_LIMIT_NS || apart < -SLEW_LIMIT_NS;
    }

    void publish_next_poll(std::int64_t deadline) {
        std::lock_guard lock(shared_.mutex);
        shared_.state.next_poll_at = deadline;
    }

    // Adds the cycle's outcome; the caller publishes the result under the lock.
    std::shared_ptr<const PollHistory> record(PollOutcome o) {
        // At most POLL_HISTORY_SIZE outcomes are kept, the oldest dropped first; each call shares
        // a new immutable copy, so readers holding an older history are unaffected.
        outcomes_.push_back(std::move(o));
        if (outcomes_.size() > POLL_HISTORY_SIZE) outcomes_.erase(outcomes_.begin());
        return std::make_shared<const PollHistory>(outcomes_);
    }

    // One cycle; returns the deadline of the next.
    std::int64_t poll_cycle() {
        // This start time is what the manual-poll spacing in run() measures from.
        last_cycle_start_ = seams_.monotonic_ns();
        // A sleep before this cycle is answered by it; one during it, by the next.
        if (seams_.suspended_ns) suspended_seen_ = seams_.suspended_ns();
        std::string answered;
        std::optional<NtpSample> sample;
        std::string error;

        NtpResult r = seams_.query(main_, NTP_QUERY_TIMEOUT);
        if (r.ok()) {
            sample = std::move(r.sample);
            answered = main_;
        } else {
            error = std::move(r.error);
            // The backup is asked only when it is not blank and differs from the main text after
            // trimming. Its error is appended to the main one, giving "E1; backup B: E2".
            const std::string_view backup = sntp::trim_unicode_space(backup_);
            if (!backup.empty() && backup != sntp::trim_unicode_space(main_)) {
                NtpResult b = seams_.query(backup, NTP_QUERY_TIMEOUT);
                if (b.ok()) {
                    sample = std::move(b.sample);
                    answered = std::string(backup);
                } else {
                    error += "; backup ";
                    error += backup;
                    error += ": ";
                    error += b.error;
                }
            }
        }

        if (!sample) {
            PollOutcome o;
            o.at = seams_.monotonic_ns();
            o.server = main_;
            o.error = error;
            auto history = record(std::move(o));
            {
                std::lock_guard lock(shared_.mutex);
                // The anchor is left as it was, so the time keeps running; the status becomes
                // Holdover only if a sync has ever happened.
                if (shared_.state.last_sync) shared_.state.status = SyncState::Holdover;
                shared_.state.last_error = std::move(error);
                shared_.state.history = std::move(history);
            }
            // Backoff grows with each failure in a row and stops at eight times: failures_ 0, 1,
            // 2, 3, 4 give FIRST_RETRY_NS times 1, 2, 4, 8, 8.
            const std::int64_t wait = FIRST_RETRY_NS << std::min(failures_, 3);
            ++failures_;
            return seams_.monotonic_ns() + wait;
        }

        // Samples are compared only within one server: switching between main and backup starts
        // over, and so does a change of timeline.
        if (answered != history_server_) {
            history_.clear();
            history_server_ = answered;
        } else if (another_timeline(*sample)) {
            history_.clear();
        }
        PollOutcome o;
        o.at = seams_.monotonic_ns();
        o.server = answered;
        o.on_backup = answered != main_;
        o.ok = true;
        o.offset_ns = sample->offset_ns;
        o.delay_ns = sample->delay_ns;
        o.stratum = sample->stratum;
        o.reference = sample->reference;
        auto outcomes = record(std::move(o));
        history_.push_back(std::move(*sample));
        while (history_.size() > HISTORY_SIZE) history_.pop_front();
        // The pointer into the deque stays valid because history_ is not changed again before the
        // locked block ends.
        const NtpSample* best = &best_sample();

        {
            std::lock_guard lock(shared_.mutex);
            NtpState& st = shared_.state;
            const std::int64_t now = seams_.monotonic_ns();
            // target is the best sample's server time aged by the monotonic time since it was
            // received.
            const std::int64_t target = best->server_time_ns + std::max<std::int64_t>(0, now - best->received_at);
            std::int64_t slew = 0;
            // If the time told by the previous anchor is within SLEW_LIMIT_NS of target, the gap
            // is kept as slew, so corrected_now goes on from the old time and converges; a larger
            // gap steps at once, with slew 0.
            if (st.anchor.anchor_at) {
                const std::int64_t diff = corrected_now(st.anchor, now, [] { return std::int64_t(0); }) - target;
                if (diff >= -SLEW_LIMIT_NS && diff <= SLEW_LIMIT_NS) slew = diff;
            }
            st.anchor.anchor_at = now;
            st.anchor.anchor_time_ns = target;
            st.anchor.slew_ns = slew;
            st.status = SyncState::Locked;
            st.active_server = history_server_;
            st.on_backup = history_server_ != main_;
            // Keeps the main server's error visible when an NTS main failed and a plain backup
            // answered in its place.
            if (st.on_backup && sntp::is_nts_text(main_) && !sntp::is_nts_text(history_server_))
                st.nts_failure = error;
            else
                st.nts_failure.reset();
            st.offset_ns = best->offset_ns;
            st.delay_ns = best->delay_ns;
            st.stratum = best->stratum;
            st.reference = best->reference;
            st.last_sync = seams_.monotonic_ns();
            st.last_error.reset();
            st.history = std::move(outcomes);
        }
        failures_ = 0;
        return seams_.monotonic_ns() + POLL_INTERVAL_NS;
    }

    std::string main_;
    std::string backup_;
    SharedNtpState& shared_;
    const WorkerSeams& seams_;
    std::deque<NtpSample> history_;
    std::string history_server_;
    PollHistory outcomes_;
    int failures_ = 0;
    std::optional<std::int64_t> last_cycle_start_;
    std::int64_t suspended_seen_ = 0;
};

}  // namespace

void run_worker(std::string main, std::string backup, SharedNtpState& shared, const WorkerSeams& seams) {
    Worker(std::move(main), std::move(backup), shared, seams).run();
}

}  // namespace ntp_service

// Min and max of offset and delay cover successful outcomes only. Jitter is the root mean square
// of successive offset differences over ok - 1 pairs: offsets 0, 2 and 4 ns give differences 2 and
// 2, so jitter is sqrt(8 / 2) = 2.
PollStats poll_stats(const PollHistory& history) {
    PollStats st;
    double sum_sq = 0.0;
    const PollOutcome* prev = nullptr;
    for (const PollOutcome& o : history) {
        if (!o.ok) {
            ++st.failed;
            st.last_error = o.error;
            continue;
        }
        if (st.ok == 0) {
            st.offset_min_ns = st.offset_max_ns = o.offset_ns;
            st.delay_min_ns = st.delay_max_ns = o.delay_ns;
        } else {
            st.offset_min_ns = std::min(st.offset_min_ns, o.offset_ns);
            st.offset_max_ns = std::max(st.offset_max_ns, o.offset_ns);
            st.delay_min_ns = std::min(st.delay_min_ns, o.delay_ns);
            st.delay_max_ns = std::max(st.delay_max_ns, o.delay_ns);
        }
        // Failures between two samples do not break the pair.
        if (prev) {
            const double d = static_cast<double>(o.offset_ns) - static_cast<double>(prev->offset_ns);
            sum_sq += d * d;
        }
        prev = &o;
        ++st.ok;
    }
    // With fewer than two samples there is no pair, and jitter keeps its default.
    if (st.ok >= 2) st.jitter_ns = std::sqrt(sum_sq / (st.ok - 1));
    return st;
}

NtpHandle::NtpHandle(std::shared_ptr<NtpChannelSender> tx, std::shared_ptr<SharedNtpState> state)
    : tx_(std::move(tx)), state_(std::move(state)) {}
NtpHandle::~NtpHandle() = default;
NtpHandle::NtpHandle(NtpHandle&&) noexcept = default;
NtpHandle& NtpHandle::operator=(NtpHandle&&) noexcept = default;

// A moved-from handle has no sender, and sending through it does nothing.
void NtpHandle::send(NtpMessage m) const {
    if (tx_) tx_->send(std::move(m));
}

NtpHandle start_time_service(std::string main, std::string backup, TimeServiceSeams seams) {
    // The suspended-time default is filled in only together with the platform clock, so a test
    // clock without that seam keeps plain waits.
    if (!seams.monotonic_ns) {
        seams.monotonic_ns = [] { return platform::monotonic_ns(); };
        if (!seams.suspended_ns) seams.suspended_ns = [] { return platform::suspended_ns(); };
    }
    if (!seams.query) seams.query = [](std::string_view s, std::chrono::nanoseconds t) { return query_server(s, t); };
    if (!seams.spawn)
        seams.spawn = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };

    auto shared = std::make_shared<SharedNtpState>();
    shared->state.main_server = main;
    shared->state.active_server = main;
    auto channel = std::make_shared<ntp_service::Channel>();
    auto tx = std::make_shared<NtpChannelSender>(channel);

    auto body = [shared, channel, main = std::move(main), backup = std::move(backup), seams]() mutable {
        platform::set_current_thread_name("ntp");
        ntp_service::WorkerSeams ws;
        ws.monotonic_ns = seams.monotonic_ns;
        ws.query = seams.query;
        ws.forget_keys = seams.forget_keys;
        ws.suspended_ns = seams.suspended_ns;
        // Captures the body's own locals by reference, which holds because run_worker returns
        // before the body ends.
        ws.wait = [&](std::int64_t deadline) { return channel->receive_until(deadline, seams.monotonic_ns); };
        ntp_service::run_worker(std::move(main), std::move(backup), *shared, ws);
        channel->close_receiver();
        if (seams.on_exit) seams.on_exit();
    };
    try {
        seams.spawn(std::move(body));
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("start NTP thread: ") + e.what());
    }
    return NtpHandle(std::move(tx), std::move(shared));
}

NtpHandle start_time_service(std::string main, std::string backup) {
    return start_time_service(std::move(main), std::move(backup), TimeServiceSeams{});
}

// The state is copied under its mutex, so the fields a caller reads all come from the same moment.
NtpState snapshot(const NtpHandle& h) {
    std::lock_guard lock(h.state()->mutex);
    return h.state()->state;
}

// Without an anchor this returns the system time, clamped at 0. Otherwise it returns the anchor
// time plus the monotonic time elapsed plus the slew still left. That slew shrinks toward 0 by a
// twentieth of the elapsed time and never crosses 0: a slew of 10 ms leaves 5 ms after 100 ms and
// nothing after 200 ms.
std::int64_t corrected_now(const ClockAnchor& anchor, std::int64_t now_mono_ns,
                           const std::function<std::int64_t()>& system_time_ns) {
    if (!anchor.anchor_at) return std::max<std::int64_t>(0, system_time_ns());
    const std::int64_t el = std::max<std::int64_t>(0, now_mono_ns - *anchor.anchor_at);
    const std::int64_t d = el / 20;
    const std::int64_t adj = anchor.slew_ns >= 0 ? std::max<std::int64_t>(0, anchor.slew_ns - d)
                                                 : std::min<std::int64_t>(0, anchor.slew_ns + d);
    return anchor.anchor_time_ns + el + adj;
}

std::int64_t corrected_now(const ClockAnchor& anchor, std::int64_t now_mono_ns) {
    return corrected_now(anchor, now_mono_ns, [] { return platform::system_time_ns(); });
}

}  // namespace hr
