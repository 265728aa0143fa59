#pragma once

// A program started with standard input, output or error closed (`prog >&-`) would hand that
// descriptor number to the first file or event descriptor it opens, and then write its report
// into it or read its input from it.

namespace varnel2 {

// Fills each of the descriptors 0, 1 and 2 that is closed with one that is open in the other
// direction only, so that the number stays taken and reading (0) or writing (1, 2) through it
// still fails with EBADF, as on the closed stream. Call it first thing in main().
void ReserveStandardStreams();

}  // namespace varnel2
