// A host of our own for ExtIO_Varnel2.dll, doing what an ExtIO host (HDSDR, the Winrad family)
// does, with the interface declared here from its public description:
//
//   extio_host.exe DLL STEP...
//
// It loads the DLL, finds every entry point by its plain name, gives the stored settings
// (ExtIoSetSetting(-1, NULL) first, then each), calls InitHW, VersionInfo, SetCallback with a
// cdecl recorder, OpenHW, and then the steps in order:
//
//   setting:N=VALUE     a stored setting (given before InitHW, as a host does at load)
//   start:HZ            StartHW
//   lo:HZ               SetHWLO, printed with its result and how long it took
//   burst:HZ:STEP:N:MS  N SetHWLO calls, HZ, HZ+STEP, ..., MS milliseconds apart; the longest
//                       call and the whole burst's time are printed
//   wait:MS             a pause
//   wait101:MS          until the callback has brought one more status 101, at most MS
//   gate:FILE           until the file FILE exists (the test's signal that it has changed
//                       something between two steps), at most a minute
//   get                 GetHWLO and GetHWLO64
//   stop                StopHW
//   panel:LINK          ShowGUI, the link typed into the settings panel and Apply pressed as a
//                       user would, the panel's answer printed, then HideGUI
//   unload              FreeLibrary without StopHW or CloseHW, as some hosts do
//   loaded              whether the DLL is still in the process (its worker may hold it a while)
//   poke                Apply pressed in the settings panel, wherever it is (also after an
//                       unload), and the panel's answer printed
//   reload              LoadLibrary again and all that comes before the steps, as at the start
//
// and at the end (unless the last unload had no reload) the settings loop (ExtIoGetSetting until
// it says there are no more), CloseHW and FreeLibrary. Everything goes to stdout, a line per call;
// exit status 1 when a name is missing or a call gives what no host would take.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int(__cdecl* HostCallback)(int count, int status, float iq_offset, void* data);

typedef int(__stdcall* InitHWCall)(char* name, char* model, int* type);
typedef int(__stdcall* OpenHWCall)(void);
typedef int(__stdcall* StartHWCall)(long lo);
typedef void(__stdcall* VoidCall)(void);
typedef int(__stdcall* SetHWLOCall)(long lo);
typedef int(__stdcall* GetStatusCall)(void);
typedef void(__stdcall* SetCallbackCall)(HostCallback callback);
typedef long(__stdcall* GetHWLOCall)(void);
typedef void(__stdcall* VersionInfoCall)(const char* name, int major, int minor);
typedef int(__stdcall* GetSettingCall)(int index, char* description, char* value);
typedef void(__stdcall* SetSettingCall)(int index, const char* value);
typedef int64_t(__stdcall* SetHWLO64Call)(int64_t lo);
typedef int64_t(__stdcall* GetHWLO64Call)(void);

static const char* const kMandatory[] = {"InitHW",  "OpenHW",  "StartHW",   "StopHW",
                                         "CloseHW", "SetHWLO", "GetStatus", "SetCallback"};
static const char* const kOptional[] = {"GetHWLO",         "VersionInfo", "ExtIoGetSetting",
                                        "ExtIoSetSetting", "ShowGUI",     "HideGUI",
                                        "SetHWLO64",       "GetHWLO64"};

// What the callback brought, kept until the end (it runs on the DLL's thread).
static CRITICAL_SECTION recorder_lock;
static char recorded[64][96];
static volatile LONG recorded_count;
static volatile LONG lo_changes;

static int __cdecl Recorder(int count, int status, float iq_offset, void* data) {
  EnterCriticalSection(&recorder_lock);
  if (recorded_count < 64) {
    snprintf(recorded[recorded_count], sizeof recorded[0], "callback %d %d %g %s", count, status,
             (double)iq_offset, data == NULL ? "null" : (const char*)data);
    ++recorded_count;
  }
  LeaveCriticalSection(&recorder_lock);
  if (status == 101) InterlockedIncrement(&lo_changes);
  return 0;
}

