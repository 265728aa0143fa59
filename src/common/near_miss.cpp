#include "common/near_miss.h"

#include <algorithm>

namespace varnel2 {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t replace = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string NearestName(std::string_view text, const std::vector<std::string>& names) {
  // Anything longer than every name plus two cannot be near; this also bounds the work.
  constexpr size_t kMostEdits = 2;
  std::string best;
  size_t best_distance = kMostEdits + 1;
  for (const std::string& name : names) {
    // A suggestion never repeats what was given.
    if (text.size() > name.size() + kMostEdits || text == name) continue;
    const size_t distance = EditDistance(text, name);
    if (distance < best_distance && 2 * distance <= name.size()) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace varnel2
