#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "cli/command_line.h"
#include "cli/link_options.h"
#include "cli/messages.h"

namespace varnel2::cli {

QStringList CommandLineArguments(int argc, char* argv[]) {
  int count = 0;
  wchar_t** const words = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the wide command line there is only the narrow one left.
  if (words == nullptr) return ArgumentsFromArgv(argc, argv);
  QStringList arguments;
  for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(words[i]);
  LocalFree(words);
  return arguments;
}

bool EscapesBackslash() { return false; }

const char kLinkHelp[] =
    "COM1..COM10 (as the ports file\n"
    "%APPDATA%\\Varnel2\\ports.conf maps them: COM3=COM14), any other COM port (COM14,\n"
    "COM14: or \\\\.\\COM14), um232r or usb-ftdi (FTDI's D2XX driver, FTD2XX.DLL;\n"
    "with :SERIAL for the adapter of that serial number, as varnel2ctl ports lists),\n";

const char kUploadStopHelp[] = "Ctrl+C, Ctrl+Break or\nclosing the console";
const char kUploadStopStatuses[] = "130, 149 or 143";
const char kServeStopHelp[] = "Ctrl+C, Ctrl+Break or\nclosing the console";
const char kAdapterLibrary[] = "FTD2XX.DLL";

const char kNoAdapterHint[] =
    "no FTDI adapter was found: is it plugged in, and FTDI's D2XX driver installed? "
    "\"varnel2ctl ports\" says whether FTD2XX.DLL loads";
const char kAdapterNotOpenedHint[] =
    "the adapter is there but cannot be opened: another program holds it, or its driver "
    "needs a look in the Device Manager; \"varnel2ctl ports\" tells more";

LinkSystem ThisLinkSystem() { return LinkSystem::kWindows; }

}  // namespace varnel2::cli
