/*
 * Wraps OpenSSL in a TLS 1.3 client `Session` that never touches a socket: ciphertext moves
 * through two memory BIOs, which the caller drains with `take_output` and fills with `give_input`.
 * `create` does all setup: TLS 1.3 as the minimum, peer verification (the system's chain engine on
 * Windows, OpenSSL's default paths elsewhere), a name or address check and the one ALPN protocol.
 * `handshake`, `send` and `receive` turn OpenSSL's results into `Status` and short user texts. The
 * host facts live in `Impl::peer`, which the Windows verify callback reads through a pointer, so
 * `handshake` stores its time budget there before each step.
 */
#include "ntp/tls.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include "ntp/server_text.h"
#include "platform/trust.h"

namespace hr::tls {

namespace {

// Deleters that let unique_ptr free the context and the connection with OpenSSL's own calls.
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// True for IPv4 or IPv6 literal text; this picks an IP check and no SNI over a host-name check.
bool is_address(std::string_view host) {
    return sntp::parse_ipv4(host).has_value() || sntp::parse_ipv6(host).has_value();
}

// Only the subject alternative names count, and a wildcard only as a whole
// label.
constexpr unsigned HOST_FLAGS = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;

// What the certificate check needs to know besides the certificates.
struct PeerCheck {
    std::string host;  // without the root's dot
    bool address = false;
    // Rewritten by every handshake call, so the callback always sees the current budget.
    std::uint32_t time_left_ms = 0;
};

#ifdef _WIN32
std::string der_of(X509* cert) {
    // Two-pass encoding: a null output gives the length; the second call writes the bytes and
    // advances p. An empty string means the certificate could not be encoded.
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) return {};
    std::string der(std::size_t(size), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &p);
    return der;
}

bool names_host(X509* leaf, const PeerCheck& peer) {
    if (peer.address) return X509_check_ip_asc(leaf, peer.host.c_str(), 0) == 1;
    return X509_check_host(leaf, peer.host.data(), peer.host.size(), HOST_FLAGS, nullptr) == 1;
}

// Windows judges the chain the server sent, in place of OpenSSL's chain
// check; the handshake's own signatures, TLS 1.3, ALPN and the exporter stay
// OpenSSL's. Windows matches names by its own rule, so ours applies as well,
// and addresses are left to ours alone.
int verify_with_system(X509_STORE_CTX* store, void* arg) {
    // arg is the `&Impl::peer` registered in create; Impl is heap-owned by the Session, so the
    // pointer stays valid while the handshake runs.
    const auto& peer = *static_cast<const PeerCheck*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    std::vector<std::string> chain;
    // The leaf goes first, then the certificates the server sent, skipping a second copy of the
    // leaf, so the system receives the chain leaf-first.
    if (leaf) chain.push_back(der_of(leaf));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            X509* cert = sk_X509_value(sent, i);
            if (cert != leaf) chain.push_back(der_of(cert));
        }
    }
    // An address gets an empty name, so the system matches no name and names_host alone checks the
    // IP.
    const platform::ServerVerdict verdict =
        platform::verify_server_chain(chain, peer.address ? std::string() : peer.host, peer.time_left_ms);
    int error = X509_V_OK;
    // Distrust outranks a name mismatch, and a missing leaf counts as untrusted; a chain the
    // system trusts still fails when names_host rejects the leaf.
    if (!leaf || verdict.trust == platform::ServerTrust::Untrusted)
        error = X509_V_ERR_CERT_UNTRUSTED;
    else if (verdict.trust == platform::ServerTrust::NameMismatch || !names_host(leaf, peer))
        error = peer.address ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    X509_STORE_CTX_set_error(store, error);
    return error == X509_V_OK ? 1 : 0;
}
#endif

