#include "cli/command_line.h"
#include "cli/link_options.h"
#include "cli/messages.h"

namespace varnel2::cli {

QStringList CommandLineArguments(int argc, char* argv[]) { return ArgumentsFromArgv(argc, argv); }

bool EscapesBackslash() { return true; }

const char kLinkHelp[] =
    "COM1..COM10, a serial device path (/dev/...),\n"
    "um232r or usb-ftdi (with :SERIAL for the adapter of that serial number),\n";

const char kUploadStopHelp[] = "SIGINT (Ctrl+C), SIGTERM or\nSIGHUP";
const char kUploadStopStatuses[] = "130, 143 or 129";
const char kServeStopHelp[] = "SIGINT, SIGTERM or\nSIGHUP";
const char kAdapterLibrary[] = "libftdi1";

const char kNoAdapterHint[] =
    "no FTDI adapter was found: is it plugged in? \"varnel2ctl ports\" lists the "
    "adapters libftdi1 sees and their serial numbers";
const char kAdapterNotOpenedHint[] =
    "the adapter is there but cannot be opened: without the udev rule "
    "60-varnel2-ftdi.rules (the package installs it; plug the adapter in again after) and "
    "membership of the group plugdev only root may open it, or another program holds "
    "it; \"varnel2ctl ports\" tells more";

LinkSystem ThisLinkSystem() { return LinkSystem::kLinux; }

}  // namespace varnel2::cli
