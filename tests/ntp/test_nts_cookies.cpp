// The cookie ring: oldest first, each cookie once, placeholders for what is
// missing, and nothing survives a new key exchange; keys wiped as they go.
#include <gtest/gtest.h>

#include <new>

#include "ntp/nts_cookies.h"

namespace hr::nts {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> cookies(int n, std::uint8_t first) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) out.push_back(Bytes(4, std::uint8_t(first + i)));
    return out;
}

TEST(NtsCookies, TakeInOrderEachOnce) {
    CookieStore s;
    EXPECT_FALSE(s.take());
    s.reset(cookies(3, 10));
    EXPECT_EQ(s.size(), 3u);
    // Placeholders after each take ask for what the ring misses.
    const std::size_t wanted[] = {5, 6, 7};
    for (int i = 0; i < 3; ++i) {
        auto c = s.take();
        ASSERT_TRUE(c);
        EXPECT_EQ(*c, Bytes(4, std::uint8_t(10 + i)));
        EXPECT_EQ(s.placeholders_wanted(), wanted[i]);
    }
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.take());
}

TEST(NtsCookies, RefillWrapsAndFullRingReplacesOldest) {
    CookieStore s;
    s.reset(cookies(10, 0));
    EXPECT_EQ(s.size(), 8u) << "only eight are kept";
    EXPECT_EQ(s.placeholders_wanted(), 0u);
    // Use one, get one back: the ring goes round.
    for (int round = 0; round < 20; ++round) {
        auto c = s.take();
        ASSERT_TRUE(c);
        EXPECT_EQ((*c)[0], std::uint8_t(round)) << round;
        s.add(Bytes(4, std::uint8_t(8 + round)));
        EXPECT_EQ(s.size(), 8u);
    }
    // A ninth cookie pushes the oldest out.
    s.add(Bytes(4, 0xFF));
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ((*s.take())[0], 21);
    s.add({});  // an empty cookie is no cookie
    EXPECT_EQ(s.size(), 7u);
}

TEST(NtsCookies, ANewKeyExchangeDropsEveryCookie) {
    CookieStore s;
    s.reset(cookies(5, 0));
    s.reset(cookies(2, 100));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ((*s.take())[0], 100);
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.take());
}

TEST(NtsCookies, KeysAreWipedWhereverACopyEnds) {
    NtsKeys k;
    k.c2s.fill(0x11);
    k.s2c.fill(0x22);
    NtsKeys copy = k;
    k.wipe();
    EXPECT_EQ(k.c2s, NtsKeys{}.c2s);
    EXPECT_EQ(k.s2c, NtsKeys{}.s2c);
    EXPECT_EQ(copy.c2s[0], 0x11) << "a copy is its own";

    // The destructor wipes too: look at the bytes a copy leaves behind.
    alignas(NtsKeys) unsigned char room[sizeof(NtsKeys)];
    auto* placed = new (room) NtsKeys(copy);
    placed->~NtsKeys();
    for (unsigned char b : room) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace hr::nts
