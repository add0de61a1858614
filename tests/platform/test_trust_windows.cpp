// The system's trusted roots as OpenSSL reads them.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/trust.h"

namespace hr::platform {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

TEST(trust_windows, roots_are_whole_der_certificates_of_authorities) {
    const std::vector<std::string> roots = system_root_certificates();
    ASSERT_FALSE(roots.empty()) << "the ROOT store gave no certificates";
    int self_signed_authorities = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string& der = roots[i];
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, long(der.size())));
        ASSERT_TRUE(cert) << "certificate " << i << " of " << der.size() << " bytes does not parse";
        // One certificate per blob, nothing cut off or left over.
        EXPECT_EQ(reinterpret_cast<const char*>(p), der.data() + der.size()) << "certificate " << i;
        if (X509_check_ca(cert.get()) != 0 && X509_check_issued(cert.get(), cert.get()) == X509_V_OK)
            ++self_signed_authorities;
    }
    EXPECT_GT(self_signed_authorities, 0) << "no root authority among " << roots.size();
}

}  // namespace
}  // namespace hr::platform
