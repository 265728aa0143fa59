#include "common/parse_integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace varnel2 {
namespace {

struct ParseCase {
  std::string_view text;
  int32_t expected;
};

TEST(ParseIntegerTest, ConvertsTextsTheWayEditsAndSettingsLinesNeed) {
  const ParseCase cases[] = {
      // Nothing to convert.
      {"", 0},
      {" ", 0},
      {"   ", 0},
      {"abc", 0},
      {"x", 0},
      {"$", 0},
      {"0x", 0},
      {"-", 0},
      {"+", 0},
      {"- 5", 0},  // the sign must be followed directly by digits
      {"-$5", 0},  // no sign before a hexadecimal prefix
      {"\t5", 0},  // only the space character counts as a blank
      // Decimal.
      {"0", 0},
      {"7", 7},
      {"6060", 6060},
      {"   42", 42},
      {"12 ", 12},
      {"12abc", 12},
      {"1 2", 1},
      {"007", 7},
      {"+7", 7},
      {"-5", -5},
      {"  -30", -30},
      {"-0", 0},
      // A sign, digits and then anything else: the sign is dropped.
      {"-5x", 5},
      {"-5 ", 5},
      {"-12.5", 12},
      {"+7x", 7},
      // Hexadecimal, every prefix, either case of digit, as a 32-bit pattern.
      {"$ff", 255},
      {"$FF", 255},
      {"xFf", 255},
      {"X10", 16},
      {"0x1a", 26},
      {"0X7fffffff", 2147483647},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"  $10 ", 16},
      {"$1g", 1},
      {"$123456789", 0x23456789},  // more than eight digits keep the low 32 bits
      // Decimal values beyond 32 bits saturate.
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999", 2147483647},
      {"99999999999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999", INT32_MIN},
      {"-99999999999x", 2147483647},  // sign dropped, magnitude saturated
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace varnel2
