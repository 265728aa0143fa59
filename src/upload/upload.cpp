#include "upload/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace varnel2 {
namespace {

// Opens an image file for reading without ever waiting: a FIFO with no writer would hold the
// open (and the window) for ever, so only a regular file or a character device is taken. The
// descriptor stays non-blocking, so a device with nothing to give fails the read instead of
// waiting. Nothing when the file cannot be opened, with errno telling why.
std::FILE* OpenImageFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    throw ImageReadError(path, std::strerror(error));
  }
  if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode)) {
    ::close(fd);
    const std::string why = S_ISDIR(status.st_mode) ? std::strerror(EISDIR)
                                                    : "not a regular file or a character device";
    throw ImageReadError(path, why);
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

ImageReadError::ImageReadError(const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot read \"" + path + "\": " + reason), path_(path), reason_(reason) {}

bool ImageUploader::ReadImageFile(const std::string& path) {
  std::FILE* file = OpenImageFile(path);
  if (file == nullptr) return false;
  size_t index = 0;
  while (index < kImageSize) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      if (std::ferror(file) != 0) {
        const int error = errno;
        std::fclose(file);
        throw ImageReadError(path, std::strerror(error));
      }
      break;
    }
    ImageBuffer[index++] = static_cast<uint8_t>(c);
  }
  std::fclose(file);
  return true;
}

void ImageUploader::SendImage(Bus& bus, Sleeper& sleeper, uint8_t address,
                              const std::function<void(int)>& progress) {
  bus.DeviceAddress = address;
  for (size_t block = 0; block < kBlockCount; ++block) {
    const size_t offset = block * kBlockSize;
    bus.FrameLength = 0;
    bus.BusIdle();
    bus.BusStart();
    bus.BusWriteByte(bus.DeviceAddress);
    bus.BusWriteByte(static_cast<uint8_t>(offset));
    for (size_t i = 0; i < kBlockSize; ++i) bus.BusWriteByte(ImageBuffer[offset + i]);
    bus.BusStop();
    bus.SendFrame();
    if (progress) progress(static_cast<int>(offset + kBlockSize - 1));
    sleeper.Sleep(kBlockPauseMs);
    if (progress) progress(0);
  }
}

}  // namespace varnel2
