#include "link/libftdi_library.h"

#include <ftdi.h>

namespace varnel2 {
namespace {

// libftdi1 result -> adapter status, per call. libftdi1 documents its negative results per
// function; those not named here map to the call's general failure.
constexpr FtStatus kOk = 0;
constexpr FtStatus kInvalidHandle = 1;
constexpr FtStatus kDeviceNotFound = 2;
constexpr FtStatus kDeviceNotOpened = 3;
constexpr FtStatus kIoError = 4;
constexpr FtStatus kInsufficientResources = 5;
constexpr FtStatus kInvalidBaudRate = 7;

ftdi_context* Context(FtHandle handle) { return static_cast<ftdi_context*>(handle); }

}  // namespace

FtStatus LibFtdiLibrary::Open(int device_index, FtHandle* handle) {
  *handle = nullptr;
  ftdi_context* context = ftdi_new();
  if (context == nullptr) return kInsufficientResources;
  ftdi_device_list* devices = nullptr;
  // Vendor 0 and product 0 search the standard FTDI product IDs.
  const int found = ftdi_usb_find_all(context, &devices, 0, 0);
  if (found <= device_index) {
    // Negative: USB could not even be searched, so no device can be found either.
    ftdi_list_free(&devices);
    ftdi_free(context);
    return kDeviceNotFound;
  }
  ftdi_device_list* entry = devices;
  for (int i = 0; i < device_index; ++i) entry = entry->next;
  const int opened = ftdi_usb_open_dev(context, entry->dev);
  ftdi_list_free(&devices);
  if (opened < 0) {
    ftdi_free(context);
    return opened == -4 || opened == -5 || opened == -6 || opened == -7 || opened == -8 ||
                   opened == -9 || opened == -10 || opened == -11 || opened == -12
               ? kDeviceNotOpened
               : kDeviceNotOpened;
  }
  *handle = context;
  return kOk;
}

FtStatus LibFtdiLibrary::SetBitMode(FtHandle handle, uint8_t pin_mask, uint8_t mode) {
  if (handle == nullptr) return kInvalidHandle;
  const int result = ftdi_set_bitmode(Context(handle), pin_mask, mode);
  return result == 0 ? kOk : (result == -2 ? kInvalidHandle : kIoError);
}

FtStatus LibFtdiLibrary::SetBaudRate(FtHandle handle, uint32_t baud_rate) {
  if (handle == nullptr) return kInvalidHandle;
  const int result = ftdi_set_baudrate(Context(handle), static_cast<int>(baud_rate));
  if (result == 0) return kOk;
  if (result == -1) return kInvalidBaudRate;
  if (result == -3) return kInvalidHandle;
  return kIoError;
}

FtStatus LibFtdiLibrary::Write(FtHandle handle, const uint8_t* data, uint32_t count,
                               uint32_t* written) {
  *written = 0;
  if (handle == nullptr) return kInvalidHandle;
  const int result = ftdi_write_data(Context(handle), data, static_cast<int>(count));
  if (result < 0) return result == -666 ? kInvalidHandle : kIoError;
  *written = static_cast<uint32_t>(result);
  return kOk;
}

FtStatus LibFtdiLibrary::Close(FtHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  const int result = ftdi_usb_close(Context(handle));
  ftdi_free(Context(handle));
  return result == 0 ? kOk : kIoError;
}

}  // namespace varnel2