// The user's text for a failed handshake: certificate problems first, then
// what the library's error queue says about the peer.
std::string handshake_error(SSL* ssl) {
    // The verify result comes before the error queue, so a certificate failure gets its own text
    // whatever else was queued.
    const long verify = SSL_get_verify_result(ssl);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return "host name does not match";
    if (verify != X509_V_OK) return "certificate not trusted";
    unsigned long last = 0;
    // Drains the whole queue and keeps the newest code, which leaves the queue empty.
    for (unsigned long e; (e = ERR_get_error()) != 0;) last = e;
    if (ERR_GET_LIB(last) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(last)) {
            case SSL_R_UNSUPPORTED_PROTOCOL:
            case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
            case SSL_R_WRONG_VERSION_NUMBER:
                return "server does not offer TLS 1.3";
            case SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL:
            case SSL_R_NO_APPLICATION_PROTOCOL:
                return "server does not speak ntske/1";
            case SSL_R_UNEXPECTED_EOF_WHILE_READING:
                return "server closed the connection";
            default:
                break;
        }
    }
    // No verify failure and an empty queue: the handshake stopped without a TLS error, as when the
    // input ended through give_input(size 0).
    if (last == 0) return "server closed the connection";
    const char* reason = ERR_reason_error_string(last);
    return std::string("TLS handshake failed (") + (reason ? reason : "unknown") + ")";
}

}  // namespace

struct Session::Impl {
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* in = nullptr;   // owned by ssl
    BIO* out = nullptr;  // owned by ssl
    std::string alpn;
    PeerCheck peer;
    bool handshake_done = false;
};

std::unique_ptr<Session> Session::create(std::string_view host, std::string_view alpn, std::string& error) {
    if (!init_library()) {
        error = "TLS is not available";
        return nullptr;
    }
    ERR_clear_error();
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Session> s(new Session);
    s->impl_ = std::make_unique<Impl>();
    Impl& im = *s->impl_;
    im.alpn = std::string(alpn);
    im.ctx.reset(SSL_CTX_new(TLS_client_method()));
    // The ALPN wire form puts the name's length in one byte before it, so only 1 to 255 bytes fit.
    if (!im.ctx || alpn.empty() || alpn.size() > 255) {
        error = "TLS is not available";
        return nullptr;
    }
    SSL_CTX* ctx = im.ctx.get();
    // Only the minimum is set; handshake also refuses any version other than 1.3 once it
    // completes.
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
#ifdef _WIN32
    // The system's trust, whole: no file or folder of OpenSSL's adds to it.
    SSL_CTX_set_cert_verify_callback(ctx, verify_with_system, &im.peer);
#else
    // Default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
    SSL_CTX_set_default_verify_paths(ctx);
#endif
    ERR_clear_error();

    im.ssl.reset(SSL_new(ctx));
    if (!im.ssl) {
        error = "TLS is not available";
        return nullptr;
    }
    SSL* ssl = im.ssl.get();
    im.in = BIO_new(BIO_s_mem());
    im.out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio runs, the BIOs belong to this code, so they are freed here; BIO_free
    // accepts null. Afterwards ssl owns both.
    if (!im.in || !im.out) {
        BIO_free(im.in);
        BIO_free(im.out);
        error = "TLS is not available";
        return nullptr;
    }
    SSL_set_bio(ssl, im.in, im.out);
    SSL_set_connect_state(ssl);

    // A typed name may end in the root's dot; neither SNI nor a certificate
    // carries it.
    if (host.size() > 1 && host.back() == '.' && !is_address(host)) host.remove_suffix(1);
    const std::string h(host);
    im.peer.host = h;
    im.peer.address = is_address(host);
    SSL_set_hostflags(ssl, HOST_FLAGS);
    bool ok = true;
    if (is_address(host)) {
        // An address gets an IP check and no SNI, since SNI carries only names.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), h.c_str()) == 1;
    } else {
        // For a name, SNI and the certificate's host check are set together from the same trimmed
        // text.
        ok = SSL_set_tlsext_host_name(ssl, h.c_str()) == 1 && SSL_set1_host(ssl, h.c_str()) == 1;
    }
    std::vector<unsigned char> protos;
    protos.push_back(static_cast<unsigned char>(alpn.size()));
    protos.insert(protos.end(), alpn.begin(), alpn.end());
    // This one call returns 0 on success.
    if (!ok || SSL_set_alpn_protos(ssl, protos.data(), unsigned(protos.size())) != 0) {
        // This text also covers an ALPN list that could not be set.
        error = "bad host name";
        return nullptr;
    }
    return s;
}

Session::~Session() = default;

