#pragma once
// The NTS cookies from one key exchange, with no I/O: a fixed ring of eight
// cookies, each used once; a request asks for as many new cookies as are
// missing, and a new key exchange replaces them all. The keys themselves
// live only in the client's ciphers; NtsKeys is the short-lived form they
// travel in from the key exchange, wiped wherever a copy ends.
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

    NtsKeys() = default;
    NtsKeys(const NtsKeys&) = default;
    NtsKeys& operator=(const NtsKeys&) = default;
    ~NtsKeys() { wipe(); }
    // Overwrites both keys with zeros in a way the compiler keeps.
    void wipe();
};

class CookieStore {
public:
    static constexpr std::size_t CAPACITY = 8;

    // After a key exchange: these cookies replace all that were held
    // (cookies beyond CAPACITY are dropped).
    void reset(const std::vector<std::vector<std::uint8_t>>& cookies);
    // Forgets every cookie (the server changed).
    void clear();

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Removes and returns the oldest cookie; nothing when empty.
    std::optional<std::vector<std::uint8_t>> take();
    // Cookie Placeholders for a request whose cookie was just taken, so that
    // the reply's cookies fill the ring again: CAPACITY - 1 - size().
    std::size_t placeholders_wanted() const;
    // Adds a cookie from an authenticated reply; when full, the oldest is
    // replaced. An empty cookie is ignored.
    void add(std::vector<std::uint8_t> cookie);

private:
    std::array<std::vector<std::uint8_t>, CAPACITY> cookies_;
    std::size_t index_ = 0;  // the oldest cookie
    std::size_t count_ = 0;
};

}  // namespace hr::nts
