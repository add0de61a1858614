// Windows decides whom a TLS client trusts: the chain engine knows the
// stores, the roots an administrator disabled or restricted, and the roots it
// fetches on demand, none of which OpenSSL could see in a list of roots.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform/trust.h"
#include "platform/windows/wide.h"

namespace hr::platform {

namespace {

struct StoreClose {
    void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct CertFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct EngineFree {
    void operator()(void* e) const { CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(e)); }
};
using Engine = std::unique_ptr<void, EngineFree>;

ServerVerdict untrusted(std::string reason) { return {ServerTrust::Untrusted, std::move(reason)}; }

// Whether any certificate of the chain sits in a Disallowed store. Windows'
// own engine marks these as distrusted, but Wine's ignores the store, and a
// look of our own costs little.
bool disallowed(const CERT_CHAIN_CONTEXT& chain) {
    Store stores[] = {
        Store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Disallowed")),
        Store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                            CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"Disallowed")),
    };
    for (DWORD i = 0; i < chain.cChain; ++i) {
        const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[i];
        for (DWORD j = 0; j < simple.cElement; ++j) {
            BYTE hash[20];
            DWORD size = sizeof hash;
            if (!CertGetCertificateContextProperty(simple.rgpElement[j]->pCertContext, CERT_SHA1_HASH_PROP_ID,
                                                   hash, &size))
                return true;  // unknown counts against it
            CRYPT_HASH_BLOB blob{size, hash};
            for (const Store& s : stores) {
                if (!s) continue;
                if (Cert found{CertFindCertificateInStore(s.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                                          &blob, nullptr)})
                    return true;
            }
        }
    }
    return false;
}

std::string policy_reason(DWORD error) {
    switch (static_cast<HRESULT>(error)) {
        case CERT_E_UNTRUSTEDROOT: return "untrusted root";
        case CERT_E_CHAINING: return "incomplete chain";
        case CERT_E_EXPIRED: return "outside its validity period";
        case CERT_E_WRONG_USAGE: return "not for server authentication";
        case CERT_E_REVOKED: return "revoked";
        case TRUST_E_CERT_SIGNATURE: return "bad signature";
        case TRUST_E_EXPLICIT_DISTRUST: return "explicitly distrusted";
        case CERT_E_CRITICAL: return "unknown critical extension";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "rejected (0x%08lx)", static_cast<unsigned long>(error));
    return text;
}

}  // namespace

ServerVerdict verify_server_chain(const std::vector<std::string>& chain, const std::string& host,
                                  std::uint32_t fetch_limit_ms) {
    if (chain.empty()) return untrusted("no certificate");
    // What the server sent, as the place to look for intermediates.
    Store sent(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!sent) return untrusted("no memory store");
    Cert leaf;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        PCCERT_CONTEXT added = nullptr;
        if (!CertAddEncodedCertificateToStore(sent.get(), X509_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(chain[i].data()),
                                              DWORD(chain[i].size()), CERT_STORE_ADD_ALWAYS,
                                              i == 0 ? &added : nullptr))
            return untrusted("malformed certificate");
        if (i == 0) leaf.reset(added);
    }

    // A fresh engine reads the stores as they are now: a root added or
    // distrusted while the program runs counts at the next key exchange.
    const bool offline = fetch_limit_ms == 0;
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The first size of this structure: every version of Windows (and Wine,
    // which knows no later one) takes it, and the fields after it go unused.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    config.dwUrlRetrievalTimeout = fetch_limit_ms;
    if (offline) config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    HCERTCHAINENGINE engine_handle = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine_handle)) return untrusted("no chain engine");
    const Engine engine(engine_handle);

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    para.dwUrlRetrievalTimeout = fetch_limit_ms;
    // No revocation flags: nothing is fetched for revocation.
    const DWORD flags = offline ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE : 0;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!CertGetCertificateChain(engine_handle, leaf.get(), nullptr, sent.get(), &para, flags, nullptr, &built))
        return untrusted("no chain");
    const Chain built_chain(built);

    const DWORD status_bits = built->TrustStatus.dwErrorStatus;
    if (status_bits & CERT_TRUST_IS_EXPLICIT_DISTRUST || disallowed(*built)) return untrusted("explicitly distrusted");
    // What the policy below rejects on Windows anyway; Wine's policy lets a
    // chain that ends below any root (issuer not found) pass.
    if (status_bits & CERT_TRUST_IS_PARTIAL_CHAIN) return untrusted("incomplete chain");
    if (status_bits & CERT_TRUST_IS_UNTRUSTED_ROOT) return untrusted("untrusted root");
    if (status_bits & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC | CERT_TRUST_INVALID_BASIC_CONSTRAINTS))
        return untrusted("malformed chain");
    if (status_bits & CERT_TRUST_IS_NOT_TIME_VALID) return untrusted("outside its validity period");
    if (status_bits & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return untrusted("not for server authentication");
    if (status_bits & CERT_TRUST_IS_REVOKED) return untrusted("revoked");

    std::wstring name = host.empty() ? std::wstring() : win::widen(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = host.empty() ? nullptr : name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status))
        return untrusted("no policy check");
    if (status.dwError == ERROR_SUCCESS) return {ServerTrust::Trusted, {}};
    if (static_cast<HRESULT>(status.dwError) == CERT_E_CN_NO_MATCH)
        return {ServerTrust::NameMismatch, "name not in the certificate"};
    return untrusted(policy_reason(status.dwError));
}

}  // namespace hr::platform
