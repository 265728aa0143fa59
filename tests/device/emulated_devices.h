#pragma once

// Emulated hardware for end-to-end tests: a umockdev test bed holding an FT232R on a USB bus
// and serial ports whose modem lines are modelled here. The program under test runs unchanged
// as a child process with umockdev's preload library; only the kernel interface (sysfs,
// /dev nodes and their ioctls) is emulated, so the real libftdi1 -> libusb -> usbdevfs and
// QSerialPort paths run.
//
// The ioctl handlers run on umockdev's worker thread while the child runs; the records are
// read after the child has finished.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace varnel2::device {

using Clock = std::chrono::steady_clock;

// A umockdev test bed; it sets UMOCKDEV_DIR in this process's environment, which the children
// inherit, and removes everything when it goes away.
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  UMockdevTestbed* get() const { return testbed_; }
  std::string RootDir() const;
  // Adds devices from umockdev's text format; fails the test when it does not parse.
  void AddFromString(const std::string& description);
  // Attaches handler to the device node (for example "/dev/ttyS0").
  void AttachIoctl(const std::string& node, UMockdevIoctlBase* handler);

 private:
  UMockdevTestbed* testbed_ = nullptr;
};

// One USB transfer or interface step seen by the emulated FT232R, in the order it came.
struct UsbEvent {
  enum class Kind { kClaim, kRelease, kControl, kBulkOut };
  Kind kind = Kind::kControl;
  // Control requests: the setup packet.
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  // Bulk OUT: the bytes; the endpoint.
  std::vector<uint8_t> data;
  uint8_t endpoint = 0;
};

// A vendor control request (host to device), as compared in tests.
struct ControlRequest {
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  bool operator==(const ControlRequest&) const = default;
};
// For test failure messages: "request 0x03 value 0xC04E index 0x0000".
void PrintTo(const ControlRequest& request, std::ostream* out);

// What happened between one claim of the interface and its release: one open..close of the
// adapter by libftdi1.
struct UsbSession {
  std::vector<ControlRequest> control_requests;
  std::vector<uint8_t> bulk_out;  // every bulk OUT byte, in order
  int bulk_transfers = 0;
  bool released = false;
};

// An FT232R (0403:6001) at /dev/bus/usb/001/002 whose usbdevfs ioctls are answered here.
class EmulatedFt232r {
 public:
  static constexpr const char* kNode = "/dev/bus/usb/001/002";

  explicit EmulatedFt232r(Testbed& testbed);
  ~EmulatedFt232r();

  // From the first bulk OUT transfer on, every ioctl fails with ENODEV, as when the adapter
  // is pulled out during a write.
  void UnplugOnFirstWrite();
  // Makes the node one that the user may not open for writing.
  void MakeNodeReadOnly();

  std::vector<UsbEvent> Events() const;
  std::vector<UsbSession> Sessions() const;

 private:
  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  bool HandleIoctl(UMockdevIoctlClient* client);

  Testbed& testbed_;
  UMockdevIoctlBase* handler_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<UsbEvent> events_;
  struct PendingUrb;
  std::vector<std::shared_ptr<PendingUrb>> pending_;
  bool unplug_on_write_ = false;
  bool gone_ = false;
};

// One modem-line ioctl on an emulated serial port, with the lines after it.
struct ModemCall {
  enum class Kind { kGet, kSet, kBitsOn, kBitsOff };
  Kind kind = Kind::kGet;
  int bits = 0;  // the argument (kSet, kBitsOn, kBitsOff) or the answer (kGet)
  bool rts = false;
  bool dtr = false;
  Clock::time_point time;
};

// A serial port /dev/NAME backed by a pseudo-terminal, whose RTS and DTR lines are modelled
// here: both are high when the port is opened, as a real UART's are. Every other ioctl goes to
// the pseudo-terminal.
class EmulatedSerialPort {
 public:
  // name: the node under /dev; its own per test, since the port's lock file is named after it.
  // With a usb_serial, the port is a USB serial adapter's (an FT232R, 0403:6001, with that
  // serial number), as sysfs shows one; without, a UART on the main board.
  EmulatedSerialPort(Testbed& testbed, std::string name, std::string usb_serial = {});
  ~EmulatedSerialPort();

