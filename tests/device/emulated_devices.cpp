#include "device/emulated_devices.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <umockdev.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/signal_child.h"

namespace varnel2::device {
namespace {

// The FT232R as a UM232R module carries it; the descriptors (device, configuration,
// interface, endpoints 0x81 IN and 0x02 OUT) must be exact for libusb to take them.
constexpr char kFt232rDescription[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
    "N: bus/usb/001/002\n"
    "E: DEVNAME=/dev/bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "E: DRIVER=usb\n"
    "E: PRODUCT=403/6001/600\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=002\n"
    "A: idVendor=0403\\n\n"
    "A: idProduct=6001\\n\n"
    "A: bcdDevice=0600\\n\n"
    "A: busnum=1\\n\n"
    "A: devnum=2\\n\n"
    "A: speed=12\\n\n"
    "A: bConfigurationValue=1\\n\n"
    "A: bNumConfigurations=1\\n\n"
    "A: manufacturer=FTDI\\n\n"
    "A: product=FT232R USB UART\\n\n"
    "A: serial=A5XK3RJT\\n\n"
    "A: dev=189:1\\n\n"
    "H: descriptors=12010002000000080304016000060102030109022000010100802D0904000002FFFFFF02"
    "0705810240000007050202400000\n";

constexpr uint8_t kDeviceDescriptor[] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x03,
                                         0x04, 0x01, 0x60, 0x00, 0x06, 0x01, 0x02, 0x03, 0x01};

constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;

// A USB string descriptor for an ASCII text.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
  std::vector<uint8_t> descriptor{static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
  for (char c : text) {
    descriptor.push_back(static_cast<uint8_t>(c));
    descriptor.push_back(0);
  }
  return descriptor;
}

// The answer to a control-IN request: descriptors and the FTDI status reads; zeros otherwise.
std::vector<uint8_t> ControlInAnswer(uint8_t request_type, uint8_t request, uint16_t value,
                                     uint16_t length) {
  std::vector<uint8_t> answer;
  if (request_type == 0x80 && request == 0x06) {  // GET_DESCRIPTOR
    const int type = value >> 8;
    const int index = value & 0xFF;
    if (type == 0x01) answer.assign(std::begin(kDeviceDescriptor), std::end(kDeviceDescriptor));
    if (type == 0x03) {
      static const char* const kStrings[] = {nullptr, "FTDI", "FT232R USB UART", "A5XK3RJT"};
      if (index == 0) {
        answer = {0x04, 0x03, 0x09, 0x04};  // US English
      } else if (index < 4) {
        answer = StringDescriptor(kStrings[index]);
      }
    }
  } else if (request_type == 0xC0 && request == 0x05) {  // modem status
    answer = {0x01, 0x60};
  } else if (request_type == 0xC0 && request == 0x0A) {  // latency timer
    answer = {16};
  } else if (request_type == 0xC0 && request == 0x0C) {  // pins
    answer = {0xFF};
  }
  answer.resize(length, 0);
  return answer;
}

int IoctlSize(unsigned long request) { return static_cast<int>(_IOC_SIZE(request)); }

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  if (error != nullptr) {
    ADD_FAILURE() << "umockdev could not resolve ioctl data: " << error->message;
    g_error_free(error);
    return nullptr;
  }
  return resolved;
}

// Lets the child's own device node do an ioctl that the emulation does not model.
void Forward(UMockdevIoctlClient* client) {
  int child_errno = 0;
  GError* error = nullptr;
  const int result = umockdev_ioctl_client_execute(client, &child_errno, &error);
  if (error != nullptr) {
    g_error_free(error);
    umockdev_ioctl_client_complete(client, -1, EIO);
    return;
  }
  umockdev_ioctl_client_complete(client, result, child_errno);
}

}  // namespace

