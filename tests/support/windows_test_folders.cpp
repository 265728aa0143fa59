// Wine gives every program started from Linux the APPDATA and LOCALAPPDATA of its prefix's
// user, whatever the environment says. The test environment passes each test's own folders
// under names of their own, and the test program takes them over before any test runs; the
// programs it starts inherit them.

#include <windows.h>

#include <cstdlib>

namespace {

void TakeOver(const char* from, const char* to) {
  char value[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableA(from, value, sizeof value);
  if (length == 0 || length >= sizeof value) return;
  SetEnvironmentVariableA(to, value);
  _putenv_s(to, value);
}

[[maybe_unused]] const bool kTakenOver = [] {
  TakeOver("VARNEL2_TEST_APPDATA", "APPDATA");
  TakeOver("VARNEL2_TEST_LOCALAPPDATA", "LOCALAPPDATA");
  return true;
}();

}  // namespace