  const std::string& Path() const { return path_; }
  // After the first `changes` line changes (TIOCMBIS, TIOCMBIC) every later one fails with
  // `error` and changes nothing, as when a USB-serial adapter is pulled out (EIO).
  void FailLineChangesAfter(size_t changes, int error);
  // The line changes asked for since FailLineChangesAfter, failed ones included.
  size_t LineChangesTried() const;
  // The adapter pulled out: every line change through a descriptor open now fails with EIO,
  // for as long as it stays open, as on a tty that was hung up. A descriptor opened afterwards
  // works, as after the adapter came back under the same name.
  void Unplug();
  // Every line change works again, through any descriptor.
  void Replug();
  // Replug with another adapter under the same name and device number: the USB device's
  // serial number is now `usb_serial` (only for a port made with a usb_serial).
  void ReplugAnotherAdapter(const std::string& usb_serial);
  // Line changes that went through since the last Unplug or Replug.
  size_t LineChangesSincePlug() const;
  // The node's file inside the test bed (for taking an flock on it from outside).
  std::string TestbedPath() const;
  std::vector<ModemCall> Calls() const;

 private:
  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  bool HandleIoctl(UMockdevIoctlClient* client);

  Testbed& testbed_;
  std::string name_;
  std::string path_;
  std::string usb_device_;  // the USB device's folder under /sys; empty for a UART
  UMockdevIoctlBase* handler_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<ModemCall> calls_;
  bool rts_ = true;
  bool dtr_ = true;
  size_t line_changes_ = 0;
  std::optional<size_t> fail_after_;
  int fail_error_ = 0;
  // The connections (open descriptors) seen so far, and those that were open at the unplug;
  // held, so that a new connection is never taken for an old one.
  std::vector<UMockdevIoctlClient*> clients_;
  std::vector<UMockdevIoctlClient*> dead_clients_;
  size_t changes_since_plug_ = 0;
};

struct ChildRun {
  int exit_code = -1;
  bool normal_exit = false;
  std::string out;
  std::string err;
};

struct ChildOptions {
  // Extra environment (NAME=VALUE) on top of this process's.
  std::vector<std::pair<QString, QString>> environment;
  // Runs the child as an unprivileged user: nobody (65534) when the tests run as root.
  bool unprivileged = false;
  int timeout_ms = 60000;
  // A shell command that the child's standard output and error go into together, such as
  // "head -n 1"; ChildRun's out is then what that command printed, its err empty.
  QString output_into{};
};

// Runs varnel2ctl with the arguments under the test bed (umockdev's preload library, with the
// sanitizer runtime first in sanitizer builds).
ChildRun RunVarnel2ctl(const Testbed& testbed, const QStringList& arguments,
                       const ChildOptions& options = {});

// Starts varnel2ctl as RunVarnel2ctl does, for a command that runs until it is stopped
// (serve); the caller reads its output and ends it. Not for an unprivileged child.
std::unique_ptr<QProcess> StartVarnel2ctl(const Testbed& testbed, const QStringList& arguments,
                                          const ChildOptions& options = {});

// `varnel2ctl serve ARGUMENTS --listen 127.0.0.1:0` under the test bed, and one client of it
// over loopback; stopped with SIGTERM at the latest when it goes away.
class EmulatedServer {
 public:
  EmulatedServer(const Testbed& testbed, const QStringList& arguments,
                 const ChildOptions& options = {});
  ~EmulatedServer();
  EmulatedServer(const EmulatedServer&) = delete;
  EmulatedServer& operator=(const EmulatedServer&) = delete;

  // Sends a line and returns its one-line answer.
  std::string Ask(const std::string& line);
  // Ends the server (it must exit 0); its standard error.
  std::string Stop();

 private:
  std::unique_ptr<QProcess> process_;
  int fd_ = -1;
};

// Runs varnel2ctl without any emulation (for `frame`, which touches no device).
ChildRun RunVarnel2ctlPlain(const QStringList& arguments);

// Writes an image file of 256 bytes of `byte` into directory; its path.
QString WriteImageFile(const QString& directory, char byte);

// The lines of a text without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The adapter messages ("FT_...") of varnel2ctl's lines "varnel2ctl COMMAND: FT_...", in order.
std::vector<std::string> AdapterMessages(const std::string& text);

}  // namespace varnel2::device
