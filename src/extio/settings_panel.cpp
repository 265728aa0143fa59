#include "extio/settings_panel.h"

#include <windows.h>

#include <string>
#include <utility>

namespace varnel2::extio {
namespace {

constexpr char kClassName[] = "Varnel2ExtioPanel";
// The settings' controls are kLinkBox + their index.
enum ControlId { kLinkBox = 101, kStatusText = 120, kApply, kClose };

struct Panel {
  HWND window = nullptr;
  HINSTANCE instance = nullptr;
  PanelCalls calls;
  // The DLL held loaded while the panel exists: a host that unloads it without CloseHW keeps a
  // window whose procedure must stay there.
  HMODULE pin = nullptr;
};

Panel& ThePanel() {
  static Panel panel;
  return panel;
}

std::string TextOf(HWND window, int id) {
  char text[256] = {};
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

void Fill(HWND window) {
  const ExtioSettings settings = ThePanel().calls.current();
  for (int index = 0; index < kSettingCount; ++index) {
    std::string description, value;
    GetSetting(settings, index, &description, &value);
    SetDlgItemTextA(window, kLinkBox + index, value.c_str());
  }
  SetDlgItemTextA(window, kStatusText, "");
}

void Apply(HWND window) {
  ExtioSettings settings = ThePanel().calls.current();
  for (int index = 0; index < kSettingCount; ++index) {
    std::string error;
    if (!SetSetting(settings, index, TextOf(window, kLinkBox + index), &error)) {
      SetDlgItemTextA(window, kStatusText, error.c_str());
      return;
    }
  }
  ThePanel().calls.apply(settings);
  SetDlgItemTextA(window, kStatusText, "Applied.");
}

HWND Add(HWND parent, const char* kind, const char* text, DWORD style, int x, int y, int width,
         int height, int id) {
  HWND control = CreateWindowExA(0, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 ThePanel().instance, nullptr);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               TRUE);
  return control;
}

void Build(HWND window) {
  const char* labels[kSettingCount] = {
      "Link:", "Crystal trim (0..255):", "Display offset (kHz, -20..20):",
      "Owner port on 127.0.0.1 (0: none):", "Reference (Hz, or ppm; empty: the file):"};
  for (int index = 0; index < kSettingCount; ++index) {
    const int y = 12 + 30 * index;
    Add(window, "STATIC", labels[index], 0, 12, y + 3, 190, 20, 0);
    if (index == 0) {
      HWND box = Add(window, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 210, y, 170,
                     200, kLinkBox);
      for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                               "COM9", "COM10", "um232r", "usb-ftdi", "sim"}) {
        SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
      }
    } else {
      Add(window, "EDIT", "", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 210, y, 170, 22,
          kLinkBox + index);
    }
  }
  Add(window, "STATIC",
      "Any COM number, um232r:SERIAL or usb-ftdi:SERIAL for one adapter of several.", 0, 12, 162,
      370, 20, 0);
  Add(window, "STATIC", "", SS_LEFT, 12, 186, 370, 36, kStatusText);
  Add(window, "BUTTON", "Apply", BS_DEFPUSHBUTTON | WS_TABSTOP, 210, 226, 80, 26, kApply);
  Add(window, "BUTTON", "Close", BS_PUSHBUTTON | WS_TABSTOP, 300, 226, 80, 26, kClose);
  Fill(window);
}

LRESULT CALLBACK PanelProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      ThePanel().window = window;
      Build(window);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kApply) Apply(window);
      if (LOWORD(wparam) == kClose) ShowWindow(window, SW_HIDE);
      return 0;
    case WM_CLOSE:
      // Hidden, not destroyed: the host shows it again with ShowGUI.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_DESTROY:
      ThePanel().window = nullptr;
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace

void ShowSettingsPanel(void* module_instance, PanelCalls calls) {
  Panel& panel = ThePanel();
  panel.calls = std::move(calls);
  panel.instance = static_cast<HINSTANCE>(module_instance);
  if (panel.window == nullptr) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = PanelProcedure;
    window_class.hInstance = panel.instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    RegisterClassExA(&window_class);  // fails harmlessly when already registered
    RECT area{0, 0, 394, 264};
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_POPUPWINDOW;
    AdjustWindowRect(&area, style, FALSE);
    CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "Varnel-2 settings", style, CW_USEDEFAULT,
                    CW_USEDEFAULT, area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                    panel.instance, nullptr);
    if (panel.window == nullptr) return;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&PanelProcedure), &panel.pin)) {
      panel.pin = nullptr;
    }
  } else {
    Fill(panel.window);
  }
  ShowWindow(panel.window, SW_SHOW);
  SetForegroundWindow(panel.window);
}

void HideSettingsPanel() {
  if (ThePanel().window != nullptr) ShowWindow(ThePanel().window, SW_HIDE);
}

void DestroySettingsPanel() {
  Panel& panel = ThePanel();
  if (panel.window != nullptr) DestroyWindow(panel.window);
  UnregisterClassA(kClassName, panel.instance);
  // Called by the host (CloseHW), which holds the DLL itself: this is never its last reference.
  if (panel.pin != nullptr) FreeLibrary(panel.pin);
  panel.pin = nullptr;
}

}  // namespace varnel2::extio
