#pragma once
// The NTS cookies and keys from one key exchange, with no I/O: a fixed ring
// of eight cookies, each used once; a request asks for as many new cookies
// as are missing, and a new key exchange drops everything.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ntp/nts_aead.h"

namespace hr::nts {

struct NtsKeys {
    std::array<std::uint8_t, SIV_KEY_SIZE> c2s{};
    std::array<std::uint8_t, SIV_KEY_SIZE> s2c{};
};

class CookieStore {
public:
    static constexpr std::size_t CAPACITY = 8;

    // After a key exchange: these keys and cookies replace all that was held
    // (cookies beyond CAPACITY are dropped).
    void reset(const NtsKeys& keys, const std::vector<std::vector<std::uint8_t>>& cookies);
    // Forgets keys and cookies (the server changed, or the server said NTSN).
    void clear();

    bool has_keys() const { return has_keys_; }
    const NtsKeys& keys() const { return keys_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Removes and returns the oldest cookie; nothing when empty.
    std::optional<std::vector<std::uint8_t>> take();
    // Cookie Placeholders for a request whose cookie was just taken, so that
    // the reply's cookies fill the ring again: CAPACITY - 1 - size().
    std::size_t placeholders_wanted() const;
    // Adds a cookie from a reply; when full, the oldest is replaced.
    // Ignored without keys (they belong to an exchange that was dropped).
    void add(std::vector<std::uint8_t> cookie);

private:
    std::array<std::vector<std::uint8_t>, CAPACITY> cookies_;
    std::size_t index_ = 0;  // the oldest cookie
    std::size_t count_ = 0;
    NtsKeys keys_;
    bool has_keys_ = false;
};

}  // namespace hr::nts