void PrintTo(const ControlRequest& request, std::ostream* out) {
  char text[64];
  std::snprintf(text, sizeof text, "request 0x%02X value 0x%04X index 0x%04X", request.request,
                request.value, request.index);
  *out << text;
}

// ---------------------------------------------------------------------------------------------

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {
  if (testbed_ == nullptr) ADD_FAILURE() << "umockdev could not create a test bed";
}

Testbed::~Testbed() {
  if (testbed_ != nullptr) g_object_unref(testbed_);
}

std::string Testbed::RootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string text(root);
  g_free(root);
  return text;
}

void Testbed::AddFromString(const std::string& description) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    ADD_FAILURE() << "umockdev did not take the device: "
                  << (error != nullptr ? error->message : "no reason given");
  }
  if (error != nullptr) g_error_free(error);
}

void Testbed::AttachIoctl(const std::string& node, UMockdevIoctlBase* handler) {
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler, &error)) {
    ADD_FAILURE() << "umockdev did not attach the ioctl handler to " << node << ": "
                  << (error != nullptr ? error->message : "no reason given");
  }
  if (error != nullptr) g_error_free(error);
}

// ---------------------------------------------------------------------------------------------

// A URB that was submitted and waits to be reaped, with umockdev's views of it in the child.
struct EmulatedFt232r::PendingUrb {
  UMockdevIoctlData* urb = nullptr;
  UMockdevIoctlData* buffer = nullptr;
  ~PendingUrb() {
    if (buffer != nullptr) g_object_unref(buffer);
    if (urb != nullptr) g_object_unref(urb);
  }
};

EmulatedFt232r::EmulatedFt232r(Testbed& testbed)
    : testbed_(testbed), handler_(umockdev_ioctl_base_new()) {
  testbed_.AddFromString(kFt232rDescription);
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedFt232r::OnIoctl), this);
  testbed_.AttachIoctl(kNode, handler_);
}

EmulatedFt232r::~EmulatedFt232r() {
  GError* error = nullptr;
  umockdev_testbed_detach_ioctl(testbed_.get(), kNode, &error);
  if (error != nullptr) g_error_free(error);
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  g_object_unref(handler_);
}

void EmulatedFt232r::UnplugOnFirstWrite() {
  std::lock_guard lock(mutex_);
  unplug_on_write_ = true;
}

void EmulatedFt232r::MakeNodeReadOnly() {
  const std::string node = testbed_.RootDir() + kNode;
  EXPECT_EQ(chmod(node.c_str(), 0444), 0) << node << ": " << std::strerror(errno);
}

std::vector<UsbEvent> EmulatedFt232r::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<UsbSession> EmulatedFt232r::Sessions() const {
  std::vector<UsbSession> sessions;
  for (const UsbEvent& event : Events()) {
    if (event.kind == UsbEvent::Kind::kClaim || sessions.empty()) sessions.emplace_back();
    UsbSession& session = sessions.back();
    switch (event.kind) {
      case UsbEvent::Kind::kClaim:
        break;
      case UsbEvent::Kind::kRelease:
        session.released = true;
        break;
      case UsbEvent::Kind::kControl:
        session.control_requests.push_back({event.request, event.value, event.index});
        break;
      case UsbEvent::Kind::kBulkOut:
        session.bulk_out.insert(session.bulk_out.end(), event.data.begin(), event.data.end());
        ++session.bulk_transfers;
        break;
    }
  }
  return sessions;
}

int EmulatedFt232r::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<EmulatedFt232r*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

