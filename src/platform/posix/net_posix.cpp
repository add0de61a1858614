/*
 * Implements net.h's UDP and TCP sockets and name resolution on POSIX sockets. to_native and
 * from_native convert SocketAddress to and from sockaddr_storage at every call that passes an
 * address. UDP calls block, bounded only by SO_RCVTIMEO. TCP sockets are opened non-blocking, and
 * each waiting call polls through wait_ready against a steady-clock deadline fixed at its start,
 * so retries after EINTR or partial sends never extend it. Errors are errno values, with EIO
 * standing in when errno is zero.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <algorithm>
#include <cstring>

#include "platform/net.h"

namespace hr::platform {

namespace {

// Returns the length of the family's own struct. For IPv4 only the first four octets of ip are
// used and scope_id is ignored. Ports go into network byte order.
socklen_t to_native(const SocketAddress& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (a.v6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&out);
        s->sin6_family = AF_INET6;
        s->sin6_port = htons(a.port);
        std::memcpy(&s->sin6_addr, a.ip.data(), 16);
        s->sin6_scope_id = a.scope_id;
        return sizeof(sockaddr_in6);
    }
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port);
    std::memcpy(&s->sin_addr, a.ip.data(), 4);
    return sizeof(sockaddr_in);
}

// Any family other than AF_INET or AF_INET6 gives nullopt. resolve_host skips such entries, and
// receive_from then leaves its from argument untouched.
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

// Reads errno, so it must run right after the failing call. EAGAIN from an expired SO_RCVTIMEO
// becomes timed_out rather than an error.
IoResult io_error() {
    IoResult r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)
        r.timed_out = true;
    else
        r.error = errno;
    return r;
}

// Never returns 0, so callers that read 0 as success cannot mistake a failure for one.
int last_error() { return errno != 0 ? errno : EIO; }

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until fd is ready for the events or the deadline (steady ms) passes:
// 1 ready, 0 timed out, -1 error in errno.
int wait_ready(int fd, short events, std::int64_t deadline_ms) {
    for (;;) {
        // Recomputed on every pass, so EINTR and empty polls shorten the wait instead of
        // restarting it.
        const std::int64_t left = deadline_ms - now_ms();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        // poll takes an int: a deadline 3,000,000,000 ms away is cut to 1,073,741,824 ms, and the
        // loop waits again for the rest.
        const int n = ::poll(&p, 1, int(std::min<std::int64_t>(left, 1 << 30)));
        if (n > 0) return 1;
        if (n == 0) continue;  // the loop checks the deadline again
        if (errno != EINTR) return -1;
    }
}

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

int open_stream(bool v6) {
    // Non-blocking, so connect, accept, send and recv return at once and every wait goes through
    // wait_ready.
    return ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
}

}  // namespace

std::string address_text(const SocketAddress& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    // For "::1" with port 123 this gives "[::1]:123". The extra 16 bytes leave room for the
    // brackets, the colon and up to five port digits.
    inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.ip.data(), buf, sizeof buf);
    char out[INET6_ADDRSTRLEN + 16];
    std::snprintf(out, sizeof out, a.v6 ? "[%s]:%u" : "%s:%u", buf, unsigned(a.port));
    return out;
}

std::vector<SocketAddress> resolve_host(const std::string& host, std::uint16_t port) {
    std::vector<SocketAddress> out;
    // A name with a NUL in it would be cut short by the resolver.
    if (host.empty() || host.find('\0') != std::string::npos) return out;
    // AF_UNSPEC asks for both families. Fixing the socket type keeps one entry per address rather
    // than one per type, and AI_NUMERICSERV takes the port as digits without a service lookup;
    // eight bytes hold "65535".
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* res = nullptr;
    // On failure no list was allocated, so there is nothing to free.
    if (getaddrinfo(host.c_str(), service, &hints, &res) != 0) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (!p->ai_addr) continue;
        if (auto a = from_native(p->ai_addr)) out.push_back(*a);
    }
    freeaddrinfo(res);
    return out;
}

// Every case listed returns true and any other code returns false. ENONET is guarded because not
// every system defines it.
bool is_forgeable_receive_error(int code) {
    switch (code) {
        case ECONNREFUSED:  // port unreachable
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENOPROTOOPT:  // protocol unreachable
        case EACCES:       // IPv6 administratively prohibited
        case EPROTO:       // IPv6 parameter problem
        case EMSGSIZE:     // fragmentation needed
#ifdef ENONET
        case ENONET:
#endif
            return true;
        default:
            return false;
    }
}

// The message keeps the system's capitals; code N gives "<message> (os error N)".
std::string os_error_text(int code) {
    char buf[256] = {};
    // The GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* msg = strerror_r(code, buf, sizeof buf);
#else
    const char* msg = strerror_r(code, buf, sizeof buf) == 0 ? buf : "Unknown error";
#endif
    std::string text = msg ? msg : "Unknown error";
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

UdpSocket::~UdpSocket() { close(); }

// The source is left at -1, so only one object ever closes the descriptor.
UdpSocket::UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    // Without this guard, a self-move would close the descriptor and then keep -1.
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

// Any earlier socket is closed first; if socket fails, the object stays closed.
int UdpSocket::open(bool v6) {
    close();
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return last_error();
    fd_ = fd;
    return 0;
}

void UdpSocket::close() {
    if (fd_ >= 0) ::close(int(fd_));
    fd_ = -1;
}

int UdpSocket::bind(const SocketAddress& a) {
    sockaddr_storage ss;
    socklen_t len = to_native(a, ss);
    return ::bind(int(fd_), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : last_error();
}

// On UDP this only fixes the default peer for send and receive; it is retried on EINTR.
int UdpSocket::connect(const SocketAddress& a) {
    sockaddr_storage ss;
    socklen_t len = to_native(a, ss);
    for (;;) {
        if (::connect(int(fd_), reinterpret_cast<sockaddr*>(&ss), len) == 0) return 0;
        if (errno != EINTR) return last_error();
    }
}

// 1500 ms gives tv_sec 1 and tv_usec 500000.
int UdpSocket::set_receive_timeout_ms(std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    return ::setsockopt(int(fd_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : last_error();
}

IoResult UdpSocket::send(const std::uint8_t* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL asks for an error code instead of SIGPIPE.
        ssize_t n = ::send(int(fd_), data, size, MSG_NOSIGNAL);
        if (n >= 0) return IoResult{std::size_t(n)};
        if (errno != EINTR) return io_error();
    }
}

IoResult UdpSocket::receive(std::uint8_t* data, std::size_t size) {
    for (;;) {
        // n == 0 is an empty datagram, not a closed peer; a datagram longer than size is cut to
        // size.
        ssize_t n = ::recv(int(fd_), data, size, 0);
        if (n >= 0) return IoResult{std::size_t(n)};
        if (errno != EINTR) return io_error();
    }
}

IoResult UdpSocket::send_to(const std::uint8_t* data, std::size_t size, const SocketAddress& to) {
    sockaddr_storage ss;
    socklen_t len = to_native(to, ss);
    for (;;) {
        ssize_t n = ::sendto(int(fd_), data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
        if (n >= 0) return IoResult{std::size_t(n)};
        if (errno != EINTR) return io_error();
    }
}

IoResult UdpSocket::receive_from(std::uint8_t* data, std::size_t size, SocketAddress& from) {
    for (;;) {
        // Reset on every attempt, since recvfrom may have rewritten len.
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t n = ::recvfrom(int(fd_), data, size, 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n >= 0) {
            if (auto a = from_native(reinterpret_cast<sockaddr*>(&ss))) from = *a;
            return IoResult{std::size_t(n)};
        }
        if (errno != EINTR) return io_error();
    }
}

// After a bind to port 0, this reports the port the system chose.
std::optional<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(int(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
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
    if (fd_ >= 0) ::close(int(fd_));
    fd_ = -1;
}

IoResult TcpSocket::connect(const SocketAddress& a, std::uint32_t timeout_ms) {
    close();
    // The deadline is fixed before the socket exists; with timeout_ms 0, a connect that does not
    // finish at once times out.
    const std::int64_t deadline = now_ms() + timeout_ms;
    const int fd = open_stream(a.v6);
    if (fd < 0) return failed(last_error());
    fd_ = fd;
    // Small requests and answers: send each at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage ss;
    const socklen_t len = to_native(a, ss);
    // A connect, for instance to loopback, can complete at once.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return IoResult{};
    // EINTR is treated like EINPROGRESS: the attempt goes on, and the wait below learns its
    // outcome.
    if (errno != EINPROGRESS && errno != EINTR) {
        const int e = last_error();
        close();
        return failed(e);
    }
    // Writability means the attempt has ended, well or not; SO_ERROR tells which. Every failure
    // path closes the socket so is_open turns false.
    const int ready = wait_ready(fd, POLLOUT, deadline);
    if (ready <= 0) {
        const IoResult r = ready == 0 ? timed_out() : failed(last_error());
        close();
        return r;
    }
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = last_error();
    if (err != 0) {
        close();
        return failed(err);
    }
    return IoResult{};
}

IoResult TcpSocket::send(const std::uint8_t* data, std::size_t size, std::uint32_t timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    std::size_t done = 0;
    // A send that returns 0 falls through to the wait like EAGAIN. A time-out or error part-way
    // reports bytes 0, not the count already sent; size 0 returns at once.
    while (done < size) {
        const ssize_t n = ::send(int(fd_), data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failed(last_error());
        const int ready = wait_ready(int(fd_), POLLOUT, deadline);
        if (ready == 0) return timed_out();
        if (ready < 0) return failed(last_error());
    }
    return IoResult{done};
}

IoResult TcpSocket::receive(std::uint8_t* data, std::size_t size, std::uint32_t timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        const ssize_t n = ::recv(int(fd_), data, size, 0);
        // Returns as soon as anything is buffered; only an empty buffer leads to the POLLIN wait.
        if (n >= 0) return IoResult{std::size_t(n)};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(last_error());
        const int ready = wait_ready(int(fd_), POLLIN, deadline);
        if (ready == 0) return timed_out();
        if (ready < 0) return failed(last_error());
    }
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
    if (fd_ >= 0) ::close(int(fd_));
    fd_ = -1;
}

int TcpListener::open(const SocketAddress& a) {
    close();
    const int fd = open_stream(a.v6);
    if (fd < 0) return last_error();
    fd_ = fd;
    sockaddr_storage ss;
    const socklen_t len = to_native(a, ss);
    // Backlog of 16 pending connections; on failure the socket is closed and the code returned.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0) {
        const int e = last_error();
        close();
        return e;
    }
    return 0;
}

std::optional<SocketAddress> TcpListener::local_address() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(int(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return from_native(reinterpret_cast<sockaddr*>(&ss));
}

IoResult TcpListener::accept(TcpSocket& out, std::uint32_t timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // The accepted socket is non-blocking and close-on-exec like those from
        // TcpSocket::connect, so its calls wait through wait_ready too.
        const int fd = ::accept4(int(fd_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            // Whatever out held before is closed; writing fd_ relies on TcpSocket naming
            // TcpListener a friend.
            out.close();
            out.fd_ = fd;
            return IoResult{};
        }
        // ECONNABORTED means a client left before being accepted, so the next one is tried.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(last_error());
        const int ready = wait_ready(int(fd_), POLLIN, deadline);
        if (ready == 0) return timed_out();
        if (ready < 0) return failed(last_error());
    }
}

}  // namespace hr::platform
