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
    static const int status = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return status;
}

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

int last_error() {
    const int e = WSAGetLastError();
    return e != 0 ? e : WSAEINVAL;
}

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

UdpSocket::~UdpSocket() { close(); }

UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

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
    if (auto a = from_native(reinterpret_cast<sockaddr*>(&ss))) from = *a;
    return IoResult{std::size_t(n)};
}

std::optional<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return from_native(reinterpret_cast<sockaddr*>(&ss));
}

}  // namespace hr::platform
