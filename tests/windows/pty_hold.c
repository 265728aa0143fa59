// Holds a pseudo-terminal open for the Wine tests: writes its secondary side's path to the
// file named as the argument, then waits until it is ended. Whatever is written to the
// terminal is drained, so that a writer never blocks.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH_FILE\n", argv[0]);
    return 2;
  }
  const int primary = posix_openpt(O_RDWR | O_NOCTTY);
  if (primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0) {
    perror("pty_hold: no pseudo-terminal");
    return 1;
  }
  // Written to a new file and renamed, so that a reader never sees half a path.
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.partial", argv[1]);
  FILE* file = fopen(partial, "w");
  if (file == NULL || fprintf(file, "%s\n", ptsname(primary)) < 0 || fclose(file) != 0 ||
      rename(partial, argv[1]) != 0) {
    perror("pty_hold: cannot write the path");
    return 1;
  }
  char buffer[256];
  for (;;) {
    // A read error (no secondary side open yet) is waited out.
    if (read(primary, buffer, sizeof buffer) <= 0) usleep(100000);
  }
}
