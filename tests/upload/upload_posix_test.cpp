// Image files on Linux: a FIFO is refused without waiting, character devices are read like files.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fifo.h"
#include "upload/upload.h"
#include "upload/upload_rig.h"

namespace varnel2 {
namespace {

using testing::Pattern;
using testing::UploadTest;

// Nothing but a regular file or a character device is read, and nothing makes the reading
// wait: a FIFO without a writer is refused at once, naming it, with the buffer kept.
TEST_F(UploadTest, FifoIsRefusedAtOnceNamingIt) {
  ImageUploader uploader;
  const std::vector<uint8_t> earlier = Pattern(256, 0x5A);
  ASSERT_TRUE(uploader.ReadImageFile(dir_.Write("earlier.bin", earlier)));
  testing::FifoWithoutWriter fifo((dir_.path() / "image.fifo").string());
  ASSERT_TRUE(fifo.created());

  try {
    uploader.ReadImageFile(fifo.path());
    ADD_FAILURE() << "no exception for a FIFO";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(fifo.path()), std::string::npos) << text;
    EXPECT_NE(text.find("not a regular file or a character device"), std::string::npos) << text;
  }
  EXPECT_FALSE(fifo.released_a_waiting_reader());
  EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), uploader.ImageBuffer.begin()));
}

TEST_F(UploadTest, CharacterDevicesAreReadLikeFiles) {
  struct Case {
    const char* device;
    uint8_t expected;  // every byte of the buffer afterwards
  };
  for (const Case& c : {Case{"/dev/zero", 0x00}, Case{"/dev/null", 0x77}}) {
    SCOPED_TRACE(c.device);
    ImageUploader uploader;
    uploader.ImageBuffer.fill(0x77);
    EXPECT_TRUE(uploader.ReadImageFile(c.device));
    for (uint8_t b : uploader.ImageBuffer) ASSERT_EQ(b, c.expected);
  }
}

}  // namespace
}  // namespace varnel2
