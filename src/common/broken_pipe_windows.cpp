#include "common/broken_pipe.h"

namespace varnel2 {

// Windows has no SIGPIPE: a write into a closed pipe already fails with an error.
void IgnoreBrokenPipeSignal() {}

}  // namespace varnel2
