// Image files on Windows: a device name is refused before anything opens it (opening a serial
// port would move its lines, the console would wait for input), with the buffer kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "upload/upload.h"
#include "upload/upload_rig.h"

namespace varnel2 {
namespace {

using testing::Pattern;
using testing::UploadTest;

TEST_F(UploadTest, ADeviceNameIsRefusedBeforeItIsOpened) {
  ImageUploader uploader;
  const std::vector<uint8_t> earlier = Pattern(256, 0x3C);
  ASSERT_TRUE(uploader.ReadImageFile(dir_.Write("earlier.bin", earlier)));
  // The name is told from its full path, which the system gives as a device whatever folder
  // or extension comes with it. No port name here: a test never opens a port by mistake.
  for (const std::string& name : {std::string("NUL"), std::string("nul.bin"), std::string("CON"),
                                  (dir_.path() / "con.hex").string()}) {
    SCOPED_TRACE(name);
    try {
      uploader.ReadImageFile(name);
      ADD_FAILURE() << "no exception for a device";
    } catch (const ImageReadError& error) {
      EXPECT_EQ(error.reason(), "a device, not a file");
      EXPECT_EQ(error.path(), name);
    }
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), uploader.ImageBuffer.begin()));
  }
}

}  // namespace
}  // namespace varnel2
