// The system's verdict on a server's chain, with certificates made here and
// put into the machine's ROOT and Disallowed stores for one case at a time.
// Every check stays offline (fetch limit 0), and the certificates name no
// place to fetch anything from.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/trust.h"

namespace hr::platform {
namespace {

// Deleters that let unique_ptr free OpenSSL objects with their own free functions.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A fresh P-256 EC key for each call.
Key new_key() { return Key(EVP_EC_gen("P-256")); }

// The OpenSSL form is kept so the certificate can issue others; the DER bytes go to the stores and
// to the verifier.
struct Made {
    X509Ptr cert;
    std::string der;
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context names both issuer and subject, so values such as "hash" and "keyid" can derive
    // the subject and authority key identifiers from them.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // ASSERT_NE in a void helper returns from add_ext only; the test goes on running.
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuer_key (itself when issuer is null).
// extensions: pairs of NID and value.
Made make_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial,
               const std::vector<std::pair<int, const char*>>& extensions, long from_s = -3600,
               long to_s = 86400) {
    Made m;
    m.cert.reset(X509_new());
    X509* c = m.cert.get();
    // The value 2 marks an X.509 v3 certificate, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // A self-signed certificate names itself as issuer.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    // Validity runs from now + from_s to now + to_s: by default one hour ago to one day ahead; the
    // expired case uses two days ago to one day ago.
    X509_gmtime_adj(X509_getm_notBefore(c), from_s);
    X509_gmtime_adj(X509_getm_notAfter(c), to_s);
    X509_set_pubkey(c, key);
    for (const auto& [nid, value] : extensions) add_ext(c, issuer ? issuer : c, nid, value);
    X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256());
    // With a null output pointer i2d_X509 returns only the length; the second call writes into der
    // and moves p past it.
    const int size = i2d_X509(c, nullptr);
    m.der.resize(std::size_t(size));
    auto* p = reinterpret_cast<unsigned char*>(m.der.data());
    i2d_X509(c, &p);
    return m;
}

// A certificate in one of the machine's system stores for as long as this
// lives.
class InStore {
public:
    // Adds the DER to the named local-machine system store, replacing an identical copy already
    // there.
    InStore(const wchar_t* store, const std::string& der) : store_(store), der_(der) {
        HCERTSTORE s = open();
        EXPECT_NE(s, nullptr);
        if (!s) return;
        EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING,
                                                     reinterpret_cast<const BYTE*>(der.data()),
                                                     DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(s, 0);
    }
    ~InStore() {
        HCERTSTORE s = open();
        if (!s) return;
        // No handle is kept from the constructor, so a context is rebuilt from the saved DER to
        // get the SHA-1 hash that finds the stored copy.
        PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                                        DWORD(der_.size()));
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (c && CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
            CRYPT_HASH_BLOB blob{size, hash};
            PCCERT_CONTEXT found = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
            EXPECT_TRUE(found && CertDeleteCertificateFromStore(found)) << "left in the store";  // frees found
        }
        if (c) CertFreeCertificateContext(c);
        CertCloseStore(s, 0);
    }
    InStore(const InStore&) = delete;
    InStore& operator=(const InStore&) = delete;

private:
    // The store is opened afresh for each add and each removal.
    HCERTSTORE open() const {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store_);
    }
    const wchar_t* store_;
    std::string der_;
};

// Turns a verdict into text so that a failing EXPECT_STREQ prints readable names; "?" covers any
// value outside the three.
const char* trust_name(ServerTrust t) {
    switch (t) {
        case ServerTrust::Trusted: return "trusted";
        case ServerTrust::Untrusted: return "untrusted";
        case ServerTrust::NameMismatch: return "name mismatch";
    }
    return "?";
}