static double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (double)(to.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

// The DLL and its entry points, found again at each load.
static HMODULE dll;
#define CALL(type, name) ((type)(void (*)(void))GetProcAddress(dll, name))

// Loads the DLL and does what a host does before tuning: every name looked up, the stored
// settings given, InitHW, VersionInfo, SetCallback, OpenHW. 0, or 1 when a name is missing.
static int Attach(const char* path, int argc, char** argv) {
  dll = LoadLibraryA(path);
  if (dll == NULL) {
    fprintf(stderr, "LoadLibrary(%s) failed: %lu\n", path, GetLastError());
    return 1;
  }
  int missing = 0;
  for (size_t i = 0; i < sizeof kMandatory / sizeof kMandatory[0]; ++i) {
    if (GetProcAddress(dll, kMandatory[i]) == NULL) {
      printf("missing %s\n", kMandatory[i]);
      missing = 1;
    }
  }
  for (size_t i = 0; i < sizeof kOptional / sizeof kOptional[0]; ++i) {
    if (GetProcAddress(dll, kOptional[i]) == NULL) {
      printf("missing %s\n", kOptional[i]);
      missing = 1;
    }
  }
  if (missing) return 1;
  printf("found every entry point\n");
  SetSettingCall set_setting = CALL(SetSettingCall, "ExtIoSetSetting");
  set_setting(-1, NULL);
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "setting:", 8) == 0) {
      char* equals = strchr(argv[i], '=');
      if (equals == NULL) return 1;
      set_setting(atoi(argv[i] + 8), equals + 1);
    }
  }

  char name[64] = {0}, model[16] = {0};
  int type = -1;
  const int initialized = CALL(InitHWCall, "InitHW")(name, model, &type);
  printf("InitHW %d name=%s model=%s type=%d name-length=%u\n", initialized & 0xFF, name, model,
         type, (unsigned)strlen(name));
  CALL(VersionInfoCall, "VersionInfo")("extio_host", 2, 81);
  CALL(SetCallbackCall, "SetCallback")(Recorder);
  printf("OpenHW %d\n", CALL(OpenHWCall, "OpenHW")() & 0xFF);
  return 0;
}

// The DLL's file name, as GetModuleHandle finds a loaded one.
static const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') base = c + 1;
  }
  return base;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: extio_host DLL STEP...\n");
    return 2;
  }
  InitializeCriticalSection(&recorder_lock);
  setvbuf(stdout, NULL, _IONBF, 0);
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "setting:", 8) == 0 && strchr(argv[i], '=') == NULL) return 2;
  }
  if (Attach(argv[1], argc, argv) != 0) return 1;
