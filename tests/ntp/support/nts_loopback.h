#pragma once
// NTS on loopback for tests and benchmarks: a private chronyd serving NTS
// with a certificate for "localhost" made on the spot, chrony's own NTS
// client as the reference, and a UDP relay that can tamper with replies.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/net.h"
#include "support/ntp_test_support.h"

namespace hr::ntptest {

// The relay's address: chrony's "ntsntpserver" sends clients here.
inline constexpr std::uint8_t RELAY_HOST_LAST_OCTET = 2;  // 127.0.0.2

// A certificate and key for "localhost" and 127.0.0.1, made by openssl.
struct TestCertificate {
    std::string dir;
    std::string cert;  // PEM
    std::string key;   // PEM
};
// Empty paths when openssl failed.
TestCertificate make_localhost_certificate(const std::string& dir);

class NtsChronyServer {
public:
    // through_relay: chrony names 127.0.0.2 as the NTP server, where a
    // NtpRelay must sit.
    explicit NtsChronyServer(bool through_relay = false);
    ~NtsChronyServer();
    NtsChronyServer(const NtsChronyServer&) = delete;
    NtsChronyServer& operator=(const NtsChronyServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    std::uint16_t ke_port() const { return ke_port_; }
    std::uint16_t ntp_port() const { return ntp_port_; }
    const std::string& cert_path() const { return cert_.cert; }
    // "nts://localhost:<ke port>"
    std::string server_text() const { return "nts://localhost:" + std::to_string(ke_port_); }

private:
    bool start_once(bool through_relay);
    void stop();

    std::string dir_;
    TestCertificate cert_;
    int pid_ = -1;
    std::uint16_t ke_port_ = 0;
    std::uint16_t ntp_port_ = 0;
    bool ready_ = false;
    std::string failure_;
};

// Offset in milliseconds that chrony's own NTS client (`chronyd -Q`, the
// certificate trusted through ntstrustedcerts) measures, or nothing.
std::optional<double> chronyd_nts_reference_offset_ms(const NtsChronyServer& server);

// Sets SSL_CERT_FILE for this process while it lives.
class TrustCertificate {
public:
    explicit TrustCertificate(const std::string& pem);
    ~TrustCertificate();
    TrustCertificate(const TrustCertificate&) = delete;
    TrustCertificate& operator=(const TrustCertificate&) = delete;

private:
    std::optional<std::string> old_;
};

// A UDP relay on 127.0.0.2:port to 127.0.0.1:port that can change replies.
class NtpRelay {
public:
    enum class Mode : std::uint8_t {
        Pass,             // every reply as it came
        ChangeByte,       // one bit of the transmit time flipped
        Replay,           // the first reply, again, for every later request
        OtherUniqueId,    // the Unique Identifier's first byte changed
        NoAuthenticator,  // everything from the authenticator on cut off
        Drop,             // no reply
    };
    explicit NtpRelay(std::uint16_t port);
    ~NtpRelay();
    NtpRelay(const NtpRelay&) = delete;
    NtpRelay& operator=(const NtpRelay&) = delete;

    bool ready() const { return ready_; }
    void set_mode(Mode m) { mode_ = m; }
    int replies() const { return replies_.load(); }

private:
    void run();

    platform::UdpSocket front_;  // 127.0.0.2:port, facing the client
    platform::UdpSocket back_;   // connected to 127.0.0.1:port
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<bool> stop_{false};
    std::atomic<int> replies_{0};
    bool ready_ = false;
    std::thread thread_;
};

// Where an extension field of the given type starts in an NTP packet, or nothing.
std::optional<std::size_t> find_ext_field(const Bytes& packet, std::uint16_t type);

}  // namespace hr::ntptest
