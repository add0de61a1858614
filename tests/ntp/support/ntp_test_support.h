#pragma once
// Loopback helpers for the NTP tests and benchmarks: a scripted UDP server,
// a private chronyd, and running a program to completion.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace hr::ntptest {

using Bytes = std::vector<std::uint8_t>;

platform::SocketAddress loopback_v4(std::uint16_t port);
platform::SocketAddress loopback_v6(std::uint16_t port);

// NTP timestamp helpers for crafting replies.
std::uint64_t read_ts(const Bytes& p, std::size_t at);
void write_ts(Bytes& p, std::size_t at, std::uint64_t ts);

// A well-formed stratum-2 reply to the request: origin echoed, receive and
// transmit set to the request's transmit time plus `ahead_ns`.
Bytes good_reply(const Bytes& request, std::int64_t ahead_ns = 0);

// A UDP server on a loopback address that answers each datagram with what the
// responder returns (nothing: no answer). A responder that takes the client's
// address and the server's socket can send other datagrams first.
class FakeNtpServer {
public:
    using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;
    using ClientResponder = std::function<std::optional<Bytes>(
        const Bytes& request, const platform::SocketAddress& client, platform::UdpSocket& sock)>;
    explicit FakeNtpServer(Responder r, platform::SocketAddress bind_to = loopback_v4(0));
    explicit FakeNtpServer(ClientResponder r, platform::SocketAddress bind_to = loopback_v4(0));
    ~FakeNtpServer();
    FakeNtpServer(const FakeNtpServer&) = delete;
    FakeNtpServer& operator=(const FakeNtpServer&) = delete;

    const platform::SocketAddress& address() const { return address_; }
    std::uint16_t port() const { return address_.port; }
    int requests() const { return requests_.load(); }
    Bytes last_request() const;

private:
    platform::UdpSocket sock_;
    platform::SocketAddress address_;
    ClientResponder responder_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex last_mutex_;
    Bytes last_;
    std::thread thread_;
};

struct ProcessResult {
    int exit_code = -1;  // -1: did not exit by itself (killed at the time limit)
    std::string out;
    std::string err;
};

// Child processes and scratch folders for the servers the tests run.
std::string read_all(const std::string& path);
void sleep_ms(int ms);
// A new private folder under $TMPDIR or /tmp; empty when it cannot be made.
std::string make_temp_dir();
// Starts argv[0] (a path) with stdout and stderr sent to files (the same file
// when both paths are equal); returns the pid or -1.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path,
          const std::string& err_path);
// Waits up to timeout_ms for the child; returns its exit code, or nothing.
std::optional<int> wait_exit(int pid, int timeout_ms);
// SIGTERM, then SIGKILL after 3 s; reaps the child.
void end_child(int pid);

// Runs argv[0] (a path) to its end, with extra environment entries "K=V".
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          int timeout_ms = 15000);

// Full path of chronyd, or empty when it is not installed.
std::string chronyd_path();

// A private chronyd serving "local stratum 8" on 127.0.0.1 and ::1 at a free
// port, optionally with its clock shifted through libfaketime; or on
// 127.0.0.1 alone at a fixed port.
class ChronyServer {
public:
    // faketime: e.g. "+2.5s", or empty for the true clock.
    explicit ChronyServer(const std::string& faketime = {}, std::uint16_t fixed_port = 0);
    ~ChronyServer();
    ChronyServer(const ChronyServer&) = delete;
    ChronyServer& operator=(const ChronyServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }

private:
    bool start_once(const std::string& faketime, std::uint16_t fixed_port);
    void stop();

    std::string dir_;
    int pid_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
    std::string failure_;
};

// Offset in milliseconds that `chronyd -Q` measures against host:port
// (positive: the server is ahead), or nothing when it found none.
std::optional<double> chronyd_reference_offset_ms(const std::string& host, std::uint16_t port);

bool faketime_available();

// Sends the client the ICMP port-unreachable that its datagram to server
// would draw, from a raw socket (IPv4 only, needs root): a connected UDP
// socket then reports ECONNREFUSED on its next receive. False when the raw
// socket cannot be had.
bool send_port_unreachable(const platform::SocketAddress& client, const platform::SocketAddress& server);
// Whether this process may open the raw socket send_port_unreachable needs.
bool can_forge_icmp();

// Whether nothing holds the UDP port on 127.0.0.1 now (false also when this
// process may not bind it).
bool loopback_v4_port_free(std::uint16_t port);
inline constexpr const char* FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

}  // namespace hr::ntptest
