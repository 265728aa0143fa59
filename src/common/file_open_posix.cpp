#include <fcntl.h>

#include "common/file_open.h"

namespace varnel2 {

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace varnel2
