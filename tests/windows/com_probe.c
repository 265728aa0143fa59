// Proves the Wine harness without the programs: opens a COM port as the serial link does
// (exclusive, 9600 8N1, binary, no flow control) and makes one EscapeCommFunction per
// argument: rts1, rts0, dtr1 or dtr0. Prints what failed; exit status 1 then.
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: com_probe COMn [rts1|rts0|dtr1|dtr0]...\n");
    return 2;
  }
  char device[64];
  char mode[64];
  snprintf(device, sizeof device, "\\\\.\\%s", argv[1]);
  snprintf(mode, sizeof mode, "%s:9600,N,8,1", argv[1]);
  HANDLE port = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (port == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "com_probe: cannot open %s: error %lu\n", device, GetLastError());
    return 1;
  }
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb) || !BuildCommDCBA(mode, &dcb)) {
    fprintf(stderr, "com_probe: cannot build the settings: error %lu\n", GetLastError());
    return 1;
  }
  // Binary, every flow control off, DTR and RTS driven by hand only.
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(port, &dcb)) {
    fprintf(stderr, "com_probe: SetCommState failed: error %lu\n", GetLastError());
    return 1;
  }
  int failed = 0;
  static const struct {
    const char* name;
    DWORD function;
  } kChanges[] = {{"rts1", SETRTS}, {"rts0", CLRRTS}, {"dtr1", SETDTR}, {"dtr0", CLRDTR}};
  for (int i = 2; i < argc; ++i) {
    DWORD function = 0;
    for (size_t k = 0; k < sizeof kChanges / sizeof kChanges[0]; ++k) {
      if (strcmp(argv[i], kChanges[k].name) == 0) function = kChanges[k].function;
    }
    if (function == 0) {
      fprintf(stderr, "com_probe: unknown line change '%s'\n", argv[i]);
      return 2;
    }
    if (!EscapeCommFunction(port, function)) {
      fprintf(stderr, "com_probe: EscapeCommFunction(%s) failed: error %lu\n", argv[i],
              GetLastError());
      failed = 1;
    }
  }
  CloseHandle(port);
  return failed;
}
