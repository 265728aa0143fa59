/*
 * Checks that messages passed to the dialog reach the stream given to its constructor unaltered,
 * in call order, each ended by one newline.
 */
#include "link/stderr_error_dialog.h"

#include <gtest/gtest.h>

#include <sstream>

namespace varnel2 {
namespace {

TEST(StderrErrorDialogTest, WritesEachMessageAsItsOwnLine) {
  std::ostringstream out;
  StderrErrorDialog dialog(out);
  dialog.ShowError("FT_Open - Device not found...");
  dialog.ShowError("FT_SetBitMode  - Invalid handle...");
  EXPECT_EQ(out.str(), "FT_Open - Device not found...\nFT_SetBitMode  - Invalid handle...\n");
}

}  // namespace
}  // namespace varnel2
