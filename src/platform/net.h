#pragma once
// UDP sockets and name resolution. Errors are the system's own codes; the
// caller turns them into texts with os_error_text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hr::platform {

// An IPv4 or IPv6 address with a port. IPv4 uses the first four octets.
struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

inline SocketAddress ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                  std::uint8_t d, std::uint16_t port) {
    SocketAddress s;
    s.ip[0] = a;
    s.ip[1] = b;
    s.ip[2] = c;
    s.ip[3] = d;
    s.port = port;
    return s;
}
// The unspecified address of the family ("0.0.0.0" or "::") with the port.
inline SocketAddress any_address(bool v6, std::uint16_t port) {
    SocketAddress s;
    s.v6 = v6;
    s.port = port;
    return s;
}
// "127.0.0.1:123" or "[::1]:123".
std::string address_text(const SocketAddress& a);

// The system resolver: every address for the host name, IPv4 and IPv6, in the
// order it returns them, each with the port. Empty when the name cannot be
// resolved for any reason.
std::vector<SocketAddress> resolve_host(const std::string& host, std::uint16_t port);

// The system's message for an error code followed by " (os error N)".
std::string os_error_text(int code);

// True for a receive error on a connected UDP socket that anyone on the path
// can cause with one forged packet: an ICMP unreachable (port-unreachable
// gives ECONNREFUSED, or WSAECONNRESET on Windows) or, on Windows, a datagram
// too big for the buffer (WSAEMSGSIZE). Such an error is reported once, and
// says nothing sure about the peer.
bool is_forgeable_receive_error(int code);

// Outcome of a send or receive: bytes moved, or a time-out, or an error code.
struct IoResult {
    std::size_t bytes = 0;
    bool timed_out = false;
    int error = 0;
    bool ok() const { return !timed_out && error == 0; }
};

// A UDP socket, closed when the object goes.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& o) noexcept;
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates an unbound datagram socket of the family; 0 or an error code.
    int open(bool v6);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Each returns 0 or an error code.
    int bind(const SocketAddress& a);
    int connect(const SocketAddress& a);
    // 0 would mean "wait for ever" to the system, so callers pass at least 1.
    int set_receive_timeout_ms(std::uint32_t ms);

    IoResult send(const std::uint8_t* data, std::size_t size);
    IoResult receive(std::uint8_t* data, std::size_t size);
    IoResult send_to(const std::uint8_t* data, std::size_t size, const SocketAddress& to);
    IoResult receive_from(std::uint8_t* data, std::size_t size, SocketAddress& from);

    std::optional<SocketAddress> local_address() const;

private:
    std::intptr_t fd_ = -1;
};

// A TCP stream socket, closed when the object goes. Every call that can block
// takes a time-out in milliseconds and reports running out as timed_out.
class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& o) noexcept;
    TcpSocket& operator=(TcpSocket&& o) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Opens a socket of the address's family and connects it; bytes unused.
    IoResult connect(const SocketAddress& a, std::uint32_t timeout_ms);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Sends every byte, or fails.
    IoResult send(const std::uint8_t* data, std::size_t size, std::uint32_t timeout_ms);
    // What has arrived, up to size; 0 bytes when the peer has closed.
    IoResult receive(std::uint8_t* data, std::size_t size, std::uint32_t timeout_ms);

private:
    friend class TcpListener;
    std::intptr_t fd_ = -1;
};

// A listening TCP socket, for loopback servers in tests.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds and listens; 0 or an error code.
    int open(const SocketAddress& a);
    void close();
    std::optional<SocketAddress> local_address() const;
    // The next connection; bytes unused.
    IoResult accept(TcpSocket& out, std::uint32_t timeout_ms);

private:
    std::intptr_t fd_ = -1;
};

}  // namespace hr::platform
