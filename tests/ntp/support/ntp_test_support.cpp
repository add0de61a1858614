/*
 * Gives the NTP tests their loopback fixtures: child processes started with posix_spawn and reaped
 * by polling waitpid, a threaded UDP server whose replies come from a callback, a private chronyd
 * configured in a scratch folder, byte helpers for NTP timestamps, and a forged ICMP
 * port-unreachable. spawn, wait_exit and end_child form the process layer that run_process and
 * ChronyServer build on; a child should be ended or waited out before its folder is removed.
 * FakeNtpServer's receive thread and the test thread share its socket, request count and last
 * request, with the last request guarded by a mutex. ChronyServer pairs a scratch folder with a
 * chronyd child, and stop() tears both down together.
 */
#include "support/ntp_test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ntp/sntp.h"

extern char** environ;

namespace hr::ntptest {

// Returns the whole file as bytes in a string; a file that cannot be opened yields an empty
// string, so callers cannot tell it from an empty file.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, which is
// why the template lives in a writable std::string; a TMPDIR that is set but empty falls back to
// /tmp.
std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hr-ntp-XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// The child's environment is this process's environ copied, with each extra "K=V" appended after
// it, so an extra entry does not remove an inherited one with the same key. env_store and
// argv_store own the strings that envp and args point into, and they must stay alive until
// posix_spawn returns. argv[0] is used as a path because posix_spawn does no PATH search.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_path, const std::string& err_path) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& kv : env) env_store.push_back(kv);
    std::vector<char*> envp, args;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = argv;
    for (auto& s : argv_store) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in order in the child: stdin comes from /dev/null, then fd 1 is opened and
    // truncated.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With equal paths, fd 2 becomes a duplicate of fd 1, so both share one file offset; opening
    // the file twice with O_TRUNC would make the two streams overwrite each other from offset 0.
    if (err_path == out_path) {
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // Any failure to start maps to -1, whatever error number rc carries.
    return rc == 0 ? int(pid) : -1;
}

// Polls with WNOHANG every 5 ms until the deadline. A timeout of 0 makes one poll and returns
// nothing if the child still runs, which lets callers test liveness. A child killed by a signal
// reports 128 plus the signal number, so SIGKILL (9) gives 137. A waitpid error, such as a pid
// that is not this process's child or was already reaped, returns -1 rather than nothing.
std::optional<int> wait_exit(int pid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        sleep_ms(5);
    }
}

// The pid <= 0 guard matters because kill(-1, ...) would signal every process the caller may
// signal, and kill(0, ...) would signal the whole process group. Each wait lasts up to 3000 ms, so
// this blocks for at most about 6 s.
void end_child(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_exit(pid, 3000)) {
        kill(pid, SIGKILL);
        wait_exit(pid, 3000);
    }
}

namespace {

// A port that is free on both 127.0.0.1 and ::1 right now.
std::uint16_t free_port() {
    // Binds an ephemeral IPv4 port, then tries the same number on ::1 while the IPv4 socket still
    // holds it. It makes up to 20 tries and returns 0 when none succeed. Nothing keeps the port
    // reserved after return.
    for (int tries = 0; tries < 20; ++tries) {
        platform::UdpSocket a;
        if (a.open(false) || a.bind(loopback_v4(0))) continue;
        auto local = a.local_address();
        if (!local) continue;
        platform::UdpSocket b;
        if (b.open(true) || b.bind(loopback_v6(local->port))) continue;
        return local->port;
    }
    return 0;
}

}  // namespace

platform::SocketAddress loopback_v4(std::uint16_t port) { return platform::ipv4_address(127, 0, 0, 1, port); }

// ::1 is sixteen address bytes with only the last one set to 1.
platform::SocketAddress loopback_v6(std::uint16_t port) {
    platform::SocketAddress a;
    a.v6 = true;
    a.ip[15] = 1;
    a.port = port;
    return a;
}

// Reads eight bytes in big-endian order, the NTP wire order, where the high 32 bits are seconds
// and the low 32 bits the fraction. at() throws std::out_of_range when the packet is shorter than
// at + 8.
std::uint64_t read_ts(const Bytes& p, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | p.at(at + i);
    return v;
}

