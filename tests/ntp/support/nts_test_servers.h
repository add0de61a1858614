#pragma once
// Loopback fixtures for the NTS tests and benchmarks: a certificate for
// "localhost" made with the openssl command, a private chronyd serving NTS,
// a UDP relay that can tamper with replies, and a scripted NTS-KE server on
// OpenSSL's server side. Everything binds to loopback addresses only.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ntp_test_support.h"

namespace hr::ntptest {

// A self-signed P-256 certificate and key, written as cert.pem and key.pem
// into dir, with subject CN `name` and the alternative names alt_names in
// openssl's form (empty: DNS `name` and IP 127.0.0.1). False (with the
// reason in failure) when the openssl command fails.
bool make_test_certificate(const std::string& dir, const std::string& name, std::string& failure,
                           const std::string& alt_names = {});

// A private chronyd serving "local stratum 8" over NTS on 127.0.0.1 and ::1,
// with its certificate for "localhost" (cert_path(), for SSL_CERT_FILE or
// chrony's ntstrustedcerts). Ready once the key-exchange port accepts.
class ChronyNtsServer {
public:
    struct Options {
        // ntsntpserver: the NTP address its key exchange names (for example
        // "127.0.0.2", where an NtsRelay listens on ntp_port()); empty: none.
        std::string ntp_server;
        std::string faketime;  // libfaketime offset such as "+2.5s"; empty: the true clock
    };
    ChronyNtsServer();
    explicit ChronyNtsServer(const Options& options);
    ~ChronyNtsServer();
    ChronyNtsServer(const ChronyNtsServer&) = delete;
    ChronyNtsServer& operator=(const ChronyNtsServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    std::uint16_t ke_port() const { return ke_port_; }
    std::uint16_t ntp_port() const { return ntp_port_; }
    std::string cert_path() const { return dir_ + "/cert.pem"; }
    // "nts://localhost:KE_PORT"
    std::string server_text() const;

private:
    bool start_once(const Options& options);
    void stop();

    std::string dir_;
    int pid_ = -1;
    std::uint16_t ke_port_ = 0;
    std::uint16_t ntp_port_ = 0;
    bool ready_ = false;
    std::string failure_;
};

// Offset in milliseconds that chrony's own NTS client (`chronyd -Q`) measures
// against the key-exchange port on localhost, trusting cert_path; nothing
// when it found none.
std::optional<double> chronyd_nts_reference_offset_ms(std::uint16_t ke_port, const std::string& cert_path);

// A UDP relay from listen (for example 127.0.0.2:P) to upstream (for example
// 127.0.0.1:P). One exchange at a time: each request is forwarded, and the
// reply goes back changed as the mode says.
class NtsRelay {
public:
    enum class Mode : std::uint8_t {
        Pass,                // unchanged
        ChangeByte,          // one byte (change_offset(), default 47: the transmit time) flipped
        Replay,              // the first reply this relay passed, sent again instead of the new one
        SwapUniqueId,        // the Unique Identifier's body replaced by other bytes
        StripAuthenticator,  // the NTS Authenticator field cut off
        Drop,                // no reply at all
    };
    // A datagram sent to the client from the relay's (the server's) address
    // before the request goes on, so that it arrives ahead of the reply.
    enum class Inject : std::uint8_t {
        Nothing,
        Junk,      // 48 bytes of a plain server reply that echo nothing
        Ntsn,      // a refusal built from the request: stratum 0, "NTSN", its origin and Unique Identifier
        OldReply,  // the first reply this relay passed
        PortUnreachable,  // a forged ICMP port-unreachable for the request (needs root)
        Oversized,        // a datagram larger than the client's receive buffer
    };
    NtsRelay(const platform::SocketAddress& listen, const platform::SocketAddress& upstream);
    ~NtsRelay();
    NtsRelay(const NtsRelay&) = delete;
    NtsRelay& operator=(const NtsRelay&) = delete;

    bool ready() const { return ready_; }
    void set_mode(Mode m) { mode_ = m; }
    void set_change_offset(std::size_t at) { change_offset_ = at; }
    void set_inject(Inject i) { inject_ = i; }
    int injected() const { return injected_.load(); }
    int requests() const { return requests_.load(); }
    int replies() const { return replies_.load(); }  // replies sent back, after any change

private:
    void run();

    platform::SocketAddress listen_;
    int listen_fd_ = -1;
    int upstream_fd_ = -1;
    bool ready_ = false;
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<std::size_t> change_offset_{47};
    std::atomic<Inject> inject_{Inject::Nothing};
    std::atomic<int> injected_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> replies_{0};
    std::atomic<bool> stop_{false};
    Bytes first_reply_;
    std::thread thread_;
};

// The reply's NTS parts, edited the way the relay does: nothing when the
// datagram has no such field.
std::optional<Bytes> with_unique_id_swapped(const Bytes& reply);
std::optional<Bytes> without_authenticator(const Bytes& reply);
// The refusal anyone who sees the request can forge: a kiss-o'-death "NTSN"
// with the request's transmit time as origin and its Unique Identifier field.
std::optional<Bytes> forged_ntsn(const Bytes& request);

// Key-exchange responses for the fake server.
Bytes ke_good_response(const std::vector<Bytes>& cookies, const std::string& server = {}, std::uint16_t port = 0);
Bytes ke_error_response(std::uint16_t code);
Bytes ke_no_aead_response();

// A scripted NTS-KE server on 127.0.0.1 (TLS on OpenSSL's server side, its
// own certificate): it reads one request message, answers with the chosen
// response and closes. Keys exported on its side can be read after a session.
class FakeNtsKeServer {
public:
    struct Options {
        std::string certificate_name = "localhost";  // another name: "host name does not match"
        std::string alt_names;  // subjectAltName in openssl's form; empty: DNS certificate_name, IP 127.0.0.1
        bool alpn = true;          // false: selects no ALPN protocol
        bool tls12_only = false;   // true: offers TLS 1.2 at most
        Bytes response;            // empty: ke_good_response with one 100-byte cookie
    };
    FakeNtsKeServer();
    explicit FakeNtsKeServer(Options options);
    ~FakeNtsKeServer();
    FakeNtsKeServer(const FakeNtsKeServer&) = delete;
    FakeNtsKeServer& operator=(const FakeNtsKeServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    std::string cert_path() const { return dir_ + "/cert.pem"; }
    int sessions() const { return sessions_.load(); }  // handshakes completed

    // From the last completed session: the request received, the name the
    // client sent as SNI, and the exported client-to-server and
    // server-to-client keys (empty before any).
    Bytes last_request() const;
    std::string last_server_name() const;
    Bytes last_c2s_key() const;
    Bytes last_s2c_key() const;

private:
    void run();
    void serve(int fd);

    Options options_;
    std::string dir_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    bool ready_ = false;
    std::string failure_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0};
    mutable std::mutex mutex_;
    Bytes request_, c2s_, s2c_;
    std::string server_name_;
    std::thread thread_;
};

}  // namespace hr::ntptest
