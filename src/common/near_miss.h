#pragma once

// Suggestions for a name that was mistyped: the known name nearest to what was given.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel2 {

// The fewest single-character edits (insert, delete, replace) from `a` to `b`, letters in any
// case.
size_t EditDistance(std::string_view a, std::string_view b);

// The name among `names` that `text` reaches with the fewest single-character edits (insert,
// delete, replace; letters in any case), when that is at most two and at most half the name's
// length; the first one on a tie. Never `text` itself: empty when no other name is that near.
std::string NearestName(std::string_view text, const std::vector<std::string>& names);

}  // namespace varnel2
