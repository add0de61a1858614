#pragma once
// Two copies' changes to one settings file, brought together: what this copy
// changed since it last read or wrote the file (base -> mine) is applied onto
// what the file holds now (theirs).
#include "settings/settings.h"

namespace hr {

// A three-way merge of repaired records. Clocks are matched by id: added,
// removed, moved and edited field by field; the servers field by field. Where
// both changed the same field, mine wins: this save is the later change. A
// clock both added under one id is kept twice, mine under a new id. The
// result is repaired and never has an empty clock list.
Settings merge_settings(const Settings& base, const Settings& mine, const Settings& theirs);

}  // namespace hr
