// A stand-in for the FTDI D2XX library (ftd2xx.dll) for the Wine tests: the five calls the
// adapter link makes, declared here from what the program relies on, with no device behind
// them. Each call is recorded as one line of the file named by FTD2XX_STANDIN_LOG (a
// Windows path), in order:
//
//   FT_Open INDEX
//   FT_SetBitMode HANDLE MASK MODE        HANDLE: open, closed, null or other
//   FT_SetBaudRate HANDLE BAUD
//   FT_Write HANDLE COUNT BYTE...         the bytes in uppercase hexadecimal
//   FT_Close HANDLE
//
// FTD2XX_STANDIN_FAIL names calls that fail and their status, for example
// "FT_Open=2,FT_Write=4"; a failed open hands back a null handle, and a call with a handle
// that is not open answers 1 (invalid handle), as the library does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef ULONG FtStatus;
typedef void* FtHandle;

enum { kOk = 0, kInvalidHandle = 1 };

// The handle the stand-in gives out: the address of this token while the device is open.
static int device_token;
static int device_open;

static const char* HandleName(FtHandle handle) {
  if (handle == NULL) return "null";
  if (handle != &device_token) return "other";
  return device_open ? "open" : "closed";
}

// The status FTD2XX_STANDIN_FAIL gives the call, or 0.
static FtStatus InjectedStatus(const char* call) {
  const char* list = getenv("FTD2XX_STANDIN_FAIL");
  const size_t length = strlen(call);
  while (list != NULL && *list != '\0') {
    if (strncmp(list, call, length) == 0 && list[length] == '=') {
      return (FtStatus)strtoul(list + length + 1, NULL, 10);
    }
    list = strchr(list, ',');
    if (list != NULL) ++list;
  }
  return kOk;
}

static void Record(const char* text, const unsigned char* bytes, DWORD count) {
  const char* path = getenv("FTD2XX_STANDIN_LOG");
  if (path == NULL) return;
  FILE* log = fopen(path, "ab");
  if (log == NULL) return;
  fputs(text, log);
  for (DWORD i = 0; i < count; ++i) fprintf(log, " %02X", bytes[i]);
  fputs("\n", log);
  fclose(log);
}

__declspec(dllexport) FtStatus WINAPI FT_Open(int index, FtHandle* handle) {
  char text[64];
  snprintf(text, sizeof text, "FT_Open %d", index);
  Record(text, NULL, 0);
  const FtStatus status = InjectedStatus("FT_Open");
  if (handle == NULL) return status != kOk ? status : kInvalidHandle;
  if (status != kOk) {
    *handle = NULL;
    return status;
  }
  device_open = 1;
  *handle = &device_token;
  return kOk;
}

static FtStatus Checked(const char* call, FtHandle handle) {
  const FtStatus status = InjectedStatus(call);
  if (status != kOk) return status;
  return handle == &device_token && device_open ? kOk : kInvalidHandle;
}

__declspec(dllexport) FtStatus WINAPI FT_SetBitMode(FtHandle handle, UCHAR mask, UCHAR mode) {
  char text[96];
  snprintf(text, sizeof text, "FT_SetBitMode %s 0x%02X %u", HandleName(handle), mask, mode);
  Record(text, NULL, 0);
  return Checked("FT_SetBitMode", handle);
}

__declspec(dllexport) FtStatus WINAPI FT_SetBaudRate(FtHandle handle, ULONG baud) {
  char text[96];
  snprintf(text, sizeof text, "FT_SetBaudRate %s %lu", HandleName(handle), baud);
  Record(text, NULL, 0);
  return Checked("FT_SetBaudRate", handle);
}

__declspec(dllexport) FtStatus WINAPI
    FT_Write(FtHandle handle, LPVOID buffer, DWORD count, LPDWORD written) {
  char text[96];
  snprintf(text, sizeof text, "FT_Write %s %lu", HandleName(handle), count);
  Record(text, (const unsigned char*)buffer, buffer != NULL ? count : 0);
  const FtStatus status = Checked("FT_Write", handle);
  if (written != NULL) *written = status == kOk ? count : 0;
  return status;
}

__declspec(dllexport) FtStatus WINAPI FT_Close(FtHandle handle) {
  char text[64];
  snprintf(text, sizeof text, "FT_Close %s", HandleName(handle));
  Record(text, NULL, 0);
  const FtStatus status = Checked("FT_Close", handle);
  if (status == kOk) device_open = 0;
  return status;
}