bool EmulatedFt232r::HandleIoctl(UMockdevIoctlClient* client) {
  std::lock_guard lock(mutex_);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  if (gone_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* data = Resolve(arg, 0, sizeof(uint32_t));
      if (data == nullptr) return false;
      const uint32_t capabilities = kCapabilities;
      std::memcpy(data->data, &capabilities, sizeof capabilities);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(data);
      return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      events_.emplace_back();
      events_.back().kind =
          request == USBDEVFS_CLAIMINTERFACE ? UsbEvent::Kind::kClaim : UsbEvent::Kind::kRelease;
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      // No kernel driver is bound to the interface.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return true;
    case USBDEVFS_DISCARDURB:
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return true;
    case USBDEVFS_SUBMITURB: {
      auto pending = std::make_shared<PendingUrb>();
      pending->urb = Resolve(arg, 0, sizeof(usbdevfs_urb));
      if (pending->urb == nullptr) return false;
      auto* urb = reinterpret_cast<usbdevfs_urb*>(pending->urb->data);
      const bool is_in = (urb->endpoint & 0x80) != 0;
      if (urb->type == USBDEVFS_URB_TYPE_BULK && !is_in && unplug_on_write_) {
        gone_ = true;
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
      }
      if (urb->buffer_length > 0) {
        pending->buffer = Resolve(pending->urb, offsetof(usbdevfs_urb, buffer),
                                  static_cast<size_t>(urb->buffer_length));
        if (pending->buffer == nullptr) return false;
      }
      uint8_t* buffer = pending->buffer != nullptr ? pending->buffer->data : nullptr;
      const int length = urb->buffer_length;
      urb->status = 0;
      urb->actual_length = 0;
      if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        UsbEvent event;
        event.kind = UsbEvent::Kind::kControl;
        event.request_type = buffer[0];
        event.request = buffer[1];
        event.value = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
        event.index = static_cast<uint16_t>(buffer[4] | buffer[5] << 8);
        const auto data_length = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
        const int room = std::min<int>(data_length, length - 8);
        if ((event.request_type & 0x80) != 0) {
          const std::vector<uint8_t> answer =
              ControlInAnswer(event.request_type, event.request, event.value, data_length);
          std::memcpy(buffer + 8, answer.data(), static_cast<size_t>(room));
        } else {
          event.data.assign(buffer + 8, buffer + 8 + room);
        }
        urb->actual_length = room;
        events_.push_back(std::move(event));
      } else if (urb->type == USBDEVFS_URB_TYPE_BULK && !is_in) {
        UsbEvent event;
        event.kind = UsbEvent::Kind::kBulkOut;
        event.endpoint = urb->endpoint;
        event.data.assign(buffer, buffer + length);
        urb->actual_length = length;
        events_.push_back(std::move(event));
      } else if (urb->type == USBDEVFS_URB_TYPE_BULK && length >= 2) {
        // Every bulk IN packet of the chip starts with its two modem status bytes.
        buffer[0] = 0x01;
        buffer[1] = 0x60;
        urb->actual_length = 2;
      }
      pending_.push_back(std::move(pending));
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      if (pending_.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return true;
      }
      UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
      if (slot == nullptr) return false;
      const std::shared_ptr<PendingUrb> reaped = pending_.front();
      pending_.erase(pending_.begin());
      umockdev_ioctl_data_set_ptr(slot, 0, reaped->urb);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(slot);
      return true;
    }
    default:
      ADD_FAILURE() << "the emulated FT232R got an ioctl it does not model: 0x" << std::hex
                    << request << " (size " << std::dec << IoctlSize(request) << ")";
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
}

// ---------------------------------------------------------------------------------------------

EmulatedSerialPort::EmulatedSerialPort(Testbed& testbed, std::string name, std::string usb_serial)
    : testbed_(testbed),
      name_(std::move(name)),
      path_("/dev/" + name_),
      handler_(umockdev_ioctl_base_new()) {
  if (usb_serial.empty()) {
    testbed_.AddFromString("P: /devices/platform/serial8250/tty/" + name_ + "\nN: " + name_ +
                           "\nE: DEVNAME=" + path_ + "\nE: SUBSYSTEM=tty\nA: dev=4:64\n");
  } else {
    // The tty, then the USB device it belongs to, as umockdev-record writes them.
    usb_device_ = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    testbed_.AddFromString("P: " + usb_device_ + "/1-2:1.0/ttyUSB0/tty/" + name_ + "\nN: " + name_ +
                           "\nE: DEVNAME=" + path_ +
                           "\nE: SUBSYSTEM=tty\nA: dev=188:0\n\nP: " + usb_device_ +
                           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0403\n"
                           "A: idProduct=6001\nA: serial=" +
                           usb_serial + "\n");
  }
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedSerialPort::OnIoctl), this);
  testbed_.AttachIoctl(path_, handler_);
}

