#pragma once

#include <cstdint>
#include <string_view>

namespace varnel2 {

// Converts the text of an edit or a settings line to a number. Never fails: whatever is not
// a digit ends the number, and a text without digits gives 0.
//
// - Leading spaces (only ' ') are skipped.
// - "-" or "+" directly followed by decimal digits; a minus sign and digits give the negative
//   value, but when anything other than a digit follows the digits the sign is dropped.
// - Without a sign, "$", "x", "X", "0x" or "0X" introduce hexadecimal digits, taken as a
//   32-bit pattern ("$FFFFFFFF" is -1).
// - Values that do not fit: decimal digits saturate at 2147483647 (or -2147483648 with a
//   valid minus sign); hexadecimal keeps the low 32 bits of the digits read.
int32_t ParseInteger(std::string_view text);

}  // namespace varnel2
