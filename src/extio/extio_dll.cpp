// ExtIO_Varnel2.dll: the entry points an ExtIO host (HDSDR, the Winrad family) calls, declared
// here from the interface's public description. The exports are stdcall with plain names (the
// build links with --kill-at); the host's callback is cdecl. Hardware type 4: the host reads
// the receiver's audio from the sound card, the DLL only sets the local oscillator.
//
// Every call returns at once: the LO goes to the worker (extio_device.h), which alone waits for
// the module's frames.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/settings_file.h"
#include "common/user_folders.h"
#include "common/version.h"
#include "extio/extio_device.h"
#include "extio/extio_log.h"
#include "extio/settings_panel.h"
#include "link/system_clock.h"
#include "link/system_seams.h"

namespace {

using varnel2::extio::ExtioDevice;

// The host's callback: count, status, I/Q offset, data. Status calls pass count -1.
using HostCallback = int(__cdecl*)(int count, int status, float iq_offset, void* data);

// The hardware type of a receiver whose samples the host takes from the sound card.
constexpr int kHardwareType = 4;
// The host's buffers for a setting's description and value hold 1024 characters.
constexpr size_t kSettingBuffer = 1024;

HINSTANCE module_instance = nullptr;
HostCallback host_callback = nullptr;
// The device once made, for the unload.
std::atomic<ExtioDevice*> made_device = nullptr;
std::atomic<bool> log_failure_told = false;

// A line for the user's log. One that cannot be written (a folder that cannot be made) is told
// to the host once, where it keeps a log, naming the folder or file as it is named.
void Log(const std::string& line) {
  const std::string failure = varnel2::extio::AppendLog(line);
  if (failure.empty() || log_failure_told.exchange(true)) return;
  if (ExtioDevice* device = made_device.load()) {
    device->TellHost(varnel2::extio::kMessageError, "Varnel-2: the log is not kept: " + failure);
  }
}

void CopyText(char* into, size_t size, const std::string& text) {
  if (into == nullptr || size == 0) return;
  const size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(into, text.data(), length);
  into[length] = '\0';
}

varnel2::extio::LinkServices SystemServices() {
  varnel2::extio::LinkServices services;
  services.serial_port = [] { return varnel2::MakeSystemSerialPort(); };
  services.ftdi_library = [](const std::string& serial_number, const std::string& refusal) {
    return varnel2::MakeSystemFtdiLibrary(serial_number, refusal);
  };
  services.ports_config = [] { return varnel2::LoadPortsConfig(); };
  services.tick_counter = [] { return std::make_unique<varnel2::SteadyTickCounter>(); };
  services.sleeper = [] { return std::make_unique<varnel2::ThreadSleeper>(); };
  services.module_report = [](const std::string& line) { Log("virtual module: " + line); };
  services.note = Log;
  return services;
}

// Made at the first call, whichever it is (a host gives its stored settings before InitHW), and
// kept until the host unloads the DLL.
ExtioDevice& Device() {
  static ExtioDevice* device = [] {
    const std::string folder = varnel2::ConfigDirectory();
    auto* made = new ExtioDevice(
        SystemServices(),
        folder.empty() ? "" : varnel2::InFolder(folder, varnel2::kSettingsFileName), Log);
    made->SetHost({[](int status) {
                     const HostCallback callback = host_callback;
                     if (callback != nullptr) callback(-1, status, 0.0f, nullptr);
                   },
                   [](int kind, const std::string& text) {
                     const HostCallback callback = host_callback;
                     if (callback != nullptr) {
                       callback(-1, kind, 0.0f, const_cast<char*>(text.c_str()));
                     }
                   }});
    made_device = made;
    return made;
  }();
  return *device;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    module_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  // FreeLibrary by a host that never called CloseHW (reserved is null; at the process's end
  // the other threads are gone and nothing is closed). No worker thread runs then, since each
  // holds the DLL while it runs: the link is closed, and nothing is waited for under the
  // loader lock.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    if (ExtioDevice* device = made_device.exchange(nullptr)) {
      device->ReleaseAtUnload();
      delete device;
    }
  }
  return TRUE;
}

__declspec(dllexport) bool __stdcall InitHW(char* name, char* model, int* type) {
  // The host's buffers: the name and the model hold at least 16 characters.
  CopyText(name, 16, "Varnel-2");
  CopyText(model, 16, "Varnel-2");
  if (type != nullptr) *type = kHardwareType;
  Device().Init();
  const varnel2::extio::ExtioSettings settings = Device().settings();
  std::string description, link;
  varnel2::extio::GetSetting(settings, 0, &description, &link);
  Log(std::string("ExtIO_Varnel2 ") + varnel2::kVersion + " loaded; link " + link + ", trim " +
      std::to_string(settings.trim) + ", offset " + std::to_string(settings.offset_khz) +
      " kHz, owner port " + std::to_string(settings.owner_port));
  return true;
}

__declspec(dllexport) bool __stdcall OpenHW() { return true; }

__declspec(dllexport) int __stdcall StartHW(long lo) {
  Device().Start(lo);
  // The host takes no samples from the DLL.
  return 0;
}

__declspec(dllexport) int __stdcall StartHW64(int64_t lo) {
  Device().Start(lo);
  return 0;
}

__declspec(dllexport) void __stdcall StopHW() { Device().Stop(); }

__declspec(dllexport) void __stdcall CloseHW() {
  Device().Stop();
  varnel2::extio::DestroySettingsPanel();
}

__declspec(dllexport) int __stdcall SetHWLO(long lo) {
  return static_cast<int>(Device().SetLo(lo));
}

__declspec(dllexport) int64_t __stdcall SetHWLO64(int64_t lo) { return Device().SetLo(lo); }

__declspec(dllexport) long __stdcall GetHWLO() { return static_cast<long>(Device().Lo()); }

__declspec(dllexport) int64_t __stdcall GetHWLO64() { return Device().Lo(); }

__declspec(dllexport) int __stdcall GetStatus() { return Device().Status(); }

__declspec(dllexport) void __stdcall SetCallback(HostCallback callback) {
  host_callback = callback;
}

__declspec(dllexport) void __stdcall VersionInfo(const char* name, int major, int minor) {
  Log(std::string("host ") + (name != nullptr ? name : "(unnamed)") + " " + std::to_string(major) +
      "." + std::to_string(minor));
}

__declspec(dllexport) void __stdcall ExtIoSDRInfo(int information, int, void*) {
  if (information == varnel2::extio::kHostSupportsLogging) Device().HostSupportsLogging();
}

__declspec(dllexport) int __stdcall ExtIoGetSetting(int index, char* description, char* value) {
  std::string description_text, value_text;
  if (!Device().GetSetting(index, &description_text, &value_text)) return -1;
  CopyText(description, kSettingBuffer, description_text);
  CopyText(value, kSettingBuffer, value_text);
  return 0;
}

__declspec(dllexport) void __stdcall ExtIoSetSetting(int index, const char* value) {
  if (index < 0 || value == nullptr) return;
  Device().SetSetting(index, value);
}

__declspec(dllexport) void __stdcall ShowGUI() {
  varnel2::extio::ShowSettingsPanel(
      module_instance,
      {[] { return Device().settings(); },
       [](const varnel2::extio::ExtioSettings& settings) { Device().ChangeSettings(settings); }});
}

__declspec(dllexport) void __stdcall HideGUI() { varnel2::extio::HideSettingsPanel(); }

}  // extern "C"
