// The TLS layer's hold on the library: OpenSSL must outlive exit, since the
// worker may still be in a handshake when the program ends.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ntp/nts_aead.h"
#include "ntp/tls.h"

namespace hr {
namespace {

// Runs after the library's own exit handler when one exists, since handlers
// run in reverse order and this one comes first: 0 when the library is still
// standing, 3 when its clean-up has run.
void report_library_state() { _exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 0 : 3); }

TEST(TlsLibrary, ExitLeavesTheLibraryToAWorkerStillUsingIt) {
    // Each case in a fresh process: only the first start of the library decides.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* first_use;
        void (*use)();
    };
    const Case cases[] = {
        {"a TLS session", [] {
             std::string error;
             (void)tls::Session::create("localhost", "ntske/1", error);
         }},
        {"random bytes", [] {
             std::uint8_t b[16];
             (void)tls::random_bytes(b, sizeof b);
         }},
        {"an AES-SIV cipher", [] { (void)nts::SivCipher::create(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_use);
        EXPECT_EXIT(
            {
                std::atexit(report_library_state);
                c.use();
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace hr