Status Session::handshake(std::uint32_t time_left_ms) {
    ERR_clear_error();
    impl_->peer.time_left_ms = time_left_ms;
    SSL* ssl = impl_->ssl.get();
    const int r = SSL_do_handshake(ssl);
    if (r == 1) {
        const unsigned char* chosen = nullptr;
        unsigned chosen_len = 0;
        SSL_get0_alpn_selected(ssl, &chosen, &chosen_len);
        // The server may complete without choosing a protocol; its length of 0 never equals the
        // nonempty alpn, so that is a failure too.
        if (chosen_len != impl_->alpn.size() ||
            std::string_view(reinterpret_cast<const char*>(chosen), chosen_len) != impl_->alpn) {
            error_ = "server does not speak " + impl_->alpn;
            return Status::Failed;
        }
        if (SSL_version(ssl) != TLS1_3_VERSION) {
            error_ = "server does not offer TLS 1.3";
            return Status::Failed;
        }
        impl_->handshake_done = true;
        return Status::Success;
    }
    const int e = SSL_get_error(ssl, r);
    // The caller must carry take_output() to the peer, feed its reply through give_input(), then
    // call again.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return Status::Again;
    error_ = handshake_error(ssl);
    return Status::Failed;
}

Status Session::send(const std::uint8_t* data, std::size_t size) {
    ERR_clear_error();
    // A zero-length send succeeds without calling OpenSSL.
    if (size == 0) return Status::Success;
    std::size_t written = 0;
    const int r = SSL_write_ex(impl_->ssl.get(), data, size, &written);
    if (r == 1 && written == size) return Status::Success;
    const int e = SSL_get_error(impl_->ssl.get(), r);
    if (e == SSL_ERROR_ZERO_RETURN) return Status::Closed;
    error_ = "TLS send failed";
    return Status::Failed;
}

Status Session::receive(std::uint8_t* data, std::size_t size, std::size_t& got) {
    ERR_clear_error();
    got = 0;
    const int r = SSL_read_ex(impl_->ssl.get(), data, size, &got);
    if (r == 1) return Status::Success;
    switch (SSL_get_error(impl_->ssl.get(), r)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return Status::Again;
        case SSL_ERROR_ZERO_RETURN:
            return Status::Closed;
        case SSL_ERROR_SYSCALL:
            // SYSCALL with an empty queue is the input BIO's end of stream, read as the peer
            // closing.
            if (ERR_peek_error() == 0) return Status::Closed;
            break;
        case SSL_ERROR_SSL:
            // A peer that stops without a close notification is treated as closed, not failed.
            if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                return Status::Closed;
            break;
        default:
            break;
    }
    error_ = "TLS receive failed";
    return Status::Failed;
}

void Session::shutdown() {
    ERR_clear_error();
    // The close notification is queued only after a completed handshake; errors are cleared on
    // both sides so none remain queued.
    if (impl_->handshake_done) SSL_shutdown(impl_->ssl.get());
    ERR_clear_error();
}

std::vector<std::uint8_t> Session::take_output() {
    std::vector<std::uint8_t> bytes;
    const std::size_t pending = BIO_ctrl_pending(impl_->out);
    if (pending == 0) return bytes;
    bytes.resize(pending);
    // Takes everything pending at once; a read error gives an empty vector.
    const int n = BIO_read(impl_->out, bytes.data(), int(pending));
    bytes.resize(n > 0 ? std::size_t(n) : 0);
    return bytes;
}

void Session::give_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        // From now on an empty input BIO reads as the end of the stream.
        BIO_set_mem_eof_return(impl_->in, 0);
        return;
    }
    BIO_write(impl_->in, data, int(size));
}

bool Session::export_key(std::string_view label, const std::uint8_t* context, std::size_t context_size,
                         std::uint8_t* out, std::size_t out_size) {
    ERR_clear_error();
    // Export needs finished keys; the final 1 tells OpenSSL to use the context, even when it is
    // empty.
    if (!impl_->handshake_done) return false;
    const std::string l(label);
    return SSL_export_keying_material(impl_->ssl.get(), out, out_size, l.c_str(), l.size(), context,
                                      context_size, 1) == 1;
}

bool random_bytes(std::uint8_t* out, std::size_t size) {
    // RAND_bytes takes an int length, hence the size bound.
    return init_library() && size <= std::size_t(INT32_MAX) && RAND_bytes(out, int(size)) == 1;
}

bool init_library() {
    // A function-local static runs the start once, thread-safely; every later call returns the
    // first result without trying again.
    static const bool started = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    return started;
}

}  // namespace hr::tls
