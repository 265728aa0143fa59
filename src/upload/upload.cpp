#include "upload/upload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace varnel2 {

bool ImageUploader::ReadImageFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t index = 0;
  while (index < kImageSize) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      if (std::ferror(file) != 0) {
        const int error = errno;
        std::fclose(file);
        throw std::runtime_error("Cannot read \"" + path + "\": " + std::strerror(error));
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
