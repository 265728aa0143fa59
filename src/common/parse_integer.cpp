#include "common/parse_integer.h"

#include <limits>

namespace varnel2 {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return 0;

  // Hexadecimal prefixes come only without a sign.
  size_t hex_start = std::string_view::npos;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex_start = i + 1;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex_start = i + 2;
  }
  if (hex_start != std::string_view::npos) {
    uint32_t pattern = 0;
    for (size_t j = hex_start; j < text.size() && HexDigit(text[j]) >= 0; ++j) {
      pattern = (pattern << 4) | static_cast<uint32_t>(HexDigit(text[j]));
    }
    return static_cast<int32_t>(pattern);
  }

  bool negative = false;
  if (text[i] == '-' || text[i] == '+') {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate in 64 bits and saturate, so that long digit runs stay defined.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  size_t j = i;
  for (; j < text.size() && IsDecimal(text[j]); ++j) {
    magnitude = magnitude * 10 + (text[j] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  // A sign is kept only when the digits run to the end of the text.
  const bool keep_sign = negative && j == text.size();
  if (keep_sign) return static_cast<int32_t>(-magnitude);
  if (magnitude > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(magnitude);
}

}  // namespace varnel2