TEST(trust_windows, the_system_judges_the_chain_the_server_sent) {
    const Key root_key = new_key(), mid_key = new_key(), leaf_key = new_key();
    // Serials of this run alone, so that nothing another run left behind
    // can stand in for these.
    const long run = long(GetTickCount64() % 100000000) * 10;
    const Made root = make_cert("Test Root", root_key.get(), nullptr, nullptr, run + 1,
                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                 {NID_subject_key_identifier, "hash"}});
    const Made mid = make_cert("Test Intermediate", mid_key.get(), root.cert.get(), root_key.get(), run + 2,
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"},
                                {NID_authority_key_identifier, "keyid"}});
    // The server certificate's names cover an exact host, a one-label wildcard and an address.
    const std::vector<std::pair<int, const char*>> server = {
        {NID_basic_constraints, "CA:FALSE"},
        {NID_subject_alt_name, "DNS:ke1.nts.test,DNS:*.pool.nts.test,IP:127.0.0.1"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_authority_key_identifier, "keyid"}};
    const Made leaf = make_cert("ke1.nts.test", leaf_key.get(), mid.cert.get(), mid_key.get(), run + 3, server);
    // Same key, issuer and name as leaf, but usable only for client authentication.
    const Made client_only = make_cert("ke1.nts.test", leaf_key.get(), mid.cert.get(), mid_key.get(), run + 4,
                                       {{NID_basic_constraints, "CA:FALSE"},
                                        {NID_subject_alt_name, "DNS:ke1.nts.test"},
                                        {NID_ext_key_usage, "clientAuth"}});
    // Same extensions as leaf, but its validity ended a day ago.
    const Made expired = make_cert("ke1.nts.test", leaf_key.get(), mid.cert.get(), mid_key.get(), run + 5, server,
                                   -2 * 86400, -86400);

    enum class Distrust { None, Root, Intermediate };
    struct Case {
        const char* what;
        bool root_in_store;
        Distrust distrust;
        std::vector<std::string> chain;
        const char* host;
        ServerTrust want;
    };
    // Each case changes one thing from the trusted case: store contents, chain, host or
    // certificate. The wildcard covers exactly one label, so "a.pool.nts.test" matches and
    // "a.b.pool.nts.test" does not. An empty host skips the name check.
    const Case cases[] = {
        {"root not in the ROOT store", false, Distrust::None, {leaf.der, mid.der}, "ke1.nts.test",
         ServerTrust::Untrusted},
        {"root in the ROOT store", true, Distrust::None, {leaf.der, mid.der}, "ke1.nts.test", ServerTrust::Trusted},
        {"whole-label wildcard", true, Distrust::None, {leaf.der, mid.der}, "a.pool.nts.test",
         ServerTrust::Trusted},
        {"no name to match (an address, left to the caller)", true, Distrust::None, {leaf.der, mid.der}, "",
         ServerTrust::Trusted},
        {"intermediate not sent", true, Distrust::None, {leaf.der}, "ke1.nts.test", ServerTrust::Untrusted},
        {"root also in the Disallowed store", true, Distrust::Root, {leaf.der, mid.der}, "ke1.nts.test",
         ServerTrust::Untrusted},
        {"intermediate in the Disallowed store", true, Distrust::Intermediate, {leaf.der, mid.der},
         "ke1.nts.test", ServerTrust::Untrusted},
        {"another name", true, Distrust::None, {leaf.der, mid.der}, "ke2.nts.test", ServerTrust::NameMismatch},
        {"a name the wildcard does not cover", true, Distrust::None, {leaf.der, mid.der}, "a.b.pool.nts.test",
         ServerTrust::NameMismatch},
        {"certificate for clients only", true, Distrust::None, {client_only.der, mid.der}, "ke1.nts.test",
         ServerTrust::Untrusted},
        {"expired certificate", true, Distrust::None, {expired.der, mid.der}, "ke1.nts.test",
         ServerTrust::Untrusted},
        {"not a certificate", true, Distrust::None, {std::string("\x30\x03\x02\x01\x01", 5)}, "ke1.nts.test",
         ServerTrust::Untrusted},
        {"nothing sent", true, Distrust::None, {}, "ke1.nts.test", ServerTrust::Untrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The store entries live for one iteration only; their destructors remove them before the
        // next case. In the Disallowed cases the root is also in ROOT, so the distrust alone
        // decides.
        std::unique_ptr<InStore> in_root, in_disallowed;
        if (c.root_in_store) in_root = std::make_unique<InStore>(L"Root", root.der);
        if (c.distrust == Distrust::Root) in_disallowed = std::make_unique<InStore>(L"Disallowed", root.der);
        if (c.distrust == Distrust::Intermediate) in_disallowed = std::make_unique<InStore>(L"Disallowed", mid.der);
        const ServerVerdict v = verify_server_chain(c.chain, c.host, 0);
        EXPECT_STREQ(trust_name(v.trust), trust_name(c.want)) << v.reason;
        // The reason must be empty exactly when the chain is trusted, so every rejection carries
        // an explanation.
        EXPECT_EQ(v.reason.empty(), v.trust == ServerTrust::Trusted) << v.reason;
        // A distrusted certificate must be reported as such and not under another reason.
        if (c.distrust != Distrust::None) {
            EXPECT_EQ(v.reason, "explicitly distrusted");
        }
    }
}

}  // namespace
}  // namespace hr::platform
