// The Value Change Dump writer, read back with a small reader of the format's own.

#include "sim/vcd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace varnel2::sim {
namespace {

struct Change {
  int64_t time;
  std::string signal;
  char value;
  bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Change& change) {
  return out << "#" << change.time << " " << change.signal << "=" << change.value;
}

struct ParsedVcd {
  std::string timescale;
  std::map<std::string, std::string> declarations;  // name -> "type size id"
  std::vector<Change> changes;
  int64_t last_time = -1;
};

// Reads the subset of the format that a viewer needs from us: the header's timescale and
// variables, then time stamps and scalar value changes. Fails the test on anything else.
ParsedVcd ReadVcd(const std::string& text) {
  ParsedVcd parsed;
  std::istringstream in(text);
  std::map<std::string, std::string> names;  // id -> name
  std::string token;
  const auto rest_of_section = [&] {
    std::string words;
    while (in >> token && token != "$end") words += (words.empty() ? "" : " ") + token;
    EXPECT_EQ(token, "$end") << "unterminated section";
    return words;
  };
  bool header = true;
  int64_t time = -1;
  while (in >> token) {
    if (header) {
      if (token == "$timescale") {
        parsed.timescale = rest_of_section();
      } else if (token == "$var") {
        std::string type, size, id, name;
        in >> type >> size >> id >> name;
        parsed.declarations[name] = type + " " + size + " " + id;
        names[id] = name;
        EXPECT_EQ(rest_of_section(), "") << "extra words in the declaration of " << name;
      } else if (token == "$enddefinitions") {
        rest_of_section();
        header = false;
      } else if (token == "$comment" || token == "$scope" || token == "$upscope") {
        rest_of_section();
      } else {
        ADD_FAILURE() << "unexpected header token " << token;
      }
      continue;
    }
    if (token == "$dumpvars" || token == "$end") continue;
    if (token[0] == '#') {
      const int64_t next = std::stoll(token.substr(1));
      EXPECT_GT(next, time) << "time stamps must increase";
      time = next;
      parsed.last_time = time;
      continue;
    }
    const std::string id = token.substr(1);
    if (token.size() < 2 || std::string("01xz").find(token[0]) == std::string::npos ||
        names.count(id) == 0) {
      ADD_FAILURE() << "not a scalar change of a declared signal: " << token;
      continue;
    }
    EXPECT_GE(time, 0) << "value change before the first time stamp";
    parsed.changes.push_back({time, names[id], token[0]});
  }
  EXPECT_FALSE(header) << "no $enddefinitions";
  return parsed;
}

// The levels each step shows, rebuilt from the changes: step k starts at k * 1e9 / rate ns.
std::vector<LineLevels> LevelsAtSteps(const ParsedVcd& parsed, size_t steps, int64_t rate) {
  std::vector<LineLevels> levels;
  for (size_t k = 0; k < steps; ++k) {
    const int64_t start = static_cast<int64_t>(k) * 1000000000 / rate;
    LineLevels level{false, false};
    for (const Change& change : parsed.changes) {
      if (change.time > start) break;
      (change.signal == "scl" ? level.scl : level.sda) = change.value == '1';
    }
    levels.push_back(level);
  }
  return levels;
}

TEST(VcdTest, DeclaresTwoWiresInNanoseconds) {
  const std::vector<LineLevels> levels = {{true, true}};
  const std::string vcd = LevelsToVcd(levels, kNominalImagesPerSecond, "frame 6060");
  const ParsedVcd parsed = ReadVcd(vcd);
  EXPECT_EQ(parsed.timescale, "1 ns");
  ASSERT_EQ(parsed.declarations.size(), 2u);
  EXPECT_EQ(parsed.declarations.at("scl").substr(0, 7), "wire 1 ");
  EXPECT_EQ(parsed.declarations.at("sda").substr(0, 7), "wire 1 ");
  EXPECT_NE(parsed.declarations.at("scl"), parsed.declarations.at("sda"));
  EXPECT_NE(vcd.find("$comment\n  frame 6060\n$end\n"), std::string::npos) << vcd;
  EXPECT_EQ(kNominalImagesPerSecond, 614400);
}

TEST(VcdTest, WritesOnlyChangesAtEachImagesTime) {
  struct Case {
    const char* name;
    std::vector<LineLevels> levels;
    int64_t rate;
    std::vector<Change> changes;
    int64_t last_time;
  };
  const Case cases[] = {
      {"nothing", {}, kNominalImagesPerSecond, {{0, "scl", 'x'}, {0, "sda", 'x'}}, 0},
      {"one image",
       {{true, false}},
       kNominalImagesPerSecond,
       {{0, "scl", '1'}, {0, "sda", '0'}},
       1627},
      // Idle and a start condition from both lines low, at 1627.6 ns per image.
      {"idle and start",
       {{false, false}, {true, false}, {true, true}, {true, false}, {false, false}},
       kNominalImagesPerSecond,
       {{0, "scl", '0'},
        {0, "sda", '0'},
        {1627, "scl", '1'},
        {3255, "sda", '1'},
        {4882, "sda", '0'},
        {6510, "scl", '0'}},
       8138},
      // A line driven to the level it has is a step without a change.
      {"repeated level",
       {{true, true}, {false, true}, {false, true}, {true, true}},
       1000,
       {{0, "scl", '1'}, {0, "sda", '1'}, {1000000, "scl", '0'}, {3000000, "scl", '1'}},
       4000000},
      // Both lines changing in one image.
      {"both at once",
       {{false, false}, {true, true}},
       1000000000,
       {{0, "scl", '0'}, {0, "sda", '0'}, {1, "scl", '1'}, {1, "sda", '1'}},
       2},
  };
  for (const Case& c : cases) {
    const ParsedVcd parsed = ReadVcd(LevelsToVcd(c.levels, c.rate, c.name));
    EXPECT_EQ(parsed.changes, c.changes) << c.name;
    EXPECT_EQ(parsed.last_time, c.last_time) << c.name;
  }
}

TEST(VcdTest, AFrameReadsBackStepByStepInBothPinSenses) {
  // Idle, start and the address byte 0xD2 with its ninth clock, as the UM232R gets them.
  const std::vector<uint8_t> images = {0xFF, 0xFF, 0xEF, 0xEB, 0xFB, 0xFF, 0xFB, 0xFB,
                                       0xFF, 0xFB, 0xEB, 0xEF, 0xEB, 0xFB, 0xFF, 0xFB,
                                       0xEB, 0xEF, 0xEB, 0xEB, 0xEF, 0xEB, 0xFB, 0xFF,
                                       0xFB, 0xEB, 0xEF, 0xEB, 0xFB, 0xFF, 0xFB};
  std::vector<uint8_t> inverted;
  for (uint8_t image : images) inverted.push_back(image ^ 0x14);
  for (const auto& [frame, link_mode] : {std::pair{images, 11}, std::pair{inverted, 12}}) {
    const std::vector<LineLevels> levels = LevelsFromPinImages(frame, link_mode);
    ASSERT_EQ(levels.size(), frame.size());
    const ParsedVcd parsed = ReadVcd(LevelsToVcd(levels, kNominalImagesPerSecond, "frame"));
    EXPECT_EQ(LevelsAtSteps(parsed, levels.size(), kNominalImagesPerSecond), levels)
        << "link " << link_mode;
    EXPECT_EQ(parsed.last_time, 31 * 1000000000LL / kNominalImagesPerSecond);
    // The data line falls while the clock is high: the start condition at the third image.
    EXPECT_EQ(parsed.changes[2], (Change{2 * 1000000000LL / kNominalImagesPerSecond, "sda", '0'}))
        << "link " << link_mode;
  }
}

}  // namespace
}  // namespace varnel2::sim
