#include <csignal>

#include "common/broken_pipe.h"

namespace varnel2 {

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace varnel2
