#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace hr {

struct MoveUp { std::size_t index; };
struct MoveDown { std::size_t index; };
struct Remove { std::size_t index; };
struct ChangeZone { std::uint64_t id; };

using ClockAction = std::variant<MoveUp, MoveDown, Remove, ChangeZone>;

// One slot per frame; a later request replaces an earlier one.
using PendingAction = std::optional<ClockAction>;

}  // namespace hr
