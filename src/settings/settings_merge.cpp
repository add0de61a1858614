#include "settings/settings_merge.h"

#include <algorithm>
#include <set>

namespace hr {
namespace {

const ClockCfg* find(const std::vector<ClockCfg>& clocks, std::uint64_t id) {
    for (const ClockCfg& c : clocks)
        if (c.id == id) return &c;
    return nullptr;
}

template <class T>
const T& pick(const T& base, const T& mine, const T& theirs) {
    return mine != base ? mine : theirs;
}

ClockCfg merge_clock(const ClockCfg& base, const ClockCfg& mine, const ClockCfg& theirs) {
    ClockCfg out;
    out.id = mine.id;
    out.zone = pick(base.zone, mine.zone, theirs.zone);
    out.label = pick(base.label, mine.label, theirs.label);
    out.style = pick(base.style, mine.style, theirs.style);
    out.colour = pick(base.colour, mine.colour, theirs.colour);
    out.hour24 = pick(base.hour24, mine.hour24, theirs.hour24);
    return out;
}

// The ids of `list` that are also in `other`, in the order of `list`.
std::vector<std::uint64_t> common_order(const std::vector<ClockCfg>& list, const std::vector<ClockCfg>& other) {
    std::vector<std::uint64_t> ids;
    for (const ClockCfg& c : list)
        if (find(other, c.id)) ids.push_back(c.id);
    return ids;
}

std::uint64_t top_id(const Settings& s) {
    std::uint64_t top = 0;
    for (const ClockCfg& c : s.clocks) top = std::max(top, c.id);
    return top;
}

}  // namespace

Settings merge_settings(const Settings& base, const Settings& mine_in, const Settings& theirs) {
    Settings out;
    out.server = pick(base.server, mine_in.server, theirs.server);
    out.backup = pick(base.backup, mine_in.backup, theirs.backup);
    out.next_id = std::max({base.next_id, mine_in.next_id, theirs.next_id});

    // A clock each copy added under the same id stays twice: mine gets a new id.
    Settings mine = mine_in;
    std::uint64_t fresh = std::max({out.next_id, top_id(mine) + 1, top_id(theirs) + 1});
    for (ClockCfg& m : mine.clocks) {
        const ClockCfg* t = find(theirs.clocks, m.id);
        if (!find(base.clocks, m.id) && t && *t != m) m.id = fresh++;
    }
    out.next_id = std::max(out.next_id, fresh);

    // Which clocks stay, and with what.
    std::vector<ClockCfg> kept;
    for (const ClockCfg& t : theirs.clocks) {
        const ClockCfg* b = find(base.clocks, t.id);
        const ClockCfg* m = find(mine.clocks, t.id);
        if (b && !m) continue;  // removed here
        if (b && m) kept.push_back(merge_clock(*b, *m, t));
        else kept.push_back(m ? *m : t);  // added there (or here, alike)
    }
    for (const ClockCfg& m : mine.clocks) {
        if (find(theirs.clocks, m.id)) continue;
        const ClockCfg* b = find(base.clocks, m.id);
        // Removed there: gone, unless changed here since, which is later.
        if (b && *b == m) continue;
        kept.push_back(m);
    }
    // Both removed what the other kept: the rack still needs a clock.
    if (kept.empty()) kept = mine.clocks;

    // The order: mine where this copy moved clocks, else theirs; the clocks
    // only the other list has go in after the clock they follow there.
    const bool moved_here = common_order(mine.clocks, base.clocks) != common_order(base.clocks, mine.clocks);
    const std::vector<ClockCfg>& first = moved_here ? mine.clocks : theirs.clocks;
    const std::vector<ClockCfg>& second = moved_here ? theirs.clocks : mine.clocks;
    std::vector<std::uint64_t> order;
    for (const ClockCfg& c : first)
        if (find(kept, c.id)) order.push_back(c.id);
    std::size_t at = 0;  // where the next clock of the second list goes
    for (const ClockCfg& c : second) {
        auto placed = std::find(order.begin(), order.end(), c.id);
        if (placed != order.end()) {
            at = std::size_t(placed - order.begin()) + 1;
        } else if (find(kept, c.id)) {
            // After the clocks only the first list has there: they came first.
            while (at < order.size() && !find(second, order[at])) ++at;
            order.insert(order.begin() + std::ptrdiff_t(at), c.id);
            ++at;
        }
    }
    for (std::uint64_t id : order) out.clocks.push_back(*find(kept, id));
    return repair_settings(std::move(out));
}

}  // namespace hr
