/*
 * Implements SivCipher over OpenSSL's AES-128-SIV cipher. create fetches the cipher and one
 * context once, and set_key keeps the 32-byte key in Impl. encrypt and decrypt each reset the
 * context and initialise it again with that key. They then feed each associated-data component as
 * a separate S2V input, process the body, and reset the context once more. The one context is
 * shared by every call, and the key bytes are wiped when replaced and on destruction.
 */
#include "ntp/nts_aead.h"

#include <openssl/evp.h>

#include "ntp/tls.h"

namespace hr::nts {

struct SivCipher::Impl {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    std::uint8_t key[SIV_KEY_SIZE] = {};
    // This also runs when create gives up after a partial set-up; the OpenSSL free calls accept
    // null.
    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        OPENSSL_cleanse(key, sizeof key);
    }
};

namespace {

// Every associated-data component, in order; each call is one S2V input,
// empty ones included.
bool feed_associated(EVP_CIPHER_CTX* ctx, std::span<const ByteSpan> associated, bool enc) {
    static const std::uint8_t none = 0;
    for (const ByteSpan& a : associated) {
        int len = 0;
        if (a.size() > std::size_t(INT32_MAX)) return false;
        // An empty component still makes one update call of length zero, with a non-null pointer,
        // so it counts as its own S2V input.
        const std::uint8_t* p = a.empty() ? &none : a.data();
        const int ok = enc ? EVP_EncryptUpdate(ctx, nullptr, &len, p, int(a.size()))
                           : EVP_DecryptUpdate(ctx, nullptr, &len, p, int(a.size()));
        if (ok != 1) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<SivCipher> SivCipher::create() {
    if (!tls::init_library()) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
    impl->ctx = EVP_CIPHER_CTX_new();
    // The header relies on this cipher taking a 32-byte key; any other length makes create return
    // nullptr.
    if (!impl->cipher || !impl->ctx || EVP_CIPHER_get_key_length(impl->cipher) != int(SIV_KEY_SIZE))
        return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<SivCipher> c(new SivCipher());
    c->impl_ = std::move(impl);
    return c;
}

SivCipher::~SivCipher() = default;

ByteSpan SivCipher::stored_key() const { return ByteSpan(impl_->key, sizeof impl_->key); }

bool SivCipher::set_key(ByteSpan key) {
    // The old key goes whatever happens next, so a refused one leaves no copy.
    has_key_ = false;
    // The old key is wiped before the size check, so a rejected key leaves the cipher keyless.
    OPENSSL_cleanse(impl_->key, sizeof impl_->key);
    if (key.size() != SIV_KEY_SIZE) return false;
    std::copy(key.begin(), key.end(), impl_->key);
    has_key_ = true;
    return true;
}

bool SivCipher::encrypt(std::span<const ByteSpan> associated, ByteSpan plain, std::vector<std::uint8_t>& out) {
    out.clear();
    // The limit keeps SIV_TAG_SIZE + plain.size() within int range for the library calls.
    if (!has_key_ || plain.size() > std::size_t(INT32_MAX) - SIV_TAG_SIZE) return false;
    EVP_CIPHER_CTX* ctx = impl_->ctx;
    // The first 16 bytes hold the tag and the ciphertext follows, so a 48-byte plain gives 64
    // bytes.
    std::vector<std::uint8_t> sealed(SIV_TAG_SIZE + plain.size());
    int len = 0, fin = 0;
    static const std::uint8_t none = 0;
    const bool ok = EVP_CIPHER_CTX_reset(ctx) == 1 &&
                    EVP_EncryptInit_ex(ctx, impl_->cipher, nullptr, impl_->key, nullptr) == 1 &&
                    feed_associated(ctx, associated, true) &&
                    EVP_EncryptUpdate(ctx, sealed.data() + SIV_TAG_SIZE, &len,
                                      plain.empty() ? &none : plain.data(), int(plain.size())) == 1 &&
                    std::size_t(len) == plain.size() &&
                    EVP_EncryptFinal_ex(ctx, sealed.data() + SIV_TAG_SIZE + len, &fin) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(SIV_TAG_SIZE), sealed.data()) == 1;
    // The reset runs on success and on failure alike, so the next call always starts from a fresh
    // init.
    EVP_CIPHER_CTX_reset(ctx);
    if (!ok) return false;
    out = std::move(sealed);
    return true;
}

bool SivCipher::decrypt(std::span<const ByteSpan> associated, ByteSpan sealed, std::vector<std::uint8_t>& plain) {
    plain.clear();
    if (!has_key_ || sealed.size() < SIV_TAG_SIZE || sealed.size() > std::size_t(INT32_MAX)) return false;
    EVP_CIPHER_CTX* ctx = impl_->ctx;
    const std::size_t n = sealed.size() - SIV_TAG_SIZE;
    // A 16-byte sealed input gives n = 0, a one-byte buffer, and then an empty plain after the
    // resize.
    std::vector<std::uint8_t> out(n + 1);  // never zero-sized, so data() is valid
    std::uint8_t tag[SIV_TAG_SIZE];
    std::copy(sealed.begin(), sealed.begin() + SIV_TAG_SIZE, tag);
    int len = 0, fin = 0;
    static const std::uint8_t none = 0;
    const bool ok = EVP_CIPHER_CTX_reset(ctx) == 1 &&
                    EVP_DecryptInit_ex(ctx, impl_->cipher, nullptr, impl_->key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(SIV_TAG_SIZE), tag) == 1 &&
                    feed_associated(ctx, associated, false) &&
                    EVP_DecryptUpdate(ctx, out.data(), &len, n ? sealed.data() + SIV_TAG_SIZE : &none, int(n)) == 1 &&
                    std::size_t(len) == n && EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_reset(ctx);
    if (!ok) {
        // On a failed check, any partly decrypted bytes are wiped before they are dropped.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    out.resize(n);
    plain = std::move(out);
    return true;
}

}  // namespace hr::nts
