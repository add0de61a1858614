#pragma once
// A TLS 1.3 client session for the NTS key exchange. OpenSSL stays in tls.cpp;
// the session moves no bytes itself: the caller carries take_output() to the
// peer and hands what the peer sent to give_input(), so sockets stay in the
// platform layer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hr::tls {

enum class Status : std::uint8_t {
    Success,
    Failed,  // error() says why
    Closed,  // the peer ended the stream
    Again,   // needs more input from the peer (send take_output() first)
};

class Session {
public:
    // A client for host (a name, or an address text without brackets),
    // offering the one ALPN protocol. The server's certificate must be
    // trusted (on Windows by the system's chain engine and its policy for
    // TLS servers; elsewhere by OpenSSL's default paths, which honour
    // SSL_CERT_FILE) and name the host in a subject alternative name, a
    // wildcard only as a whole label. Nullptr with error set when the library
    // cannot be set up.
    static std::unique_ptr<Session> create(std::string_view host, std::string_view alpn, std::string& error);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Success once the handshake is done and the server agreed to the ALPN
    // protocol. time_left_ms bounds each download the system may make to
    // judge the server's certificate (Windows fetches missing intermediates
    // and roots); 0 keeps that offline.
    Status handshake(std::uint32_t time_left_ms);
    // Success with all of data taken.
    Status send(const std::uint8_t* data, std::size_t size);
    // Success with got > 0 bytes of application data.
    Status receive(std::uint8_t* data, std::size_t size, std::size_t& got);
    // Queues the close notification (send take_output() afterwards).
    void shutdown();

    // Bytes to send to the peer, taken out of the session.
    std::vector<std::uint8_t> take_output();
    // Bytes the peer sent; size 0 means the peer closed the stream.
    void give_input(const std::uint8_t* data, std::size_t size);

    // TLS exporter keying material (RFC 8446 section 7.5) after the handshake.
    bool export_key(std::string_view label, const std::uint8_t* context, std::size_t context_size,
                    std::uint8_t* out, std::size_t out_size);

    // Why the last call failed, as a short text for the user.
    const std::string& error() const { return error_; }

private:
    Session() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// Fills out from the library's cryptographic random generator; false when it
// cannot (out is then unusable).
bool random_bytes(std::uint8_t* out, std::size_t size);

// Starts the library without its exit-time clean-up, which would free its
// tables under a worker still in a handshake while the program exits. Only
// the first start in a process decides, so every entry point into OpenSSL
// (here and in nts_aead.cpp) calls this first. False when it cannot start.
bool init_library();

}  // namespace hr::tls