EmulatedSerialPort::~EmulatedSerialPort() {
  GError* error = nullptr;
  umockdev_testbed_detach_ioctl(testbed_.get(), path_.c_str(), &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(handler_);
  for (UMockdevIoctlClient* client : clients_) g_object_unref(client);
}

void EmulatedSerialPort::Unplug() {
  std::lock_guard lock(mutex_);
  dead_clients_ = clients_;
  changes_since_plug_ = 0;
}

void EmulatedSerialPort::Replug() {
  std::lock_guard lock(mutex_);
  dead_clients_.clear();
  fail_after_.reset();
  changes_since_plug_ = 0;
}

void EmulatedSerialPort::ReplugAnotherAdapter(const std::string& usb_serial) {
  ASSERT_FALSE(usb_device_.empty()) << "not a USB serial adapter's port";
  umockdev_testbed_set_attribute(testbed_.get(), ("/sys" + usb_device_).c_str(), "serial",
                                 usb_serial.c_str());
  Replug();
}

size_t EmulatedSerialPort::LineChangesSincePlug() const {
  std::lock_guard lock(mutex_);
  return changes_since_plug_;
}

std::string EmulatedSerialPort::TestbedPath() const { return testbed_.RootDir() + path_; }

std::vector<ModemCall> EmulatedSerialPort::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int EmulatedSerialPort::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<EmulatedSerialPort*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

void EmulatedSerialPort::FailLineChangesAfter(size_t changes, int error) {
  std::lock_guard lock(mutex_);
  fail_after_ = changes;
  fail_error_ = error;
  line_changes_ = 0;
}

size_t EmulatedSerialPort::LineChangesTried() const {
  std::lock_guard lock(mutex_);
  return line_changes_;
}

bool EmulatedSerialPort::HandleIoctl(UMockdevIoctlClient* client) {
  const Clock::time_point now = Clock::now();
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) {
    Forward(client);
    return true;
  }
  UMockdevIoctlData* data = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int));
  if (data == nullptr) return false;
  std::lock_guard lock(mutex_);
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
    clients_.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
  }
  if (std::find(dead_clients_.begin(), dead_clients_.end(), client) != dead_clients_.end()) {
    umockdev_ioctl_client_complete(client, -1, EIO);
    g_object_unref(data);
    return true;
  }
  int bits = 0;
  std::memcpy(&bits, data->data, sizeof bits);
  ModemCall call;
  if (request == TIOCMGET) {
    call.kind = ModemCall::Kind::kGet;
    bits = (rts_ ? TIOCM_RTS : 0) | (dtr_ ? TIOCM_DTR : 0) | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    std::memcpy(data->data, &bits, sizeof bits);
  } else if (request == TIOCMSET) {
    call.kind = ModemCall::Kind::kSet;
    rts_ = (bits & TIOCM_RTS) != 0;
    dtr_ = (bits & TIOCM_DTR) != 0;
  } else {
    if (fail_after_ && ++line_changes_ > *fail_after_) {
      umockdev_ioctl_client_complete(client, -1, fail_error_);
      g_object_unref(data);
      return true;
    }
    const bool on = request == TIOCMBIS;
    ++changes_since_plug_;
    call.kind = on ? ModemCall::Kind::kBitsOn : ModemCall::Kind::kBitsOff;
    if ((bits & TIOCM_RTS) != 0) rts_ = on;
    if ((bits & TIOCM_DTR) != 0) dtr_ = on;
  }
  call.bits = bits;
  call.rts = rts_;
  call.dtr = dtr_;
  call.time = now;
  calls_.push_back(call);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(data);
  return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

