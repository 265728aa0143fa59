#pragma once

// A program whose output goes into a pipe that the reader has closed (`varnel2ctl ... | head -1`)
// would be killed by SIGPIPE at its next write: in the middle of an upload, with its lock file
// left behind and an exit status that says nothing.

namespace varnel2 {

// Makes a write into a closed pipe fail with EPIPE, which the program reports and handles like
// any write error. Call it first thing in main().
void IgnoreBrokenPipeSignal();

}  // namespace varnel2
