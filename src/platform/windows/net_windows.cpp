/*
 * Wraps Winsock for the platform network layer. UDP sockets stay blocking and time out through
 * SO_RCVTIMEO, while TCP sockets and listeners are non-blocking and wait in select until a
 * deadline on every connect, send, receive and accept. Addresses move between the portable
 * SocketAddress and sockaddr_storage through to_native and from_native. Winsock is started by the
 * first open, connect or resolve. Failures come back as Winsock codes, with 0 meaning success, or
 * as an IoResult with timed_out or error set.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/net.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

// Winsock is started once for the life of the process and never cleaned up:
// sockets may be in use on any thread until the process ends.
int winsock_ready() {
    // The lambda runs once, even under concurrent first calls, because it initialises a
    // function-local static. A failed startup's code is kept and returned to every later caller,
    // so startup is never retried.
    static const int status = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return status;
}

// The return value is the length that bind, connect and sendto need. The zeroing leaves
// sin6_flowinfo and all padding at 0. The port goes into network byte order, and 16 or 4 bytes are
// copied from ip depending on v6.
int to_native(const SocketAddress& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (a.v6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&out);
        s->sin6_family = AF_INET6;
        s->sin6_port = htons(a.port);
        std::memcpy(&s->sin6_addr, a.ip.data(), 16);
        s->sin6_scope_id = a.scope_id;
        return int(sizeof(sockaddr_in6));
    }
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port);
    std::memcpy(&s->sin_addr, a.ip.data(), 4);
    return int(sizeof(sockaddr_in));
}

// Any family other than AF_INET and AF_INET6 gives nullopt. For AF_INET, v6 and scope_id keep
// SocketAddress's own defaults.
std::optional<SocketAddress> from_native(const sockaddr* sa) {
    SocketAddress a;
    if (sa->sa_family == AF_INET6) {
        const auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
        a.v6 = true;
        std::memcpy(a.ip.data(), &s->sin6_addr, 16);
        a.port = ntohs(s->sin6_port);
        a.scope_id = s->sin6_scope_id;
        return a;
    }
    if (sa->sa_family == AF_INET) {
        const auto* s = reinterpret_cast<const sockaddr_in*>(sa);
        std::memcpy(a.ip.data(), &s->sin_addr, 4);
        a.port = ntohs(s->sin_port);
        return a;
    }
    return std::nullopt;
}

// Never returns 0, so a caller that treats 0 as success cannot mistake a failure whose code was
// already cleared for a success.
int last_error() {
    const int e = WSAGetLastError();
    return e != 0 ? e : WSAEINVAL;
}

// Both ways a wait can end empty count as a timeout: SO_RCVTIMEO expiring gives WSAETIMEDOUT, and
// a non-blocking call with nothing ready gives WSAEWOULDBLOCK. Only other codes become an error.
IoResult io_error() {
    IoResult r;
    const int e = last_error();
    if (e == WSAETIMEDOUT || e == WSAEWOULDBLOCK)
        r.timed_out = true;
    else
        r.error = e;
    return r;
}

SOCKET sock(std::intptr_t fd) { return SOCKET(fd); }

// Monotonic milliseconds, so a deadline of now plus a timeout is unaffected by changes to the wall
// clock.
std::int64_t now_ms() { return std::int64_t(GetTickCount64()); }

IoResult timed_out() {
    IoResult r;
    r.timed_out = true;
    return r;
}

IoResult failed(int code) {
    IoResult r;
    r.error = code;
    return r;
}

// Waits until s is readable (or writable) or the deadline passes: 1 ready,
// 0 timed out, -1 error. A failed connect shows in the exception set.
int wait_ready(SOCKET s, bool write, std::int64_t deadline_ms) {
    for (;;) {
        const std::int64_t left = deadline_ms - now_ms();
        // Checked before select, so with a timeout of 0 each caller still makes its own call once
        // before this reports a timeout.
        if (left <= 0) return 0;
        fd_set rd, wr, ex;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(s, write ? &wr : &rd);
        FD_SET(s, &ex);
        timeval tv{};
        // Each select waits at most 1,000,000 ms, which keeps tv_sec in range. For example,
        // 2,500,000 ms left waits 1,000,000, then loops and recomputes what is left. A select that
        // returns 0 also just loops back here.
        const std::int64_t wait = left < 1'000'000 ? left : 1'000'000;
        tv.tv_sec = long(wait / 1000);
        tv.tv_usec = long((wait % 1000) * 1000);
        // Winsock ignores the first argument, which other systems use as the highest descriptor
        // plus one.
        const int n = ::select(0, &rd, &wr, &ex, &tv);
        if (n > 0) return 1;
        if (n == SOCKET_ERROR) return -1;
    }
}

SOCKET open_stream(bool v6) {
    if (winsock_ready() != 0) return INVALID_SOCKET;
    SOCKET s = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    // Non-blocking, so connect and accept return WSAEWOULDBLOCK at once and wait_ready can enforce
    // the deadline.
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    return s;
}

}  // namespace

std::string address_text(const SocketAddress& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.ip.data(), buf, sizeof buf);
    char out[INET6_ADDRSTRLEN + 16];
    std::snprintf(out, sizeof out, a.v6 ? "[%s]:%u" : "%s:%u", buf, unsigned(a.port));
    return out;
}

std::vector<SocketAddress> resolve_host(const std::string& host, std::uint16_t port) {
    std::vector<SocketAddress> out;
    // A name with a NUL in it would be cut short by the resolver.
    if (host.empty() || host.find('\0') != std::string::npos || winsock_ready() != 0) return out;
    const std::wstring whost = win::widen(host);
    if (whost.empty()) return out;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type and protocol stops the resolver from listing the same address once
    // per socket type. Results keep the resolver's order, with v4 and v6 mixed.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    const std::wstring service = std::to_wstring(unsigned(port));
    ADDRINFOW* res = nullptr;
    if (GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &res) != 0) return out;
    for (ADDRINFOW* p = res; p; p = p->ai_next) {
        if (!p->ai_addr) continue;
        if (auto a = from_native(p->ai_addr)) out.push_back(*a);
    }
    FreeAddrInfoW(res);
    return out;
}

// True for the receive errors listed below, each of which an incoming packet can cause rather than
// a fault of the local socket.
bool is_forgeable_receive_error(int code) {
    switch (code) {
        case WSAECONNRESET:    // port unreachable
        case WSAECONNREFUSED:  // the same, as Wine reports it
        case WSAENETRESET:     // time to live exceeded
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAEMSGSIZE:      // a datagram larger than the buffer, cut short
            return true;
        default:
            return false;
    }
}

UdpSocket::~UdpSocket() { close(); }

// The moved-from object holds -1, so its destructor and close do nothing.
UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// Closes any socket held before, so reopening does not leak it. Returns a Winsock code, or 0 on
// success.
int UdpSocket::open(bool v6) {
    close();
    if (const int e = winsock_ready(); e != 0) return e;
    // Not inheritable: a process started meanwhile must not keep it open.
    SOCKET s = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return last_error();
    fd_ = std::intptr_t(s);
    return 0;
}

void UdpSocket::close() {
    if (fd_ >= 0) closesocket(sock(fd_));
    fd_ = -1;
}

int UdpSocket::bind(const SocketAddress& a) {
    sockaddr_storage ss;
    const int len = to_native(a, ss);
    return ::bind(sock(fd_), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : last_error();
}

int UdpSocket::connect(const SocketAddress& a) {
    sockaddr_storage ss;
    const int len = to_native(a, ss);
    return ::connect(sock(fd_), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : last_error();
}

// On Windows, SO_RCVTIMEO takes a DWORD of milliseconds, and 0 means no limit. When it expires,
// receive gets WSAETIMEDOUT, which io_error reports as timed_out.
int UdpSocket::set_receive_timeout_ms(std::uint32_t ms) {
    const DWORD v = ms;
    return ::setsockopt(sock(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v),
                        sizeof v) == 0
               ? 0
               : last_error();
}

IoResult UdpSocket::send(const std::uint8_t* data, std::size_t size) {
    const int n = ::send(sock(fd_), reinterpret_cast<const char*>(data), int(size), 0);
    if (n == SOCKET_ERROR) return io_error();
    return IoResult{std::size_t(n)};
}

// A datagram larger than size fails with WSAEMSGSIZE instead of returning the truncated byte
// count.
IoResult UdpSocket::receive(std::uint8_t* data, std::size_t size) {
    const int n = ::recv(sock(fd_), reinterpret_cast<char*>(data), int(size), 0);
    if (n == SOCKET_ERROR) return io_error();
    return IoResult{std::size_t(n)};
}

IoResult UdpSocket::send_to(const std::uint8_t* data, std::size_t size, const SocketAddress& to) {
    sockaddr_storage ss;
    const int len = to_native(to, ss);
    const int n = ::sendto(sock(fd_), reinterpret_cast<const char*>(data), int(size), 0,
                           reinterpret_cast<sockaddr*>(&ss), len);
    if (n == SOCKET_ERROR) return io_error();
    return IoResult{std::size_t(n)};
}

IoResult UdpSocket::receive_from(std::uint8_t* data, std::size_t size, SocketAddress& from) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    const int n = ::recvfrom(sock(fd_), reinterpret_cast<char*>(data), int(size), 0,
                             reinterpret_cast<sockaddr*>(&ss), &len);
    if (n == SOCKET_ERROR) return io_error();
    // If the sender's family is neither v4 nor v6, from keeps whatever it held before.
    if (auto a = from_native(reinterpret_cast<sockaddr*>(&ss))) from = *a;
    return IoResult{std::size_t(n)};
}

std::optional<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return from_native(reinterpret_cast<sockaddr*>(&ss));
}

TcpSocket::~TcpSocket() { close(); }

TcpSocket::TcpSocket(TcpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void TcpSocket::close() {
    if (fd_ >= 0) closesocket(sock(fd_));
    fd_ = -1;
}

// The deadline is taken before the socket is created, so timeout_ms covers the whole attempt.
// Every failure path closes the socket, leaving fd_ at -1.
IoResult TcpSocket::connect(const SocketAddress& a, std::uint32_t timeout_ms) {
    close();
    if (const int e = winsock_ready(); e != 0) return failed(e);
    const std::int64_t deadline = now_ms() + timeout_ms;
    const SOCKET s = open_stream(a.v6);
    if (s == INVALID_SOCKET) return failed(last_error());
    fd_ = std::intptr_t(s);
    // Small requests and answers: send each at once.
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_storage ss;
    const int len = to_native(a, ss);
    if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) == 0) return IoResult{};
    // A non-blocking connect normally fails with WSAEWOULDBLOCK while it proceeds. Any other code
    // is an immediate failure.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        const int e = last_error();
        close();
        return failed(e);
    }
    const int ready = wait_ready(s, true, deadline);
    if (ready <= 0) {
        const IoResult r = ready == 0 ? timed_out() : failed(last_error());
        close();
        return r;
    }
    // Writability only says the attempt has finished. SO_ERROR says whether it succeeded, for
    // example WSAECONNREFUSED when no one listens.
    int err = 0;
    int err_len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &err_len) != 0)
        err = last_error();
    if (err != 0) {
        close();
        return failed(err);
    }
    return IoResult{};
}

// Sends until every byte is written, sharing one deadline across all partial sends. A timeout or
// error returns no count of the bytes already sent.
IoResult TcpSocket::send(const std::uint8_t* data, std::size_t size, std::uint32_t timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    std::size_t done = 0;
    while (done < size) {
        const int n = ::send(sock(fd_), reinterpret_cast<const char*>(data + done), int(size - done), 0);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return failed(last_error());
        const int ready = wait_ready(sock(fd_), true, deadline);
        if (ready == 0) return timed_out();
        if (ready < 0) return failed(last_error());
    }
    return IoResult{done};
}

IoResult TcpSocket::receive(std::uint8_t* data, std::size_t size, std::uint32_t timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        const int n = ::recv(sock(fd_), reinterpret_cast<char*>(data), int(size), 0);
        // 0 means the peer closed its side. It is returned as a zero-byte result, not as an error.
        if (n >= 0) return IoResult{std::size_t(n)};
        if (WSAGetLastError() != WSAEWOULDBLOCK) return failed(last_error());
        const int ready = wait_ready(sock(fd_), false, deadline);
        if (ready == 0) return timed_out();
        if (ready < 0) return failed(last_error());
    }
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
    if (fd_ >= 0) closesocket(sock(fd_));
    fd_ = -1;
}

int TcpListener::open(const SocketAddress& a) {
    close();
    if (const int e = winsock_ready(); e != 0) return e;
    const SOCKET s = open_stream(a.v6);
    if (s == INVALID_SOCKET) return last_error();
    fd_ = std::intptr_t(s);
    sockaddr_storage ss;
    const int len = to_native(a, ss);
    // The backlog allows 16 pending connections. A failed bind or listen closes the socket and
    // returns its code.
    if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, 16) != 0) {
        const int e = last_error();
        close();
        return e;
    }
    return 0;
}

std::optional<SocketAddress> TcpListener::local_address() const {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return from_native(reinterpret_cast<sockaddr*>(&ss));
}

IoResult TcpListener::accept(TcpSocket& out, std::uint32_t timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // The accepted socket is made non-blocking here, so its send and receive wait through
        // select like a connected TcpSocket.
        const SOCKET s = ::accept(sock(fd_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            u_long non_blocking = 1;
            ioctlsocket(s, FIONBIO, &non_blocking);
            // out's previous socket is closed only once a new connection has arrived. On a timeout
            // or error, out is left untouched.
            out.close();
            out.fd_ = std::intptr_t(s);
            return IoResult{};
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return failed(last_error());
        const int ready = wait_ready(sock(fd_), false, deadline);
        if (ready == 0) return timed_out();
        if (ready < 0) return failed(last_error());
    }
}

}  // namespace hr::platform
