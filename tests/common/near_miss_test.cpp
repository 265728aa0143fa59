#include "common/near_miss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel2 {
namespace {

TEST(NearestNameTest, TheNameWithTheFewestEditsWithinTwo) {
  const std::vector<std::string> names = {"set", "serve", "ports", "upload", "--link"};
  struct Case {
    const char* text;
    const char* nearest;
  };
  for (const Case& c :
       {Case{"sett", "set"}, Case{"SET", "set"}, Case{"sevre", "serve"}, Case{"uplaod", "upload"},
        Case{"port", "ports"}, Case{"--lnk", "--link"}, Case{"--LINK", "--link"},
        // A tie goes to the first name; nothing when every name is far off.
        Case{"se", "set"}, Case{"frobnicate", ""}, Case{"", ""}, Case{"xyz", ""},
        // Two edits on a three-letter name would make almost anything near.
        Case{"s", ""}, Case{"xet", "set"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NearestName(c.text, names), c.nearest);
  }
  EXPECT_EQ(NearestName("anything", {}), "");
}

}  // namespace
}  // namespace varnel2
