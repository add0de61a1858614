/*
 * Runs an NTS-enabled chronyd on loopback with a self-signed certificate made by openssl, plus an
 * optional UDP relay that forwards NTP packets to it and can tamper with the answers.
 * NtsChronyServer picks ports, writes a certificate and a config into a scratch folder, spawns
 * chronyd, and waits until both its key-exchange TCP port and its NTP port answer. With
 * through_relay, the config names the relay's address as the NTS NTP server, and an NtpRelay bound
 * to the same port number there forwards packets to 127.0.0.1. TrustCertificate swaps
 * SSL_CERT_FILE for one scope, and find_ext_field locates extension fields after the 48-byte NTP
 * header for the relay's modes.
 */
#include "support/nts_loopback.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ntp/sntp.h"

extern char** environ;

namespace hr::ntptest {

namespace {

// A file that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Uses the prefix hr-nts- under TMPDIR or /tmp and returns empty when mkdtemp fails.
std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hr-nts-XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

platform::SocketAddress relay_address(std::uint16_t port) {
    return platform::ipv4_address(127, 0, 0, RELAY_HOST_LAST_OCTET, port);
}

// A UDP port free on 127.0.0.1, ::1 and the relay's address, and a TCP port
// free on 127.0.0.1 and ::1, right now.
bool free_ports(std::uint16_t& udp, std::uint16_t& tcp) {
    udp = tcp = 0;
    for (int tries = 0; tries < 20 && udp == 0; ++tries) {
        platform::UdpSocket a, b, c;
        if (a.open(false) || a.bind(loopback_v4(0))) continue;
        const auto local = a.local_address();
        if (!local) continue;
        if (b.open(true) || b.bind(loopback_v6(local->port))) continue;
        if (c.open(false) || c.bind(relay_address(local->port))) continue;
        udp = local->port;
    }
    for (int tries = 0; tries < 20 && tcp == 0; ++tries) {
        platform::TcpListener a, b;
        if (a.open(loopback_v4(0))) continue;
        const auto local = a.local_address();
        if (!local || local->port == udp) continue;
        if (b.open(loopback_v6(local->port))) continue;
        tcp = local->port;
    }
    return udp != 0 && tcp != 0;
}

bool accepts_tcp(std::uint16_t port) {
    platform::TcpSocket s;
    return s.connect(loopback_v4(port), 200).ok();
}

}  // namespace

// openssl is run by absolute path because run_process starts argv[0] without a PATH search. The
// certificate is self-signed with a P-256 key, valid for two days, and names localhost both as a
// DNS name and as 127.0.0.1. On failure the returned TestCertificate keeps its empty fields, which
// start_once checks.
TestCertificate make_localhost_certificate(const std::string& dir) {
    TestCertificate c;
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    const ProcessResult r = run_process(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=DNS:localhost,IP:127.0.0.1"},
        {}, 15000);
    if (r.exit_code != 0) return c;
    c.dir = dir;
    c.cert = cert;
    c.key = key;
    return c;
}

NtsChronyServer::NtsChronyServer(bool through_relay) {
    if (chronyd_path().empty()) {
        failure_ = "chronyd is not installed";
        return;
    }
    // Up to three attempts, each with new ports and a new folder; stop() clears each failed one.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        ready_ = start_once(through_relay);
        if (!ready_) stop();
    }
}

NtsChronyServer::~NtsChronyServer() { stop(); }

bool NtsChronyServer::start_once(bool through_relay) {
    dir_ = make_temp_dir();
    // free_ports writes ntp_port_ and ke_port_ directly.
    if (dir_.empty() || !free_ports(ntp_port_, ke_port_)) {
        failure_ = "no temporary folder or free ports";
        return false;
    }
    cert_ = make_localhost_certificate(dir_);
    if (cert_.cert.empty()) {
        failure_ = "openssl could not make a certificate";
        return false;
    }
    // Created before the config names it in ntsdumpdir.
    mkdir((dir_ + "/dump").c_str(), 0700);
    {
        std::ofstream conf(dir_ + "/chrony.conf");
        conf << "local stratum 8\n"
             << "port " << ntp_port_ << "\n"
             << "ntsport " << ke_port_ << "\n"
             << "ntsserverkey " << cert_.key << "\n"
             << "ntsservercert " << cert_.cert << "\n"
             << "ntsdumpdir " << dir_ << "/dump\n"
             << "bindaddress 127.0.0.1\n"
             << "bindaddress ::1\n"
             << "allow 127.0.0.1\n"
             << "allow ::1\n"
             << "cmdport 0\n"
             << "pidfile " << dir_ << "/chronyd.pid\n"
             << "driftfile " << dir_ << "/chrony.drift\n";
        // The relay listens on the same port number, so clients that follow this name reach the
        // relay, which forwards to chronyd on 127.0.0.1.
        if (through_relay) conf << "ntsntpserver 127.0.0." << int(RELAY_HOST_LAST_OCTET) << "\n";
    }
    // chronyd runs in the background, its output in a log file.
    std::vector<std::string> argv{chronyd_path(), "-d", "-x", "-u", "root", "-f", dir_ + "/chrony.conf"};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    const std::string log = dir_ + "/chronyd.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // stdout is discarded and only stderr goes to the log that failure_ quotes; the environment is
    // inherited unchanged.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        failure_ = "cannot start chronyd";
        return false;
    }
    pid_ = int(pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // A reaped child means chronyd ended during startup, and its log explains why.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "chronyd ended: " + read_all(dir_ + "/chronyd.log");
            return false;
        }
        // The NTP query is tried only after the key-exchange port accepts a connection, so a true
        // result means both services answer.
        if (accepts_tcp(ke_port_)) {
            const NtpResult r = query_address(loopback_v4(ntp_port_), std::chrono::milliseconds(200));
            if (r.ok() && r.sample->stratum == 8) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "chronyd did not answer: " + read_all(dir_ + "/chronyd.log");
    return false;
}

