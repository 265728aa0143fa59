// The character encoding when the user sets no locale: UTF-8, as the toolkit needs, without
// touching a locale the user chose. Each case runs in a child, since the locale is the process's.

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8_locale.h"

namespace varnel2 {
namespace {

// In the child: the environment as given, the call, then exit 0 when the character type is
// `codeset` and LC_CTYPE and LC_ALL are what is expected (null: unset).
[[noreturn]] void RunAndCheck(const char* lang, const char* lc_all, const char* codeset,
                              const char* want_lc_ctype, const char* want_lc_all) {
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
    unsetenv(name);
  }
  if (lang != nullptr) setenv("LANG", lang, 1);
  if (lc_all != nullptr) setenv("LC_ALL", lc_all, 1);
  UseUtf8WhenNoLocaleIsSet();
  const auto same = [](const char* a, const char* b) {
    return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
  };
  const bool ok = strcasecmp(nl_langinfo(CODESET), codeset) == 0 &&
                  same(std::getenv("LC_CTYPE"), want_lc_ctype) &&
                  same(std::getenv("LC_ALL"), want_lc_all);
  std::exit(ok ? 0 : 1);
}

TEST(Utf8LocaleTest, NoLocaleOrTheCLocaleBecomesTheUtf8CLocale) {
  EXPECT_EXIT(RunAndCheck(nullptr, nullptr, "UTF-8", "C.UTF-8", nullptr),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunAndCheck("C", nullptr, "UTF-8", "C.UTF-8", nullptr), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(RunAndCheck("POSIX", nullptr, "UTF-8", "C.UTF-8", nullptr),
              ::testing::ExitedWithCode(0), "");
  // LC_ALL outranks LC_CTYPE, so it is the one that changes.
  EXPECT_EXIT(RunAndCheck("en_US.UTF-8", "C", "UTF-8", nullptr, "C.UTF-8"),
              ::testing::ExitedWithCode(0), "");
}

TEST(Utf8LocaleTest, ALocaleTheUserChoseStays) {
  EXPECT_EXIT(RunAndCheck("C.UTF-8", nullptr, "UTF-8", nullptr, nullptr),
              ::testing::ExitedWithCode(0), "");
  // A locale that is not installed: the C library refuses it, and the toolkit says so itself.
  EXPECT_EXIT(RunAndCheck("xx_XX.ISO-8859-1", nullptr, "ANSI_X3.4-1968", nullptr, nullptr),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnel2
