#pragma once
// Points SSL_CERT_FILE at a test certificate for this process (and the
// processes it starts) while the object lives.
#include <stdlib.h>

#include <optional>
#include <string>

namespace hr::ntptest {

class TrustFile {
public:
    explicit TrustFile(const std::string& pem) {
        if (const char* old = getenv("SSL_CERT_FILE")) old_ = old;
        setenv("SSL_CERT_FILE", pem.c_str(), 1);
    }
    ~TrustFile() {
        if (old_)
            setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    TrustFile(const TrustFile&) = delete;
    TrustFile& operator=(const TrustFile&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace hr::ntptest