void write_ts(Bytes& p, std::size_t at, std::uint64_t ts) {
    // Inverse of read_ts: byte i takes bits 63-8i down to 56-8i, so ts 0x0102030405060708 writes
    // the bytes 01 02 03 04 05 06 07 08.
    for (std::size_t i = 0; i < 8; ++i) p.at(at + i) = std::uint8_t(ts >> (56 - 8 * i));
}

// Builds a 48-byte reply in which byte 0 holds the leap indicator, version and mode, byte 1 the
// stratum, and bytes 12 to 15 the reference identifier. The request's transmit timestamp (offset
// 40) becomes the reply's origin timestamp (offset 24); a request shorter than 48 bytes gives
// origin 0.
Bytes good_reply(const Bytes& request, std::int64_t ahead_ns) {
    Bytes r(48, 0);
    r[0] = 0x24;
    r[1] = 2;
    r[12] = 0xC0;
    r[13] = 0x00;
    r[14] = 0x02;
    r[15] = 0x07;
    const std::uint64_t t1 = request.size() >= 48 ? read_ts(request, 40) : 0;
    write_ts(r, 24, t1);
    // Whole NTP fraction units: 2^32 per second.
    const auto units = std::int64_t(double(ahead_ns) * 4294967296.0 / 1e9);
    // For example, ahead_ns = 500000000 gives units = 0.5 * 2^32 = 2147483648. A negative ahead_ns
    // casts to a huge unsigned value, and the unsigned addition wraps modulo 2^64, so the
    // timestamps land that many units before t1. Receive and transmit are equal, so the server
    // appears to spend no time on the request.
    write_ts(r, 32, t1 + std::uint64_t(units));
    write_ts(r, 40, t1 + std::uint64_t(units));
    return r;
}

// Wraps a request-only responder in a ClientResponder that ignores the client address and the
// socket, then delegates to the other constructor.
FakeNtpServer::FakeNtpServer(Responder r, platform::SocketAddress bind_to)
    : FakeNtpServer(ClientResponder([r = std::move(r)](const Bytes& req, const platform::SocketAddress&,
                                                       platform::UdpSocket&) { return r(req); }),
                    bind_to) {}

FakeNtpServer::FakeNtpServer(ClientResponder r, platform::SocketAddress bind_to) : responder_(std::move(r)) {
    // Any failure to open, bind or set the timeout returns with no thread started and address_
    // left default-constructed. The 20 ms receive timeout bounds each receive_from, so the loop
    // rechecks stop_ often enough for the destructor's join to return quickly.
    if (sock_.open(bind_to.v6) || sock_.bind(bind_to) || sock_.set_receive_timeout_ms(20)) return;
    // local_address gives the real port when bind_to asked for port 0.
    if (auto a = sock_.local_address()) address_ = *a;
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            std::uint8_t buf[2048];
            platform::SocketAddress from;
            const platform::IoResult got = sock_.receive_from(buf, sizeof buf, from);
            // Timeouts and receive errors just loop back to the stop check.
            if (!got.ok()) continue;
            Bytes req(buf, buf + got.bytes);
            {
                std::lock_guard lock(last_mutex_);
                last_ = req;
            }
            // last_ is stored before requests_ is incremented, so a test that sees requests()
            // reach n finds that request, or a later one, in last_request().
            ++requests_;
            // The responder runs on this thread and may send on sock_ itself before the reply goes
            // out; nullopt sends nothing, which looks like a lost answer to the client.
            if (auto reply = responder_(req, from, sock_)) sock_.send_to(reply->data(), reply->size(), from);
        }
    });
}

FakeNtpServer::~FakeNtpServer() {
    // stop_ must be set before the join; the thread notices it within one receive timeout.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Returns a copy taken under the mutex, since the server thread may overwrite last_ at any time.
Bytes FakeNtpServer::last_request() const {
    std::lock_guard lock(last_mutex_);
    return last_;
}

// Output goes to two files in a fresh scratch folder and is read back after the child ends. When
// the time limit passes, end_child kills and reaps the child and exit_code stays -1. If the folder
// or the spawn fails, the result is -1 with empty output. The folder is removed before returning,
// and errors are ignored through ec.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          int timeout_ms) {
    ProcessResult res;
    const std::string dir = make_temp_dir();
    if (dir.empty()) return res;
    const std::string out = dir + "/out", err = dir + "/err";
    const int pid = spawn(argv, env, out, err);
    if (pid > 0) {
        if (auto code = wait_exit(pid, timeout_ms)) {
            res.exit_code = *code;
        } else {
            end_child(pid);
        }
    }
    res.out = read_all(out);
    res.err = read_all(err);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return res;
}

