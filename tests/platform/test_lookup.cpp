// The lookup that can be given up: an answer in time comes back, a late one
// is dropped, and the helper thread finishes by itself afterwards without
// touching the caller's memory (run under the sanitizers to see that).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/lookup.h"

namespace hr::platform {
namespace {

using namespace std::chrono_literals;

// A gate a resolver waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    void wait() {
        ++entered;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// A resolver held at the gate, then answering 127.0.0.1:port.
Resolver gated(std::shared_ptr<Gate> gate) {
    return [gate](const std::string&, std::uint16_t port) {
        gate->wait();
        std::vector<SocketAddress> out{ipv4_address(127, 0, 0, 1, port)};
        ++gate->left;
        return out;
    };
}

// Waits up to two seconds for the given-up lookups to end.
bool all_ended() {
    for (int i = 0; i < 200 && lookups_left_running() != 0; ++i) std::this_thread::sleep_for(10ms);
    return lookups_left_running() == 0;
}

TEST(Lookup, AnAnswerInTimeComesBack) {
    const LookupResult r = resolve_host_within("any.test", 4123, 2s, [](const std::string& h, std::uint16_t p) {
        EXPECT_EQ(h, "any.test");
        return std::vector<SocketAddress>{ipv4_address(127, 0, 0, 9, p)};
    });
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(r.addresses.size(), 1u);
    EXPECT_EQ(r.addresses[0], ipv4_address(127, 0, 0, 9, 4123));

    const LookupResult none = resolve_host_within("none.test", 1, 2s, [](const std::string&, std::uint16_t) {
        return std::vector<SocketAddress>{};
    });
    EXPECT_FALSE(none.timed_out);
    EXPECT_TRUE(none.addresses.empty());

    // The system resolver through the helper thread.
    const LookupResult local = resolve_host_within("localhost", 4123, 10s);
    EXPECT_FALSE(local.timed_out);
    EXPECT_FALSE(local.addresses.empty());
}

TEST(Lookup, ALateAnswerIsDroppedAndTheThreadEndsByItself) {
    auto gate = std::make_shared<Gate>();
    const auto start = std::chrono::steady_clock::now();
    const LookupResult r = resolve_host_within("slow.test", 123, 150ms, gated(gate));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_TRUE(r.addresses.empty());
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(lookups_left_running(), 1);

    // The caller's result is gone; the thread still answers into its own state.
    gate->release();
    EXPECT_TRUE(all_ended());
    EXPECT_EQ(gate->left.load(), 1);
}

TEST(Lookup, NoTimeLeftGivesUpWithoutAsking) {
    std::atomic<int> asked{0};
    const Resolver count = [&](const std::string&, std::uint16_t) {
        ++asked;
        return std::vector<SocketAddress>{};
    };
    EXPECT_TRUE(resolve_host_within("x.test", 1, 0ns, count).timed_out);
    EXPECT_TRUE(resolve_host_within("x.test", 1, -1s, count).timed_out);
    EXPECT_EQ(asked.load(), 0);
    EXPECT_EQ(lookups_left_running(), 0);
}

TEST(Lookup, AResolverThatHangsCannotPileUpThreads) {
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < MAX_LOOKUPS_LEFT_RUNNING; ++i)
        EXPECT_TRUE(resolve_host_within("hang.test", 1, 1ms, gated(gate)).timed_out);
    EXPECT_EQ(lookups_left_running(), MAX_LOOKUPS_LEFT_RUNNING);

    // Past the limit no thread starts, and the answer is "no answer in time" at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(resolve_host_within("hang.test", 1, 5s, gated(gate)).timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    gate->release();
    EXPECT_TRUE(all_ended());
    EXPECT_EQ(gate->left.load(), MAX_LOOKUPS_LEFT_RUNNING);
    // Once they have ended, lookups start again.
    EXPECT_FALSE(resolve_host_within("any.test", 1, 2s, gated(gate)).timed_out);
}

}  // namespace
}  // namespace hr::platform