ChildRun Run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment, const ChildOptions& options) {
  QProcess process;
  process.setProcessEnvironment(environment);
  // As from a terminal, whatever the test runner ignores: a shell cannot undo an ignored
  // SIGPIPE for the commands it starts.
  process.setChildProcessModifier([] { std::signal(SIGPIPE, SIG_DFL); });
  if (options.unprivileged && geteuid() == 0) {
    // The tests' own empty home may lie under a folder that user cannot search (a clone in a
    // private temporary folder), which would make its ports file unreadable rather than absent:
    // give the child the home Debian gives that user.
    QProcessEnvironment child = environment;
    child.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    child.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent/.config"));
    process.setProcessEnvironment(child);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setChildProcessModifier([] {
      std::signal(SIGPIPE, SIG_DFL);
      constexpr uid_t kNobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        _exit(125);
      }
    });
  }
  if (!options.output_into.isEmpty()) {
    // The preloads go to varnel2ctl alone, not to the shell and the command; the shell says
    // varnel2ctl's exit status on its own standard error.
    QProcessEnvironment shell_environment = process.processEnvironment();
    shell_environment.insert(QStringLiteral("VARNEL2_TEST_PRELOAD"),
                             shell_environment.value(QStringLiteral("LD_PRELOAD")));
    shell_environment.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(shell_environment);
    const QString script = QStringLiteral(
                               "{ LD_PRELOAD=\"$VARNEL2_TEST_PRELOAD\" \"$0\" \"$@\" 2>&1; "
                               "echo \"$?\" >&2; } | ") +
                           options.output_into;
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"), script, program} + arguments);
  } else {
    process.start(program, arguments);
  }
  ChildRun run;
  if (!process.waitForStarted(options.timeout_ms)) {
    ADD_FAILURE() << "varnel2ctl did not start: " << process.errorString().toStdString();
    return run;
  }
  process.closeWriteChannel();
  if (!process.waitForFinished(options.timeout_ms)) {
    ADD_FAILURE() << "varnel2ctl did not finish in " << options.timeout_ms << " ms";
    process.kill();
    process.waitForFinished();
  }
  run.normal_exit = process.exitStatus() == QProcess::NormalExit;
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  if (!options.output_into.isEmpty()) {
    // "141" when a signal ended it: 128 + SIGPIPE.
    run.exit_code = std::atoi(run.err.c_str());
    run.normal_exit = run.exit_code < 128;
    run.err.clear();
  }
  return run;
}

}  // namespace

namespace {

// This process's environment with the test bed's and the options' own.
QProcessEnvironment ChildEnvironment(const Testbed& testbed, const ChildOptions& options) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("UMOCKDEV_DIR"), QString::fromStdString(testbed.RootDir()));
  environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNEL2_DEVICE_PRELOAD));
  for (const auto& [name, value] : options.environment) environment.insert(name, value);
  return environment;
}

}  // namespace

ChildRun RunVarnel2ctl(const Testbed& testbed, const QStringList& arguments,
                       const ChildOptions& options) {
  const QProcessEnvironment environment = ChildEnvironment(testbed, options);
  QString program = QStringLiteral(VARNEL2CTL_PATH);
  if (options.unprivileged && geteuid() == 0) {
    // The unprivileged child must reach the test bed and the program: open the test bed's
    // directory to others (umockdev's preload makes its udev event sockets there, as /tmp)
    // and run a copy of the program from it.
    const std::string root = testbed.RootDir();
    EXPECT_EQ(chmod(root.c_str(), 01777), 0) << root << ": " << std::strerror(errno);
    // The emulated nodes' ioctl sockets, which the preload connects to whatever the node's
    // own mode says.
    QDirIterator sockets(QString::fromStdString(root + "/ioctl"), QDir::System | QDir::Files,
                         QDirIterator::Subdirectories);
    while (sockets.hasNext()) {
      const QByteArray socket = QFile::encodeName(sockets.next());
      EXPECT_EQ(chmod(socket.constData(), 0666), 0) << socket.constData();
    }
    const QString copy = QString::fromStdString(root) + QStringLiteral("/varnel2ctl");
    EXPECT_TRUE(QFile::copy(program, copy));
    EXPECT_TRUE(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther |
                                                QFileDevice::WriteOwner));
    program = copy;
  }
  return Run(program, arguments, environment, options);
}

