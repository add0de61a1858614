// AEAD_AES_SIV_CMAC_256 through OpenSSL: the RFC 5297 known answers, and
// that any change to what is authenticated is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntp/nts_aead.h"

namespace hr::nts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Spaces are dropped first, then each pair of hex digits becomes one byte, so "0a 1b" gives {0x0a,
// 0x1b}; the loop needs a full pair, so an odd last digit is left out.
Bytes hex(const std::string& s) {
    Bytes out;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// One known-answer case, every byte field written as spaced hex for hex().
struct Vector {
    const char* name;
    std::string key;
    std::vector<std::string> associated;  // the nonce, when there is one, last
    std::string plain;
    std::string sealed;  // SIV tag, then ciphertext
};

// RFC 5297 appendix A.1 (deterministic) and A.2 (two headers and a nonce).
const Vector VECTORS[] = {
    {"A.1",
     "fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff",
     {"10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627"},
     "11223344 55667788 99aabbcc ddee",
     "85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a fe5c"},
    {"A.2",
     "7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b 4c4d4e4f",
     {"00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc bbaa9988 77665544 33221100",
      "10203040 50607080 90a0", "09f91102 9d74e35b d84156c5 635688c0"},
     "74686973 20697320 736f6d65 20706c61 696e7465 78742074 6f20656e 63727970 74207573 696e6720 5349562d 414553",
     "7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 c889bf17 dba77ceb 094fa663 b7a3f748 ba8af829 "
     "ea64ad54 4a272e9c 485b62a3 fd5c0d"},
};

// Each vector is sealed and compared with the known output, then opened back to the plaintext;
// after that, single-bit changes to the sealed bytes and to each associated component must all be
// refused.
TEST(NtsAead, KnownAnswersSealAndOpen) {
    auto siv = SivCipher::create();
    ASSERT_TRUE(siv);
    for (const Vector& v : VECTORS) {
        SCOPED_TRACE(v.name);
        ASSERT_TRUE(siv->set_key(hex(v.key)));
        std::vector<Bytes> ad_bytes;
        for (const auto& a : v.associated) ad_bytes.push_back(hex(a));
        // The ByteSpan views point into ad_bytes, which stays alive for the whole iteration.
        std::vector<ByteSpan> ad(ad_bytes.begin(), ad_bytes.end());
        Bytes sealed, plain;
        ASSERT_TRUE(siv->encrypt(ad, hex(v.plain), sealed));
        EXPECT_EQ(sealed, hex(v.sealed));
        ASSERT_TRUE(siv->decrypt(ad, hex(v.sealed), plain));
        EXPECT_EQ(plain, hex(v.plain));

        // Every byte of the tag, the ciphertext and each associated component counts.
        Bytes bad = hex(v.sealed);
        for (std::size_t i = 0; i < bad.size(); ++i) {
            // Flip the low bit of one byte, expect a refusal, then restore it so the next pass
            // changes exactly one byte.
            bad[i] ^= 0x01;
            EXPECT_FALSE(siv->decrypt(ad, bad, plain)) << "sealed byte " << i;
            // plain still held the opened text from the check above, so this shows a failed
            // decrypt clears its output.
            EXPECT_TRUE(plain.empty());
            bad[i] ^= 0x01;
        }
        for (std::size_t k = 0; k < ad_bytes.size(); ++k) {
            auto changed = ad_bytes;
            // Every component in both vectors is non-empty, so index 0 exists; flipping its top
            // bit must break the tag.
            changed[k][0] ^= 0x80;
            std::vector<ByteSpan> cad(changed.begin(), changed.end());
            EXPECT_FALSE(siv->decrypt(cad, hex(v.sealed), plain)) << "component " << k;
        }
        // The components are not one concatenated string.
        if (ad_bytes.size() >= 2) {
            // In A.2 the first two components, 40 and 10 bytes, become one 50-byte component: the
            // same bytes in fewer components must not verify.
            Bytes joined = ad_bytes[0];
            joined.insert(joined.end(), ad_bytes[1].begin(), ad_bytes[1].end());
            std::vector<ByteSpan> jad{joined};
            for (std::size_t k = 2; k < ad_bytes.size(); ++k) jad.push_back(ad_bytes[k]);
            EXPECT_FALSE(siv->decrypt(jad, hex(v.sealed), plain));
        }
    }
}

// Only a 32-byte key is accepted here: 16 and 64 bytes fail, and until a key is set, encrypt fails
// too.
TEST(NtsAead, KeyRulesAndShortInput) {
    auto siv = SivCipher::create();
    ASSERT_TRUE(siv);
    Bytes out;
    const Bytes plain{1, 2, 3};
    EXPECT_FALSE(siv->encrypt({}, plain, out)) << "no key yet";
    EXPECT_FALSE(siv->set_key(Bytes(16, 1)));
    EXPECT_FALSE(siv->set_key(Bytes(64, 1)));
    EXPECT_FALSE(siv->has_key());
    ASSERT_TRUE(siv->set_key(Bytes(32, 1)));
    ASSERT_TRUE(siv->encrypt({}, plain, out));
    // The output is the tag followed by ciphertext as long as the plaintext: SIV_TAG_SIZE + 3
    // bytes here.
    EXPECT_EQ(out.size(), SIV_TAG_SIZE + plain.size());
    Bytes back;
    // Input shorter than one tag is refused outright.
    EXPECT_FALSE(siv->decrypt({}, Bytes(SIV_TAG_SIZE - 1, 0), back));
    // A failed set_key leaves no key behind.
    EXPECT_FALSE(siv->set_key(Bytes(31, 1)));
    // The failed 31-byte key removed the key set earlier, so the earlier output cannot be opened.
    EXPECT_FALSE(siv->decrypt({}, out, back));
    // Another key does not open it.
    ASSERT_TRUE(siv->set_key(Bytes(32, 2)));
    EXPECT_FALSE(siv->decrypt({}, out, back));
    ASSERT_TRUE(siv->set_key(Bytes(32, 1)));
    ASSERT_TRUE(siv->decrypt({}, out, back));
    EXPECT_EQ(back, plain);
}

// For each bad size, including zero and one byte either side of SIV_KEY_SIZE, a good key is set
// first; the bad set_key must then report no key and leave stored_key all zeros.
TEST(NtsAead, AKeyOfTheWrongSizeWipesTheOldKey) {
    auto siv = SivCipher::create();
    ASSERT_TRUE(siv);
    const Bytes old_key(SIV_KEY_SIZE, 0xA5);
    for (const std::size_t size : {std::size_t(0), std::size_t(16), SIV_KEY_SIZE - 1, SIV_KEY_SIZE + 1, std::size_t(64)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(siv->set_key(old_key));
        ASSERT_EQ(Bytes(siv->stored_key().begin(), siv->stored_key().end()), old_key);
        EXPECT_FALSE(siv->set_key(Bytes(size, 0x3C)));
        EXPECT_FALSE(siv->has_key());
        EXPECT_EQ(Bytes(siv->stored_key().begin(), siv->stored_key().end()), Bytes(SIV_KEY_SIZE, 0))
            << "bytes of the old key stay in memory";
    }
}

}  // namespace
}  // namespace hr::nts
