#pragma once

// The DLL's log, for the user to find when the module does not follow:
// %LOCALAPPDATA%\Varnel2\extio.log, a line per event with its local time. Written from the
// host's thread and the worker's.

#include <string>

namespace varnel2::extio {

// Where the log is ("" when the user has no application data folder).
std::string LogPath();
// Appends a line. A log that cannot be written fails nothing else (the host must not fail for
// it): the answer is why, naming the folder or file as it is named; empty when written.
std::string AppendLog(const std::string& line);

}  // namespace varnel2::extio