std::unique_ptr<QProcess> StartVarnel2ctl(const Testbed& testbed, const QStringList& arguments,
                                          const ChildOptions& options) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(ChildEnvironment(testbed, options));
  process->start(QStringLiteral(VARNEL2CTL_PATH), arguments);
  EXPECT_TRUE(process->waitForStarted(options.timeout_ms)) << process->errorString().toStdString();
  process->closeWriteChannel();
  return process;
}

EmulatedServer::EmulatedServer(const Testbed& testbed, const QStringList& arguments,
                               const ChildOptions& options) {
  process_ =
      StartVarnel2ctl(testbed,
                      QStringList{QStringLiteral("serve")} + arguments +
                          QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                      options);
  // A start that failed has been reported; nothing is asked of a server that is not there.
  if (process_->state() == QProcess::NotRunning) return;
  if (!process_->waitForReadyRead(60000)) {
    ADD_FAILURE() << "serve said nothing: " << process_->readAllStandardError().toStdString();
    return;
  }
  const std::string banner = process_->readLine().toStdString();
  const size_t colon = banner.rfind(':');
  if (banner.rfind("varnel2ctl serve: listening on 127.0.0.1:", 0) != 0) {
    ADD_FAILURE() << banner << process_->readAllStandardError().toStdString();
    return;
  }
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(banner.substr(colon + 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

EmulatedServer::~EmulatedServer() {
  if (fd_ >= 0) ::close(fd_);
  if (process_->state() != QProcess::NotRunning) Stop();
}

std::string EmulatedServer::Ask(const std::string& line) {
  if (fd_ < 0) {
    ADD_FAILURE() << "no server to ask " << line;
    return {};
  }
  const std::string sent = line + "\n";
  EXPECT_EQ(::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  std::string answer;
  while (answer.empty() || answer.back() != '\n') {
    pollfd ready = {fd_, POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, 60000) != 1 || ::recv(fd_, &byte, 1, 0) != 1) break;
    answer += byte;
  }
  return answer;
}

std::string EmulatedServer::Stop() {
  if (!varnel2::testing::SignalChild(*process_, SIGTERM)) {
    ADD_FAILURE() << "serve is not running, so it cannot be stopped";
    return process_->readAllStandardError().toStdString();
  }
  EXPECT_TRUE(process_->waitForFinished(60000));
  EXPECT_EQ(process_->exitCode(), 0);
  return process_->readAllStandardError().toStdString();
}

ChildRun RunVarnel2ctlPlain(const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("UMOCKDEV_DIR"));
  return Run(QStringLiteral(VARNEL2CTL_PATH), arguments, environment, {});
}

QString WriteImageFile(const QString& directory, char byte) {
  const QString path = QDir(directory).filePath(QStringLiteral("image.bin"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(QByteArray(256, byte));
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> AdapterMessages(const std::string& text) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(text)) {
    // As varnel2ctl prints them, after its "varnel2ctl COMMAND: ".
    const size_t at = line.find(": FT_");
    if (line.rfind("varnel2ctl ", 0) == 0 && at != std::string::npos) {
      messages.push_back(line.substr(at + 2));
    }
  }
  return messages;
}

}  // namespace varnel2::device
