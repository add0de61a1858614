#pragma once
// AEAD_AES_SIV_CMAC_256 (RFC 5297) for NTS, behind a small interface so that
// OpenSSL stays in nts_aead.cpp. Needs OpenSSL 3 (its "AES-128-SIV" cipher
// takes the 32-byte key this algorithm uses).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hr::nts {

using ByteSpan = std::span<const std::uint8_t>;

// The NTS-KE number of AEAD_AES_SIV_CMAC_256.
inline constexpr std::uint16_t AEAD_AES_SIV_CMAC_256 = 15;
inline constexpr std::size_t SIV_KEY_SIZE = 32;
inline constexpr std::size_t SIV_TAG_SIZE = 16;

// One cipher serves one thread at a time; the key stays until replaced.
class SivCipher {
public:
    // A cipher without a key, or nullptr when the library lacks AES-SIV.
    static std::unique_ptr<SivCipher> create();
    ~SivCipher();
    SivCipher(const SivCipher&) = delete;
    SivCipher& operator=(const SivCipher&) = delete;

    // Sets the 32-byte key; false for any other size (the cipher then has no
    // key, and the old key's bytes are wiped).
    bool set_key(ByteSpan key);
    bool has_key() const { return has_key_; }
    // The key storage itself, all zero without a key: for tests that check
    // that no old key is left behind.
    ByteSpan stored_key() const;

    // Seals plain under the associated-data components in order; as RFC 5116
    // uses SIV, the nonce is passed as the last component. out becomes the
    // 16-byte SIV tag followed by the ciphertext (same length as plain).
    // False without a key or on a library failure (out is then empty).
    bool encrypt(std::span<const ByteSpan> associated, ByteSpan plain, std::vector<std::uint8_t>& out);

    // Opens tag || ciphertext; false when it is shorter than a tag, fails
    // authentication, or there is no key (plain is then empty).
    bool decrypt(std::span<const ByteSpan> associated, ByteSpan sealed, std::vector<std::uint8_t>& plain);

private:
    SivCipher() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool has_key_ = false;
};

}  // namespace hr::nts
