#include <fcntl.h>
#include <io.h>

#include "common/file_open.h"

namespace varnel2 {

int OpenForReading(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

}  // namespace varnel2
