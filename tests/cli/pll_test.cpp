// Runs the real varnel2ctl and looks at what `pll` prints and how it exits.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/run_varnel2ctl.h"

namespace {

using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

TEST(PllCommandTest, PrintsOneLinePerSetting) {
  struct Case {
    QStringList arguments;
    std::string out;
  };
  const Case cases[] = {
      {{"pll", "6060"}, "6060 10 606 25 6060\n"},
      {{"pll", "20"}, "20 253 1000 40 20\n"},
      {{"pll", "55"}, "55 173 1000 40 56\n"},
      {{"pll", "29992"}, "29992 4 1967 41 29985\n"},
      {{"pll", "30000..30000"}, "30000 4 1968 41 30000\n"},
      {{"pll", "3998..4002"},
       "3998 25 1999 50 3998\n"
       "3999 25 1999 50 3998\n"
       "4000 25 2000 50 4000\n"
       "4001 10 512 32 4000\n"
       "4002 10 1601 100 4002\n"},
      {{"pll", "59..60"},
       "59 170 1000 40 60\n"
       "60 125 120 40 60\n"},
  };
  for (const Case& c : cases) {
    const Varnel2ctlRun result = RunVarnel2ctl(c.arguments);
    EXPECT_EQ(result.exit_code, 0) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(result.out, c.out) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(result.err, "") << c.arguments.join(' ').toStdString();
  }
}

TEST(PllCommandTest, PrintsTheWholeRangeInOrder) {
  const Varnel2ctlRun result = RunVarnel2ctl({"pll", "20..30000"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(result.out.substr(start, end - start));
  }
  EXPECT_EQ(start, result.out.size()) << "the output must end with a line end";
  ASSERT_EQ(lines.size(), 29981u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t setting = 20 + static_cast<int32_t>(i);
    long values[5];
    int used = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%ld %ld %ld %ld %ld%n", &values[0], &values[1],
                          &values[2], &values[3], &values[4], &used),
              5)
        << lines[i];
    ASSERT_EQ(static_cast<size_t>(used), lines[i].size()) << lines[i];
    ASSERT_EQ(values[0], setting) << lines[i];
  }
  EXPECT_EQ(lines[6060 - 20], "6060 10 606 25 6060");
  EXPECT_EQ(lines[20001 - 20], "20001 4 1984 62 20000");
}

TEST(PllCommandTest, RejectsBadArgumentsWithStatusTwoAndNoOutput) {
  struct Case {
    QStringList arguments;
    std::string message;  // part of the error on stderr
  };
  const Case cases[] = {
      {{"pll"}, "missing setting"},
      {{"pll", "19"}, "setting 19 is outside 20..30000"},
      {{"pll", "0"}, "setting 0 is outside"},
      {{"pll", "-5"}, "setting -5 is outside"},
      {{"pll", "30001"}, "setting 30001 is outside"},
      {{"pll", "99999999999999999999"}, "is outside"},
      {{"pll", "19..25"}, "setting 19 is outside"},
      {{"pll", "20..30001"}, "setting 30001 is outside"},
      {{"pll", "30..20"}, "runs downward"},
      {{"pll", "5.."}, "'5..' is not a setting"},
      {{"pll", "..9"}, "'..9' is not a setting"},
      {{"pll", "20...30"}, "is not a setting"},
      {{"pll", "abc"}, "'abc' is not a setting"},
      {{"pll", "6060 "}, "is not a setting"},
      {{"pll", "$ff"}, "is not a setting"},
      {{"pll", ""}, "is not a setting"},
      {{"pll", "20", "30"}, "too many arguments"},
      {{"pll", "--bogus", "6060"}, "bogus"},
  };
  for (const Case& c : cases) {
    const std::string arguments = c.arguments.join(' ').toStdString();
    const Varnel2ctlRun result = RunVarnel2ctl(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments;
    EXPECT_EQ(result.out, "") << arguments;
    EXPECT_NE(result.err.find("varnel2ctl pll: "), std::string::npos) << arguments;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << arguments << ": " << result.err;
  }
}

TEST(PllCommandTest, HelpNamesTheCommandAndItsArguments) {
  const Varnel2ctlRun overall = RunVarnel2ctl({"--help"});
  EXPECT_EQ(overall.exit_code, 0);
  EXPECT_NE(overall.out.find("\n  pll "), std::string::npos) << overall.out;

  const Varnel2ctlRun own = RunVarnel2ctl({"pll", "--help"});
  EXPECT_EQ(own.exit_code, 0);
  EXPECT_EQ(own.out.rfind("Usage: varnel2ctl pll [options] FROM[..TO]\n", 0), 0u) << own.out;
  EXPECT_NE(own.out.find("PostDivider"), std::string::npos) << own.out;
  EXPECT_EQ(own.err, "");
}

}  // namespace
