/*
 * Keeps the NTS cookies in a ring: index_ marks the oldest slot and count_ the number held, so
 * take empties slots from the front and add fills slot index_ + count_, overwriting the oldest
 * once all CAPACITY slots are full; NtsKeys::wipe clears both key arrays with OPENSSL_cleanse.
 */
#include "ntp/nts_cookies.h"

#include <openssl/crypto.h>

namespace hr::nts {

void NtsKeys::wipe() {
    OPENSSL_cleanse(c2s.data(), c2s.size());
    OPENSSL_cleanse(s2c.data(), s2c.size());
}

void CookieStore::reset(const std::vector<std::vector<std::uint8_t>>& cookies) {
    clear();
    for (const auto& c : cookies) {
        if (count_ == CAPACITY) break;
        add(c);
    }
}

void CookieStore::clear() {
    for (auto& c : cookies_) c.clear();
    index_ = 0;
    count_ = 0;
}

std::optional<std::vector<std::uint8_t>> CookieStore::take() {
    if (count_ == 0) return std::nullopt;
    std::vector<std::uint8_t> c = std::move(cookies_[index_]);
    cookies_[index_].clear();
    // With index_ 7 and count_ 3 the cookies sit in slots 7, 0 and 1; take returns slot 7 and
    // leaves index_ at 0.
    index_ = (index_ + 1) % CAPACITY;
    --count_;
    return c;
}

std::size_t CookieStore::placeholders_wanted() const { return count_ >= CAPACITY - 1 ? 0 : CAPACITY - 1 - count_; }

void CookieStore::add(std::vector<std::uint8_t> cookie) {
    if (cookie.empty()) return;
    if (count_ == CAPACITY) {
        cookies_[index_] = std::move(cookie);  // the oldest makes room
        index_ = (index_ + 1) % CAPACITY;
        return;
    }
    cookies_[(index_ + count_) % CAPACITY] = std::move(cookie);
    ++count_;
}

}  // namespace hr::nts
