// ParseInteger on arbitrary bytes: it must never crash or overflow, and it must keep the rules
// that edits and the settings file rely on, whatever follows the number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "common/parse_integer.h"

namespace {

using varnel2::ParseInteger;

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The longest prefix of text whose characters all pass is_digit, cut to max_length.
std::string_view DigitPrefix(std::string_view text, bool (*is_digit)(char), size_t max_length) {
  size_t n = 0;
  while (n < text.size() && n < max_length && is_digit(text[n])) ++n;
  return text.substr(0, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t value = ParseInteger(text);

  // Leading blanks never change the value.
  VARNEL2_FUZZ_CHECK(ParseInteger("  " + text) == value);

  // Up to nine decimal digits (they always fit) read as their value, with or without a sign,
  // and whatever non-digit follows them ends the number. A sign followed by digits and more
  // text keeps only the digits' value.
  const std::string_view digits = DigitPrefix(text, IsDecimal, 9);
  if (!digits.empty()) {
    const std::string number(digits);
    const int32_t expected = static_cast<int32_t>(std::strtol(number.c_str(), nullptr, 10));
    VARNEL2_FUZZ_CHECK(ParseInteger(number) == expected);
    VARNEL2_FUZZ_CHECK(ParseInteger("+" + number) == expected);
    VARNEL2_FUZZ_CHECK(ParseInteger("-" + number) == -expected);
    const std::string tail = "#" + text.substr(digits.size());
    // "0" followed by "x" starts a hexadecimal number instead.
    if (number != "0" || tail.size() < 2 || (tail[1] != 'x' && tail[1] != 'X')) {
      VARNEL2_FUZZ_CHECK(ParseInteger(number + tail) == expected);
      VARNEL2_FUZZ_CHECK(ParseInteger("-" + number + tail) == expected);
    }
  }

  // Up to eight hexadecimal digits after each prefix read as a 32-bit pattern.
  const std::string_view hex = DigitPrefix(text, IsHex, 8);
  if (!hex.empty()) {
    const std::string number(hex);
    const auto expected =
        static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(number.c_str(), nullptr, 16)));
    for (const char* prefix : {"$", "x", "X", "0x", "0X"}) {
      VARNEL2_FUZZ_CHECK(ParseInteger(prefix + number) == expected);
      VARNEL2_FUZZ_CHECK(ParseInteger(prefix + number + "g" + text) == expected);
    }
  }
  return 0;
}
