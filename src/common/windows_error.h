#pragma once

// The Windows system's error numbers (GetLastError) turned into what the rest of the program
// reports with: the system's own text, and the errno that the portable layers test for.

#include <string>

namespace varnel2 {

// The system's text for the error, without its line end ("The system cannot find the file
// specified."); "Windows error N" when the system has none.
std::string WindowsErrorText(unsigned long error);

// The errno value nearest to the error: ENOENT for a missing file, EACCES for a refused
// access, ENODEV for a device that is gone, EIO for a failed transfer, ... 0 when none fits.
int ErrnoFromWindowsError(unsigned long error);

}  // namespace varnel2