// Gives chronyd up to 300 polls of 10 ms, about 3 s, to exit after SIGTERM. kill with signal 0
// only tests whether the pid can still be signalled; if it can, SIGKILL and a blocking waitpid
// reap the process.
void NtsChronyServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

// A throwaway client config trusts the server's certificate and asks for up to four samples over
// NTS via localhost and the key-exchange port. The folder is deleted before parsing, since the
// output is already in r. The 25 s process limit exceeds chronyd's own -t 15. The offset is parsed
// as seconds after the key, times 1000.
std::optional<double> chronyd_nts_reference_offset_ms(const NtsChronyServer& server) {
    const std::string dir = make_temp_dir();
    if (dir.empty()) return std::nullopt;
    {
        std::ofstream conf(dir + "/client.conf");
        conf << "server localhost nts ntsport " << server.ke_port() << " iburst maxsamples 4\n"
             << "ntstrustedcerts " << server.cert_path() << "\n"
             << "cmdport 0\n"
             << "pidfile " << dir << "/client.pid\n";
    }
    const ProcessResult r =
        run_process({chronyd_path(), "-Q", "-d", "-u", "root", "-t", "15", "-f", dir + "/client.conf"}, {}, 25000);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const std::string all = r.out + r.err;
    const std::string key = "System clock wrong by ";
    const std::size_t at = all.find(key);
    if (r.exit_code != 0 || at == std::string::npos) return std::nullopt;
    return std::strtod(all.c_str() + at + key.size(), nullptr) * 1000.0;
}

TrustCertificate::TrustCertificate(const std::string& pem) {
    // setenv may invalidate the pointer getenv returned, so the old value is copied into old_
    // first; an unset variable leaves old_ empty.
    if (const char* old = getenv("SSL_CERT_FILE")) old_ = old;
    setenv("SSL_CERT_FILE", pem.c_str(), 1);
}

TrustCertificate::~TrustCertificate() {
    // Restores the earlier state: the old value if there was one, otherwise the variable is
    // removed.
    if (old_)
        setenv("SSL_CERT_FILE", old_->c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

// Walks the extension fields after the 48-byte header, each a 2-byte type and a 2-byte length in
// big-endian order, where the length includes those 4 bytes, and returns the offset of the first
// field of the wanted type. A length below 4 ends the walk, since it would never advance. For
// example, a 48-byte header followed by a field of type 0x0404 and length 40 returns 48 for
// 0x0404.
std::optional<std::size_t> find_ext_field(const Bytes& packet, std::uint16_t type) {
    std::size_t at = 48;
    while (at + 4 <= packet.size()) {
        const std::uint16_t t = std::uint16_t(packet[at] << 8 | packet[at + 1]);
        const std::size_t len = std::size_t(packet[at + 2] << 8 | packet[at + 3]);
        if (t == type) return at;
        if (len < 4) return std::nullopt;
        at += len;
    }
    return std::nullopt;
}

NtpRelay::NtpRelay(std::uint16_t port) {
    // front_ listens on the relay address at port, with a 20 ms timeout so the loop keeps checking
    // stop_.
    if (front_.open(false) || front_.bind(relay_address(port)) || front_.set_receive_timeout_ms(20)) return;
    if (back_.open(false) || back_.bind(loopback_v4(0)) || back_.connect(loopback_v4(port)) ||
        back_.set_receive_timeout_ms(1000))
        return;
    // ready_ and the thread are set only when every step above succeeds.
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

NtpRelay::~NtpRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Handles one exchange at a time: it forwards a client's request, waits for chronyd's answer, then
// lets the mode decide what goes back. Any failed step drops the exchange without a reply.
void NtpRelay::run() {
    Bytes last;  // the last reply passed on unchanged
    while (!stop_.load()) {
        std::uint8_t buf[4096];
        platform::SocketAddress client;
        const platform::IoResult got = front_.receive_from(buf, sizeof buf, client);
        if (!got.ok()) continue;
        if (!back_.send(buf, got.bytes).ok()) continue;
        const platform::IoResult answer = back_.receive(buf, sizeof buf);
        if (!answer.ok()) continue;
        Bytes reply(buf, buf + answer.bytes);
        // mode_ is read once per reply, so a test may switch it while the relay runs.
        switch (mode_.load()) {
            case Mode::Pass:
                // Only Pass records last, so Replay resends the most recent reply that went
                // through unchanged; with none recorded, the fresh reply is sent.
                last = reply;
                break;
            case Mode::ChangeByte:
                // Flips the lowest bit of byte 47, the last byte of the transmit timestamp.
                if (reply.size() >= 48) reply[47] ^= 0x01;
                break;
            case Mode::Replay:
                if (!last.empty()) reply = last;
                break;
            case Mode::OtherUniqueId:
                // Flips the first byte after the field's 4-byte header; the check needs at least
                // one body byte.
                if (auto at = find_ext_field(reply, 0x0104); at && *at + 4 < reply.size()) reply[*at + 4] ^= 0xFF;
                break;
            case Mode::NoAuthenticator:
                // Truncating at the field's offset removes it and everything after it.
                if (auto at = find_ext_field(reply, 0x0404)) reply.resize(*at);
                break;
            case Mode::Drop:
                // continue skips both the send and the replies_ count, so the client sees a lost
                // answer.
                continue;
        }
        front_.send_to(reply.data(), reply.size(), client);
        // replies_ counts only the replies actually sent.
        ++replies_;
    }
}

}  // namespace hr::ntptest