std::string chronyd_path() {
    // Returns the first of three fixed locations that this process can execute.
    for (const char* p : {"/usr/sbin/chronyd", "/sbin/chronyd", "/usr/bin/chronyd"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// Only checks that the library file is readable.
bool faketime_available() { return access(FAKETIME_LIB, R_OK) == 0; }

namespace {

// Sums the data as big-endian 16-bit words in 32 bits, pads an odd last byte with a zero low byte,
// folds the carries back into the low 16 bits and returns the one's complement. For example, bytes
// 45 00 00 4C sum to 0x454C, giving 0xBAB3. The caller's checksum field must be zero while
// summing.
std::uint16_t internet_checksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += std::uint32_t(p[i] << 8 | p[i + 1]);
    if (n % 2) sum += std::uint32_t(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

}  // namespace

// Probes by opening and closing the same kind of raw ICMP socket that send_port_unreachable uses.
bool can_forge_icmp() {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The quoted datagram is the one the client sent: the source is the client, the destination is the
// server, the UDP source port is the client's and the destination port is the server's, which lets
// the client's kernel match the error to its socket. Each checksum is computed while its own field
// is still zero: the IP header's over its 20 bytes, then the ICMP one over all 36 bytes, including
// the finished quoted header.
bool send_port_unreachable(const platform::SocketAddress& client, const platform::SocketAddress& server) {
    if (client.v6 || server.v6) return false;
    // Type 3 code 3, then the start of the datagram it answers: its IPv4
    // header and the first 8 bytes of its UDP header.
    Bytes icmp(8 + 20 + 8, 0);
    icmp[0] = 3;
    icmp[1] = 3;
    std::uint8_t* ip = icmp.data() + 8;
    // Version 4 with a 5-word (20-byte) header and no options.
    ip[0] = 0x45;
    // 76 fits in the low byte of the length field, so the high byte stays zero.
    ip[3] = 20 + 8 + 48;  // total length of the quoted datagram
    ip[8] = 64;           // time to live
    ip[9] = IPPROTO_UDP;
    std::copy(client.ip.begin(), client.ip.begin() + 4, ip + 12);
    std::copy(server.ip.begin(), server.ip.begin() + 4, ip + 16);
    const std::uint16_t ip_sum = internet_checksum(ip, 20);
    ip[10] = std::uint8_t(ip_sum >> 8);
    ip[11] = std::uint8_t(ip_sum);
    std::uint8_t* udp = ip + 20;
    udp[0] = std::uint8_t(client.port >> 8);
    udp[1] = std::uint8_t(client.port);
    udp[2] = std::uint8_t(server.port >> 8);
    udp[3] = std::uint8_t(server.port);
    // UDP length 56 is the 8-byte header plus 48 NTP bytes.
    udp[5] = 8 + 48;
    const std::uint16_t sum = internet_checksum(icmp.data(), icmp.size());
    icmp[2] = std::uint8_t(sum >> 8);
    icmp[3] = std::uint8_t(sum);

    // Without IP_HDRINCL the kernel adds the outer IPv4 header; only the destination address, the
    // client's, is set in sockaddr_in.
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, client.ip.data(), 4);
    // Succeeds only when sendto accepts the whole 36-byte message.
    const bool sent = sendto(fd, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      ssize_t(icmp.size());
    close(fd);
    return sent;
}

// Both open and bind report success as 0; nothing is held after return, so the answer holds only
// at that moment.
bool loopback_v4_port_free(std::uint16_t port) {
    platform::UdpSocket s;
    return s.open(false) == 0 && s.bind(loopback_v4(port)) == 0;
}

ChronyServer::ChronyServer(const std::string& faketime, std::uint16_t fixed_port) {
    if (chronyd_path().empty()) {
        failure_ = "chronyd is not installed";
        return;
    }
    // A port picked as free can be taken by someone else before chronyd binds it.
    const int attempts = fixed_port ? 1 : 3;
    for (int attempt = 0; attempt < attempts && !ready_; ++attempt) {
        ready_ = start_once(faketime, fixed_port);
        if (!ready_) stop();
    }
}

ChronyServer::~ChronyServer() { stop(); }

bool ChronyServer::start_once(const std::string& faketime, std::uint16_t fixed_port) {
    // dir_ and port_ are set first, so stop() can clean up whatever this attempt created even when
    // it returns early.
    dir_ = make_temp_dir();
    port_ = fixed_port ? fixed_port : free_port();
    if (dir_.empty() || port_ == 0) {
        failure_ = "no temporary folder or free port";
        return false;
    }
    const std::string sock_dir = dir_ + "/sock";
    mkdir(sock_dir.c_str(), 0700);
    // mkdir's mode is reduced by the umask, so chmod sets 0700 explicitly.
    chmod(sock_dir.c_str(), 0700);
    {
        std::ofstream conf(dir_ + "/chrony.conf");
        // The pid file, drift file and command socket all sit inside dir_, so removing dir_ clears
        // what chronyd wrote there.
        conf << "local stratum 8\n"
             << "port " << port_ << "\n"
             << "bindaddress 127.0.0.1\n"
             << (fixed_port ? "" : "bindaddress ::1\n")
             << "allow 127.0.0.1\n"
             << "allow ::1\n"
             << "cmdport 0\n"
             << "pidfile " << dir_ << "/chronyd.pid\n"
             << "driftfile " << dir_ << "/chrony.drift\n"
             << "bindcmdaddress " << sock_dir << "/chronyd.sock\n";
    }
    std::vector<std::string> env;
    // An empty faketime leaves the environment as inherited.
    if (!faketime.empty()) {
        env.push_back(std::string("LD_PRELOAD=") + FAKETIME_LIB);
        env.push_back("FAKETIME=" + faketime);
    }
    // On a fixed port it serves IPv4 only (-4), so no socket opens on any IPv6 address.
    std::vector<std::string> argv{chronyd_path(), "-d", "-x", "-u", "root", "-f", dir_ + "/chrony.conf"};
    if (fixed_port) argv.insert(argv.begin() + 1, "-4");
    // stdout and stderr go to separate log files; if chronyd ends early, both are read into
    // failure_.
    pid_ = spawn(argv, env,
                 dir_ + "/chronyd.log", dir_ + "/chronyd.log2");
    if (pid_ <= 0) {
        failure_ = "cannot start chronyd";
        return false;
    }
    // Ready once it answers a real query as the local stratum-8 server.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // wait_exit with timeout 0 is a single non-blocking poll. A result means chronyd has
        // already ended and been reaped, so pid_ is cleared before stop() runs.
        if (wait_exit(pid_, 0)) {
            pid_ = -1;
            failure_ = "chronyd ended: " + read_all(dir_ + "/chronyd.log") + read_all(dir_ + "/chronyd.log2");
            return false;
        }
        const NtpResult r = query_address(loopback_v4(port_), std::chrono::milliseconds(200));
        // Stratum 8 matches the configured local stratum. Errors are kept in failure_, and the
        // poll repeats every 20 ms for up to 10 s.
        if (r.ok() && r.sample->stratum == 8) return true;
        if (!r.ok()) failure_ = "chronyd does not answer: " + r.error;
        sleep_ms(20);
    }
    return false;
}

void ChronyServer::stop() {
    // A second call does nothing, because end_child returns on pid -1 and an empty dir_ skips the
    // removal.
    end_child(pid_);
    pid_ = -1;
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

std::optional<double> chronyd_reference_offset_ms(const std::string& host, std::uint16_t port) {
    // Runs chronyd -Q against one server with a single sample and parses the number after the key
    // as seconds, so "0.002500" gives 2.5 ms. strtod stops at the first character that cannot
    // continue a number. A nonzero exit or a missing key gives nothing.
    const std::string server = "server " + host + " port " + std::to_string(port) + " iburst maxsamples 1";
    const ProcessResult r = run_process({chronyd_path(), "-Q", "-t", "5", server}, {}, 15000);
    const std::string all = r.out + r.err;
    const std::string key = "System clock wrong by ";
    const std::size_t at = all.find(key);
    if (r.exit_code != 0 || at == std::string::npos) return std::nullopt;
    return std::strtod(all.c_str() + at + key.size(), nullptr) * 1000.0;
}

}  // namespace hr::ntptest
