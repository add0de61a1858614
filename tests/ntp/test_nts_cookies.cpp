// The cookie ring: oldest first, each cookie once, placeholders for what is
// missing, and nothing survives new keys.
#include <gtest/gtest.h>

#include "ntp/nts_cookies.h"

namespace hr::nts {
namespace {

using Bytes = std::vector<std::uint8_t>;

NtsKeys keys(std::uint8_t v) {
    NtsKeys k;
    k.c2s.fill(v);
    k.s2c.fill(std::uint8_t(v + 1));
    return k;
}

std::vector<Bytes> cookies(int n, std::uint8_t first) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) out.push_back(Bytes(4, std::uint8_t(first + i)));
    return out;
}

TEST(NtsCookies, TakeInOrderEachOnce) {
    CookieStore s;
    EXPECT_FALSE(s.has_keys());
    EXPECT_FALSE(s.take());
    s.reset(keys(1), cookies(3, 10));
    EXPECT_TRUE(s.has_keys());
    EXPECT_EQ(s.keys().c2s[0], 1);
    EXPECT_EQ(s.keys().s2c[0], 2);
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
    EXPECT_TRUE(s.has_keys()) << "keys stay until a new exchange";
}

TEST(NtsCookies, RefillWrapsAndFullRingReplacesOldest) {
    CookieStore s;
    s.reset(keys(1), cookies(10, 0));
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

TEST(NtsCookies, NewKeysDropEverything) {
    CookieStore s;
    s.reset(keys(1), cookies(5, 0));
    s.reset(keys(7), cookies(2, 100));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.keys().c2s[0], 7);
    EXPECT_EQ((*s.take())[0], 100);
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.has_keys());
    EXPECT_EQ(s.keys().c2s, NtsKeys{}.c2s) << "keys are wiped";
    s.add(Bytes(4, 1));
    EXPECT_TRUE(s.empty()) << "a cookie without keys is useless";
}

}  // namespace
}  // namespace hr::nts
