// Proves the stand-in D2XX library without the programs: loads ftd2xx.dll as the adapter
// link does (LoadLibrary, at run time) and makes the five calls of one frame with the bytes
// given as arguments (hexadecimal). Prints each status; exit status 1 when the library or a
// call is missing.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

typedef ULONG(WINAPI* OpenCall)(int, void**);
typedef ULONG(WINAPI* SetBitModeCall)(void*, UCHAR, UCHAR);
typedef ULONG(WINAPI* SetBaudRateCall)(void*, ULONG);
typedef ULONG(WINAPI* WriteCall)(void*, void*, DWORD, DWORD*);
typedef ULONG(WINAPI* CloseCall)(void*);

int main(int argc, char** argv) {
  HMODULE library = LoadLibraryA("ftd2xx.dll");
  if (library == NULL) {
    fprintf(stderr, "d2xx_probe: ftd2xx.dll not found: error %lu\n", GetLastError());
    return 1;
  }
  OpenCall open = (OpenCall)(void (*)(void))GetProcAddress(library, "FT_Open");
  SetBitModeCall set_bit_mode =
      (SetBitModeCall)(void (*)(void))GetProcAddress(library, "FT_SetBitMode");
  SetBaudRateCall set_baud_rate =
      (SetBaudRateCall)(void (*)(void))GetProcAddress(library, "FT_SetBaudRate");
  WriteCall write = (WriteCall)(void (*)(void))GetProcAddress(library, "FT_Write");
  CloseCall close = (CloseCall)(void (*)(void))GetProcAddress(library, "FT_Close");
  if (!open || !set_bit_mode || !set_baud_rate || !write || !close) {
    fprintf(stderr, "d2xx_probe: a call is missing from ftd2xx.dll\n");
    return 1;
  }
  unsigned char frame[256];
  DWORD count = 0;
  for (int i = 1; i < argc && count < sizeof frame; ++i) {
    frame[count++] = (unsigned char)strtoul(argv[i], NULL, 16);
  }
  void* handle = NULL;
  DWORD written = 0;
  printf("FT_Open %lu\n", open(0, &handle));
  printf("FT_SetBitMode %lu\n", set_bit_mode(handle, 0x15, 1));
  printf("FT_SetBaudRate %lu\n", set_baud_rate(handle, 38400));
  const ULONG write_status = write(handle, frame, count, &written);
  printf("FT_Write %lu %lu\n", write_status, written);
  printf("FT_Close %lu\n", close(handle));
  return 0;
}
