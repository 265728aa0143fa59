#include "link/serial_device_identity.h"

namespace varnel2 {

std::string ReopenRefusal(const std::string& port_name, const std::string& first_device,
                          const std::string& now) {
  if (first_device.empty() || now.empty() || now == first_device) return {};
  return "not reopening serial port " + port_name + ": it now leads to another device (" + now +
         ") than the one first opened (" + first_device +
         "); it is used again once that one is back";
}

}  // namespace varnel2
