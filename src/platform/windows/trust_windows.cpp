// OpenSSL on Windows has no system trust store of its own: the roots come from
// the certificate store that the rest of the system uses.
#include <windows.h>
#include <wincrypt.h>

#include "platform/trust.h"

namespace hr::platform {

std::vector<std::string> system_root_certificates() {
    std::vector<std::string> out;
    // The user's view of "ROOT" also holds the machine's roots.
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return out;
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the previous context.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (cert->dwCertEncodingType & X509_ASN_ENCODING && cert->cbCertEncoded > 0)
            out.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return out;
}

}  // namespace hr::platform
