/*
 * Implements the loopback NTS fixtures. make_test_certificate runs the openssl command.
 * ChronyNtsServer writes a chrony.conf, starts chronyd on freshly picked ports and polls until it
 * answers, retrying from scratch on failure. NtsRelay and FakeNtsKeServer each run one background
 * thread that the test thread steers through atomics; FakeNtsKeServer also shares its last
 * session's data under a mutex. Both start their thread only after every socket is ready, and both
 * destructors set stop_ and join before closing descriptors, so run never sees a closed one.
 */
#include "support/nts_test_servers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ntp/nts_fields.h"
#include "ntp/nts_records.h"
#include "ntp/sntp.h"

namespace hr::ntptest {

namespace {

// Errors are ignored and the path is cleared, so a second call (stop in the retry loop, then the
// destructor) does nothing.
void remove_dir(std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    dir.clear();
}

// Zeroes the storage, fills an IPv4 or IPv6 address from a, and returns the length to pass to bind
// or connect; for IPv4 only the first 4 bytes of a.ip are used.
socklen_t to_sockaddr(const platform::SocketAddress& a, sockaddr_storage& ss) {
    std::memset(&ss, 0, sizeof ss);
    if (a.v6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(a.port);
        std::memcpy(&s6->sin6_addr, a.ip.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(a.port);
    std::memcpy(&s4->sin_addr, a.ip.data(), 4);
    return sizeof(sockaddr_in);
}

// Reads back the port the kernel chose after binding to port 0; 0 when getsockname fails.
std::uint16_t bound_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// A socket of the type bound to the address; -1 when that fails.
int bound_socket(int type, const platform::SocketAddress& a) {
    // SOCK_CLOEXEC keeps the descriptor out of processes started with exec, such as chronyd and
    // openssl.
    const int fd = socket(a.v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR lets a TCP port be bound again while an earlier connection on it lingers in
    // TIME_WAIT.
    if (type == SOCK_STREAM) {
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(a, ss);
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port free right now for the type on both 127.0.0.1 and ::1.
std::uint16_t free_port(int type) {
    for (int tries = 0; tries < 20; ++tries) {
        const int a = bound_socket(type, loopback_v4(0));
        if (a < 0) continue;
        const std::uint16_t port = bound_port(a);
        const int b = bound_socket(type, loopback_v6(port));
        close(a);
        if (b >= 0) {
            close(b);
            return port;
        }
    }
    return 0;
}

bool tcp_accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(loopback_v4(port), ss);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    close(fd);
    return ok;
}

// False on timeout, on a poll error, or when the event reported is not POLLIN.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

// Big-endian; the caller must make sure at + 1 is inside b.
std::uint16_t read_u16(const Bytes& b, std::size_t at) { return std::uint16_t((b[at] << 8) | b[at + 1]); }

// Offset of the first extension field of the type, walking checked lengths.
std::optional<std::size_t> find_field(const Bytes& p, std::uint16_t type) {
    // Fields begin after the 48-byte NTP header; each has a 2-byte type and a 2-byte length that
    // counts those 4 header bytes. A length under 4 (0 would loop forever) or past the end stops
    // the walk. Example: a 36-byte field at 48 puts the next at 84.
    for (std::size_t at = 48; at + 4 <= p.size();) {
        const std::size_t len = read_u16(p, at + 2);
        if (len < 4 || len > p.size() - at) return std::nullopt;
        if (read_u16(p, at) == type) return at;
        at += len;
    }
    return std::nullopt;
}

const char* OPENSSL_CLI = "/usr/bin/openssl";

}  // namespace

// ---------------------------------------------------------------------------

bool make_test_certificate(const std::string& dir, const std::string& name, std::string& failure,
                           const std::string& alt_names) {
    const std::string san = alt_names.empty() ? "DNS:" + name + ",IP:127.0.0.1" : alt_names;
    // -nodes leaves the key unencrypted so the servers load it without a passphrase; the
    // certificate lasts 2 days and openssl gets 15 seconds.
    const ProcessResult r = run_process({OPENSSL_CLI, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir + "/key.pem", "-out",
                                         dir + "/cert.pem", "-days", "2", "-subj", "/CN=" + name, "-addext",
                                         "subjectAltName=" + san},
                                        {}, 15000);
    if (r.exit_code != 0) {
        failure = "openssl req failed: " + r.err;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

ChronyNtsServer::ChronyNtsServer() : ChronyNtsServer(Options{}) {}

ChronyNtsServer::ChronyNtsServer(const Options& options) {
    // Without chronyd the server stays not ready, with the reason in failure_.
    if (chronyd_path().empty()) {
        failure_ = "chronyd is not installed";
        return;
    }
    // A port picked as free can be taken by someone else before chronyd binds it.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        ready_ = start_once(options);
        // stop kills the child and removes the folder, so each attempt starts with a new folder
        // and new ports.
        if (!ready_) stop();
    }
}

ChronyNtsServer::~ChronyNtsServer() { stop(); }

std::string ChronyNtsServer::server_text() const { return "nts://localhost:" + std::to_string(ke_port_); }

bool ChronyNtsServer::start_once(const Options& options) {
    // Every attempt picks its own folder and both ports before anything is written.
    dir_ = make_temp_dir();
    ke_port_ = free_port(SOCK_STREAM);
    ntp_port_ = free_port(SOCK_DGRAM);
    if (dir_.empty() || ke_port_ == 0 || ntp_port_ == 0) {
        failure_ = "no temporary folder or free port";
        return false;
    }
    // The certificate lands in dir_ as cert.pem and key.pem, the paths the configuration names
    // below.
    if (!make_test_certificate(dir_, "localhost", failure_)) return false;
    const std::string sock_dir = dir_ + "/sock", dump_dir = dir_ + "/nts";
    mkdir(sock_dir.c_str(), 0700);
    mkdir(dump_dir.c_str(), 0700);
    {
        std::ofstream conf(dir_ + "/chrony.conf");
        // "local stratum 8" lets chronyd serve time with no source of its own, which the readiness
        // check below relies on; ntsprocesses 0 keeps key exchange in the main process.
        conf << "local stratum 8\n"
             << "port " << ntp_port_ << "\n"
             << "bindaddress 127.0.0.1\n"
             << "bindaddress ::1\n"
             << "allow 127.0.0.0/8\n"
             << "allow ::1\n"
             << "cmdport 0\n"
             << "pidfile " << dir_ << "/chronyd.pid\n"
             << "driftfile " << dir_ << "/chrony.drift\n"
             << "bindcmdaddress " << sock_dir << "/chronyd.sock\n"
             << "ntsserverkey " << dir_ << "/key.pem\n"
             << "ntsservercert " << dir_ << "/cert.pem\n"
             << "ntsport " << ke_port_ << "\n"
             << "ntsdumpdir " << dump_dir << "\n"
             << "ntsprocesses 0\n";
        // Only when set does the key exchange name another NTP server, for example a relay's
        // address.
        if (!options.ntp_server.empty()) conf << "ntsntpserver " << options.ntp_server << "\n";
    }
    std::vector<std::string> env;
    // libfaketime shifts the clock chronyd sees, so it serves a known offset.
    if (!options.faketime.empty()) {
        env.push_back(std::string("LD_PRELOAD=") + FAKETIME_LIB);
        env.push_back("FAKETIME=" + options.faketime);
    }
    const std::string log = dir_ + "/chronyd.log";
    // -d keeps chronyd in the foreground so pid_ is the daemon itself, and -x keeps it from
    // adjusting the system clock; stdout and stderr both go to the log.
    pid_ = spawn({chronyd_path(), "-d", "-x", "-u", "root", "-f", dir_ + "/chrony.conf"}, env, log, log);
    if (pid_ <= 0) {
        failure_ = "cannot start chronyd";
        return false;
    }
    // Polls for up to 10 seconds every 20 ms. Ready means the key-exchange port accepts and an NTP
    // query answers with stratum 8; on timeout failure_ holds the last reason seen.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // A chronyd that exited is reported with its log, and pid_ is cleared so stop has no child
        // to end.
        if (wait_exit(pid_, 0)) {
            pid_ = -1;
            failure_ = "chronyd ended: " + read_all(log);
            return false;
        }
        if (tcp_accepts(ke_port_)) {
            const NtpResult r = query_address(loopback_v4(ntp_port_), std::chrono::milliseconds(200));
            if (r.ok() && r.sample->stratum == 8) return true;
            failure_ = "chronyd does not answer NTP: " + r.error;
        } else {
            failure_ = "key exchange port does not accept";
        }
        sleep_ms(20);
    }
    return false;
}

void ChronyNtsServer::stop() {
    end_child(pid_);
    pid_ = -1;
    remove_dir(dir_);
}

// Runs chronyd -Q as a one-shot NTS client against localhost:ke_port, trusting cert_path, with -t
// 10 and 20 seconds for the process. It takes the seconds after "System clock wrong by " and turns
// them into milliseconds: "0.0025 seconds" gives 2.5.
std::optional<double> chronyd_nts_reference_offset_ms(std::uint16_t ke_port, const std::string& cert_path) {
    std::string dir = make_temp_dir();
    if (dir.empty()) return std::nullopt;
    {
        std::ofstream conf(dir + "/client.conf");
        conf << "server localhost nts ntsport " << ke_port << " iburst maxsamples 4\n"
             << "ntstrustedcerts " << cert_path << "\n"
             << "pidfile " << dir << "/chronyd.pid\n"
             << "cmdport 0\n";
    }
    const ProcessResult r =
        run_process({chronyd_path(), "-Q", "-d", "-u", "root", "-t", "10", "-f", dir + "/client.conf"}, {}, 20000);
    // The output is already captured in r, so the folder can go before parsing.
    remove_dir(dir);
    const std::string all = r.out + r.err;
    const std::string key = "System clock wrong by ";
    const std::size_t at = all.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(all.c_str() + at + key.size(), nullptr) * 1000.0;
}

// ---------------------------------------------------------------------------

std::optional<Bytes> with_unique_id_swapped(const Bytes& reply) {
    // XORs every body byte with 0xFF and keeps type and length, so the packet still parses but the
    // identifier no longer matches the request.
    const auto at = find_field(reply, nts::ext_field::UNIQUE_IDENTIFIER);
    if (!at) return std::nullopt;
    Bytes out = reply;
    const std::size_t len = read_u16(out, *at + 2);
    for (std::size_t i = *at + 4; i < *at + len; ++i) out[i] ^= 0xFF;
    return out;
}

// Keeps everything before the Authenticator field and drops it and all that follows.
std::optional<Bytes> without_authenticator(const Bytes& reply) {
    const auto at = find_field(reply, nts::ext_field::AUTHENTICATOR);
    if (!at) return std::nullopt;
    return Bytes(reply.begin(), reply.begin() + std::ptrdiff_t(*at));
}

// Header byte 0xE4 packs leap 3, version 4 and mode 4; the reference ID at 12..15 carries the kiss
// code. The request's transmit time (bytes 40..47) becomes the origin (24..31), so the refusal
// matches the request, and the Unique Identifier field is appended verbatim.
std::optional<Bytes> forged_ntsn(const Bytes& request) {
    const auto at = find_field(request, nts::ext_field::UNIQUE_IDENTIFIER);
    if (request.size() < 48 || !at) return std::nullopt;
    Bytes out(48, 0);
    out[0] = 0xE4;  // leap 3, version 4, server
    out[1] = 0;     // stratum 0: a kiss code follows
    out[12] = 'N', out[13] = 'T', out[14] = 'S', out[15] = 'N';
    std::copy(request.begin() + 40, request.begin() + 48, out.begin() + 24);
    const std::size_t len = read_u16(request, *at + 2);
    out.insert(out.end(), request.begin() + std::ptrdiff_t(*at), request.begin() + std::ptrdiff_t(*at + len));
    return out;
}

// Binding the upstream socket to listen's address with a kernel-chosen port makes requests reach
// the server from the relay's address; connect limits it to datagrams from upstream. The thread
// starts only when both sockets work and connect succeeds.
NtsRelay::NtsRelay(const platform::SocketAddress& listen, const platform::SocketAddress& upstream)
    : listen_(listen) {
    listen_fd_ = bound_socket(SOCK_DGRAM, listen);
    platform::SocketAddress from = listen;
    from.port = 0;
    upstream_fd_ = bound_socket(SOCK_DGRAM, from);  // the server sees the relay's address
    if (listen_fd_ < 0 || upstream_fd_ < 0) return;
    sockaddr_storage ss;
    const socklen_t len = to_sockaddr(upstream, ss);
    if (connect(upstream_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return;
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

NtsRelay::~NtsRelay() {
    // The thread polls every 20 ms, so join waits for that poll or for an exchange in progress, up
    // to about 1 second.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (upstream_fd_ >= 0) close(upstream_fd_);
}

// Each request is handled whole before the next: count, inject, drain stale upstream data,
// forward, wait for one reply, edit, send back.
void NtsRelay::run() {
    std::uint8_t buf[8192];
    while (!stop_.load()) {
        if (!wait_readable(listen_fd_, 20)) continue;
        sockaddr_storage client{};
        socklen_t client_len = sizeof client;
        const ssize_t n =
            recvfrom(listen_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &client_len);
        if (n <= 0) continue;
        // requests_ counts every datagram received, whether or not it gets a reply.
        ++requests_;
        std::optional<Bytes> early;
        switch (inject_.load()) {
            case Inject::Nothing: break;
            case Inject::Junk:
                // 0x24 is leap 0, version 4, mode 4 with stratum 2, and every timestamp zero, so
                // it echoes no origin.
                early = Bytes(48, 0);
                (*early)[0] = 0x24;  // version 4, server
                (*early)[1] = 2;
                break;
            case Inject::Ntsn: early = forged_ntsn(Bytes(buf, buf + n)); break;
            case Inject::OldReply:
                if (!first_reply_.empty()) early = first_reply_;
                break;
            case Inject::PortUnreachable:
                // Only IPv4 clients get the forged ICMP; injected_ grows when
                // send_port_unreachable reports success.
                if (client.ss_family == AF_INET) {
                    const auto* c = reinterpret_cast<const sockaddr_in*>(&client);
                    platform::SocketAddress from;
                    std::memcpy(from.ip.data(), &c->sin_addr, 4);
                    from.port = ntohs(c->sin_port);
                    if (send_port_unreachable(from, listen_)) ++injected_;
                }
                break;
            case Inject::Oversized:
                early = Bytes(nts::NTS_RECEIVE_SIZE + 1024, 0x24);
                break;
        }
        // The injected datagram goes out before the request is forwarded, so it reaches the client
        // ahead of the real reply.
        if (early &&
            sendto(listen_fd_, early->data(), early->size(), 0, reinterpret_cast<sockaddr*>(&client), client_len) > 0)
            ++injected_;
        // Late replies from an earlier exchange are stale.
        while (wait_readable(upstream_fd_, 0)) recv(upstream_fd_, buf + 4096, 4096, 0);
        // A failed or short send drops this request without a reply.
        if (send(upstream_fd_, buf, std::size_t(n), 0) != n) continue;
        // A reply later than 1 second is not forwarded; the next request's drain discards it.
        if (!wait_readable(upstream_fd_, 1000)) continue;
        const ssize_t m = recv(upstream_fd_, buf, sizeof buf, 0);
        if (m <= 0) continue;
        Bytes reply(buf, buf + m);
        // Set once, from the unchanged first reply; Replay and OldReply use it, and only this
        // thread touches it.
        if (first_reply_.empty()) first_reply_ = reply;

        std::optional<Bytes> out = reply;
        switch (mode_.load()) {
            case Mode::Pass: break;
            case Mode::ChangeByte:
                // Flips the lowest bit; the default offset 47 is the last byte of the transmit
                // time at 40..47. An offset past the reply's end leaves it unchanged.
                if (change_offset_.load() < reply.size()) (*out)[change_offset_.load()] ^= 0x01;
                break;
            // On the first exchange this is the same reply that just came in.
            case Mode::Replay: out = first_reply_; break;
            case Mode::SwapUniqueId: out = with_unique_id_swapped(reply); break;
            case Mode::StripAuthenticator: out = without_authenticator(reply); break;
            case Mode::Drop: out.reset(); break;
        }
        // An edit that finds no such field drops the reply, as Drop does.
        if (!out) continue;
        // replies_ counts only datagrams sendto accepted, after any change.
        if (sendto(listen_fd_, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(&client), client_len) > 0)
            ++replies_;
    }
}

// ---------------------------------------------------------------------------

namespace {

// Records in order: Next Protocol (id 0, NTPv4), AEAD if asked for, each cookie, server and port
// when given, End of Message. The flag is true for every record except New Cookie.
Bytes ke_records(bool with_aead, const std::vector<Bytes>& cookies, const std::string& server, std::uint16_t port) {
    using namespace nts;
    Bytes m;
    // Both bodies are 2-byte big-endian ids; the AEAD id goes into the low byte only.
    const std::uint8_t proto[] = {0, 0}, aead[] = {0, std::uint8_t(AEAD_AES_SIV_CMAC_256)};
    add_ke_record(m, true, ke_record::NEXT_PROTOCOL, proto, 2);
    if (with_aead) add_ke_record(m, true, ke_record::AEAD_ALGORITHM, aead, 2);
    for (const Bytes& c : cookies) add_ke_record(m, false, ke_record::NEW_COOKIE, c.data(), c.size());
    if (!server.empty())
        add_ke_record(m, true, ke_record::NTPV4_SERVER, reinterpret_cast<const std::uint8_t*>(server.data()),
                      server.size());
    if (port != 0) {
        // The port is written big-endian: 4460 becomes 0x11, 0x6C.
        const std::uint8_t p[] = {std::uint8_t(port >> 8), std::uint8_t(port)};
        add_ke_record(m, true, ke_record::NTPV4_PORT, p, 2);
    }
    add_ke_record(m, true, ke_record::END_OF_MESSAGE, nullptr, 0);
    return m;
}

// arg points at options_.alpn; false answers NOACK so no protocol is chosen. wanted is the
// length-prefixed "ntske/1"; a client offering no overlap gets a fatal alert.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void* arg) {
    if (!*static_cast<bool*>(arg)) return SSL_TLSEXT_ERR_NOACK;
    static const unsigned char wanted[] = {7, 'n', 't', 's', 'k', 'e', '/', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, wanted, sizeof wanted, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Bytes ke_good_response(const std::vector<Bytes>& cookies, const std::string& server, std::uint16_t port) {
    return ke_records(true, cookies, server, port);
}

// An Error record with the code big-endian, then End of Message.
Bytes ke_error_response(std::uint16_t code) {
    Bytes m;
    const std::uint8_t body[] = {std::uint8_t(code >> 8), std::uint8_t(code)};
    nts::add_ke_record(m, true, nts::ke_record::ERROR, body, 2);
    nts::add_ke_record(m, true, nts::ke_record::END_OF_MESSAGE, nullptr, 0);
    return m;
}

// Next Protocol and one 100-byte cookie but no AEAD record.
Bytes ke_no_aead_response() { return ke_records(false, {Bytes(100, 0xC0)}, {}, 0); }

FakeNtsKeServer::FakeNtsKeServer() : FakeNtsKeServer(Options{}) {}

FakeNtsKeServer::FakeNtsKeServer(Options options) : options_(std::move(options)) {
    // A client that hangs up early must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    // The default is an answer with one 100-byte cookie and no server or port records.
    if (options_.response.empty()) options_.response = ke_good_response({Bytes(100, 0xC0)});
    dir_ = make_temp_dir();
    if (dir_.empty()) {
        failure_ = "no temporary folder";
        return;
    }
    if (!make_test_certificate(dir_, options_.certificate_name, failure_, options_.alt_names)) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // ctx_ is kept before the checks so the destructor frees it even when loading fails.
    ctx_ = ctx;
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_path().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (dir_ + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
        failure_ = "cannot load the certificate";
        return;
    }
    if (options_.tls12_only) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // The callback keeps the address of options_.alpn, so this object must stay where it is;
    // copying is deleted.
    SSL_CTX_set_alpn_select_cb(ctx, select_alpn, &options_.alpn);
    // Port 0 lets the kernel choose; bound_port reads it back for port().
    listen_fd_ = bound_socket(SOCK_STREAM, loopback_v4(0));
    if (listen_fd_ < 0 || listen(listen_fd_, 8) != 0) {
        failure_ = "cannot listen";
        return;
    }
    port_ = bound_port(listen_fd_);
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before the socket is closed and the context freed, since serve uses both.
FakeNtsKeServer::~FakeNtsKeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    remove_dir(dir_);
}

// These getters copy under mutex_, because serve writes the same fields from the server thread.
Bytes FakeNtsKeServer::last_request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

std::string FakeNtsKeServer::last_server_name() const {
    std::lock_guard lock(mutex_);
    return server_name_;
}

Bytes FakeNtsKeServer::last_c2s_key() const {
    std::lock_guard lock(mutex_);
    return c2s_;
}

Bytes FakeNtsKeServer::last_s2c_key() const {
    std::lock_guard lock(mutex_);
    return s2c_;
}

void FakeNtsKeServer::run() {
    while (!stop_.load()) {
        if (!wait_readable(listen_fd_, 20)) continue;
        // Connections are served one at a time; the 3-second timeouts end SSL_read and SSL_write
        // on a client that stalls, so the loop goes on.
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        serve(fd);
        close(fd);
    }
}

void FakeNtsKeServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    // A failed handshake is not counted in sessions_, and the session fields keep their previous
    // values.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    ++sessions_;
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    Bytes request;
    std::uint8_t buf[4096];
    for (;;) {
        // Checked before each read, so the loop ends once the message is complete or invalid, or
        // when a read fails or hits end of stream.
        const auto p = nts::check_ke_message(request.data(), request.size());
        if (p.state != nts::KeMessageProgress::State::Incomplete) break;
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.insert(request.end(), buf, buf + n);
    }
    // Both 32-byte keys come from the exporter with the NTS label and the client-to-server or
    // server-to-client context.
    Bytes c2s(32), s2c(32);
    const char* label = nts::NTS_EXPORTER_LABEL;
    const bool keys =
        SSL_export_keying_material(ssl, c2s.data(), c2s.size(), label, std::strlen(label),
                                   nts::NTS_C2S_CONTEXT.data(), nts::NTS_C2S_CONTEXT.size(), 1) == 1 &&
        SSL_export_keying_material(ssl, s2c.data(), s2c.size(), label, std::strlen(label),
                                   nts::NTS_S2C_CONTEXT.data(), nts::NTS_S2C_CONTEXT.size(), 1) == 1;
    {
        std::lock_guard lock(mutex_);
        request_ = request;
        server_name_ = sni ? sni : "";
        // Both keys are stored or neither; the request is stored even if it never became complete.
        c2s_ = keys ? c2s : Bytes{};
        s2c_ = keys ? s2c : Bytes{};
    }
    // The scripted response goes out whatever the request held, then the session is shut down and
    // freed.
    SSL_write(ssl, options_.response.data(), int(options_.response.size()));
    SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);
}

}  // namespace hr::ntptest