#define SET_LO CALL(SetHWLOCall, "SetHWLO")
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const char* step = argv[i];
    LARGE_INTEGER before, after;
    if (strncmp(step, "start:", 6) == 0) {
      QueryPerformanceCounter(&before);
      const int result = CALL(StartHWCall, "StartHW")(atol(step + 6));
      QueryPerformanceCounter(&after);
      printf("StartHW %s -> %d (%.3f ms)\n", step + 6, result, Milliseconds(before, after));
      if (result < 0) status = 1;
    } else if (strncmp(step, "lo:", 3) == 0) {
      QueryPerformanceCounter(&before);
      const int result = SET_LO(atol(step + 3));
      QueryPerformanceCounter(&after);
      printf("SetHWLO %s -> %d (%.3f ms)\n", step + 3, result, Milliseconds(before, after));
    } else if (strncmp(step, "burst:", 6) == 0) {
      long from = 0, step_hz = 0;
      int count = 0, gap_ms = 0;
      if (sscanf(step + 6, "%ld:%ld:%d:%d", &from, &step_hz, &count, &gap_ms) != 4) return 2;
      double longest = 0;
      LARGE_INTEGER started, ended;
      QueryPerformanceCounter(&started);
      for (int n = 0; n < count; ++n) {
        if (n > 0 && gap_ms > 0) Sleep((DWORD)gap_ms);
        QueryPerformanceCounter(&before);
        if (SET_LO(from + n * step_hz) != 0) status = 1;
        QueryPerformanceCounter(&after);
        const double ms = Milliseconds(before, after);
        if (ms > longest) longest = ms;
      }
      QueryPerformanceCounter(&ended);
      printf("burst of %d SetHWLO from %ld, the last %ld, in %.0f ms: longest %.3f ms\n", count,
             from, from + (count - 1) * step_hz, Milliseconds(started, ended), longest);
    } else if (strncmp(step, "wait:", 5) == 0) {
      Sleep((DWORD)atoi(step + 5));
    } else if (strncmp(step, "wait101:", 8) == 0) {
      const LONG seen = lo_changes;
      for (int waited = 0; waited < atoi(step + 8) && lo_changes == seen; waited += 10) Sleep(10);
      printf("status 101 %s\n", lo_changes != seen ? "came" : "did not come");
    } else if (strncmp(step, "gate:", 5) == 0) {
      int waited = 0;
      for (; waited < 60000 && GetFileAttributesA(step + 5) == INVALID_FILE_ATTRIBUTES;
           waited += 20)
        Sleep(20);
      printf("gate %s\n", waited < 60000 ? "opened" : "never opened");
    } else if (strcmp(step, "get") == 0) {
      printf("GetHWLO %ld GetHWLO64 %lld GetStatus %d\n", CALL(GetHWLOCall, "GetHWLO")(),
             (long long)CALL(GetHWLO64Call, "GetHWLO64")(), CALL(GetStatusCall, "GetStatus")());
    } else if (strncmp(step, "panel:", 6) == 0) {
      // The panel's controls as the DLL numbers them: the link 101, the status line 120,
      // Apply 121.
      CALL(VoidCall, "ShowGUI")();
      HWND panel = FindWindowA("Varnel2ExtioPanel", NULL);
      printf("ShowGUI: %s\n", panel != NULL && IsWindowVisible(panel) ? "panel shown" : "no panel");
      if (panel != NULL) {
        SetDlgItemTextA(panel, 101, step + 6);
        SendMessageA(panel, WM_COMMAND, MAKEWPARAM(121, BN_CLICKED), 0);
        char answer[256] = {0};
        GetDlgItemTextA(panel, 120, answer, sizeof answer);
        printf("panel says: %s\n", answer);
        CALL(VoidCall, "HideGUI")();
        printf("HideGUI: %s\n", IsWindowVisible(panel) ? "panel still shown" : "panel hidden");
      }
    } else if (strcmp(step, "stop") == 0) {
      QueryPerformanceCounter(&before);
      CALL(VoidCall, "StopHW")();
      QueryPerformanceCounter(&after);
      printf("StopHW (%.3f ms)\n", Milliseconds(before, after));
    } else if (strcmp(step, "unload") == 0) {
      QueryPerformanceCounter(&before);
      const BOOL freed = FreeLibrary(dll);
      QueryPerformanceCounter(&after);
      dll = NULL;
      printf("FreeLibrary without CloseHW %s (%.3f ms)\n", freed ? "done" : "failed",
             Milliseconds(before, after));
      if (!freed) status = 1;
    } else if (strcmp(step, "loaded") == 0) {
      printf("the DLL is %s\n",
             GetModuleHandleA(BaseName(argv[1])) != NULL ? "loaded" : "unloaded");
    } else if (strcmp(step, "poke") == 0) {
      HWND panel = FindWindowA("Varnel2ExtioPanel", NULL);
      if (panel == NULL) {
        printf("poke: no panel\n");
      } else {
        SendMessageA(panel, WM_COMMAND, MAKEWPARAM(121, BN_CLICKED), 0);
        char answer[256] = {0};
        GetDlgItemTextA(panel, 120, answer, sizeof answer);
        printf("poke: the panel says: %s\n", answer);
      }
    } else if (strcmp(step, "reload") == 0) {
      if (dll != NULL || Attach(argv[1], argc, argv) != 0) return 1;
    } else if (strncmp(step, "setting:", 8) != 0) {
      fprintf(stderr, "unknown step %s\n", step);
      return 2;
    }
  }

  if (dll == NULL) return status;
  // The host keeps the DLL's settings when it ends.
  GetSettingCall get_setting = CALL(GetSettingCall, "ExtIoGetSetting");
  for (int index = 0;; ++index) {
    char description[1024] = {0}, value[1024] = {0};
    if (get_setting(index, description, value) != 0) break;
    printf("setting %d %s = %s\n", index, value, description);
    if (index > 100) return 1;
  }
  CALL(VoidCall, "CloseHW")();
  printf("CloseHW\n");
  EnterCriticalSection(&recorder_lock);
  for (LONG i = 0; i < recorded_count; ++i) printf("%s\n", recorded[i]);
  LeaveCriticalSection(&recorder_lock);
  FreeLibrary(dll);
  return status;
}
