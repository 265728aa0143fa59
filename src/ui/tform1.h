#pragma once

// The main window and its handlers. Everything runs on the UI thread; a handler that sets a
// slider position or an edit text runs that control's change handler nested, to its end.

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "common/settings_file.h"
#include "link/rscom.h"
#include "link/seams.h"
#include "remote/rigctl_protocol.h"
#include "synth/pll.h"
#include "ui/controls.h"
#include "ui/frequency_keeper.h"
#include "upload/upload.h"

class QProgressBar;
class QPushButton;

namespace varnel2 {

// The file-open dialog of the uploads: the chosen path, or nothing when cancelled. It starts
// at "*.bin" every time and never changes the current directory.
class ImageFileChooser {
 public:
  virtual ~ImageFileChooser() = default;
  virtual std::optional<std::string> ChooseImageFile() = 0;
};

// What the window drives and shows through; main builds the real set, tests their own.
struct FormServices {
  Rscom& rscom;
  Bus& bus;
  Sleeper& sleeper;
  // The toolkit's standard error box, for an exception that leaves a handler.
  ErrorDialog& exception_box;
  ImageFileChooser& open_dialog;
  // The file system under "Save Setup"; the real one unless a test gives its own.
  SettingsFileSystem& settings_files = SystemSettingsFileSystem();
  // The settings file read at start instead of init.txt (a first-run import); empty: init.txt.
  std::string first_run_settings = {};
  // What the module's crystal runs at: the search aims at the true output there and the label
  // shows it. The nominal 10000 kHz unless the user calibrated it.
  Reference reference = {};
  // Runs when a link button is chosen, before its port is opened: the ports file is read
  // again, so that a line fixed or a name remapped while the window runs counts. Nothing when
  // empty.
  std::function<void()> link_chosen = {};
  // Every link reaches the virtual module: what it receives is kept under its own names.
  bool virtual_module = false;
};

class TForm1 : public QWidget {
 public:
  // Builds the window and its controls, connects the handlers, then runs FormCreate.
  explicit TForm1(FormServices services, QWidget* parent = nullptr);
  ~TForm1() override;

  // Creation handler: offset text, slider to 6063, "6075 kHz", LoadSetup, LineState 255,
  // the 6060 search and one programming over the loaded link.
  void FormCreate(QObject* sender);

  void ScrollBar1Change(QObject* sender);
  void ScrollBar2Change(QObject* sender);
  void ScrollBar3Change(QObject* sender);
  void CMD1_4Click(QObject* sender);
  void CMD2_8Click(QObject* sender);
  void Cmd4_16Click(QObject* sender);
  void Cmd10_40Click(QObject* sender);
  void Cmd25_100Click(QObject* sender);
  void Edit6Change(QObject* sender);
  void Edit7Change(QObject* sender);
  void RadioButton1Click(QObject* sender);
  void RadioButton2Click(QObject* sender);
  void RadioButton3Click(QObject* sender);
  void RadioButton4Click(QObject* sender);
  void RadioButton5Click(QObject* sender);
  void RadioButton6Click(QObject* sender);
  void RadioButton7Click(QObject* sender);
  void RadioButton8Click(QObject* sender);
  void RadioButton9Click(QObject* sender);
  void RadioButton11Click(QObject* sender);
  void RadioButton12Click(QObject* sender);
  void FlashBinClick(QObject* sender);
  void RAMbinClick(QObject* sender);
  void SaveSetupClick(QObject* sender);

  // Settings file "init.txt" in the current directory (or the first-run import).
  void LoadSetup();
  // Upload of an image file chosen in the open dialog, with the given address byte.
  void UploadImage(uint8_t address);

  // The controls, named as in the window's design.
  Label* Freq = nullptr;
  Label* Offset = nullptr;
  Label* Label7 = nullptr;
  Label* Xtal = nullptr;
  QPushButton* FlashBin = nullptr;
  ScrollBar* ScrollBar1 = nullptr;
  QPushButton* RAMbin = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* CMD1_4 = nullptr;
  QPushButton* CMD2_8 = nullptr;
  QPushButton* Cmd4_16 = nullptr;
  QPushButton* Cmd10_40 = nullptr;
  QPushButton* Cmd25_100 = nullptr;
  ScrollBar* ScrollBar2 = nullptr;
  ScrollBar* ScrollBar3 = nullptr;
  Edit* Edit1 = nullptr;
  Edit* Edit2 = nullptr;
  Edit* Edit3 = nullptr;
  Edit* Edit4 = nullptr;
  Edit* Edit5 = nullptr;
  Edit* Edit6 = nullptr;
  Edit* Edit7 = nullptr;
  QPushButton* SaveSetup = nullptr;
  RadioButton* RadioButton1 = nullptr;
  RadioButton* RadioButton2 = nullptr;
  RadioButton* RadioButton3 = nullptr;
  RadioButton* RadioButton4 = nullptr;
  RadioButton* RadioButton5 = nullptr;
  RadioButton* RadioButton6 = nullptr;
  RadioButton* RadioButton7 = nullptr;
  RadioButton* RadioButton8 = nullptr;
  RadioButton* RadioButton9 = nullptr;
  RadioButton* RadioButton11 = nullptr;
  RadioButton* RadioButton12 = nullptr;
  // The crystal trim's value, beside its slider as the offset's value is beside the offset's.
  Label* XtalValue = nullptr;

  // For the rigctld server that the window hosts (ui/window_server.h), which calls these only
  // between handlers. An F: the same search as varnel2ctl serve's, with the offset and trim
  // of the sliders, sent over the link in force unless the module already holds exactly
  // those registers from the window's last frame; then the slider (its range widened when the
  // setting lies beyond it) and the Freq text show the result, and no handler runs. Returns
  // the protocol's status: kRigOutOfDomain outside 20..30000 kHz, kRigIoError when the link
  // does not reach a module (a serial port that is not open, a link with no name) or the
  // frame failed, and then nothing in the window changes.
  int RemoteSetFrequency(const remote::AskedFrequency& frequency);
  // A remote tuning's Freq text and slider are painted at most this often (ShowRemoteTuning).
  static constexpr int kRemoteDisplayIntervalMs = 20;
  // What the module gives with the settings in force, plus the offset, in Hz: what f answers.
  int64_t FrequencyHz() const;
  // Runs with true before a handler and with false after it (and its error box) has ended,
  // so that a host can keep its own work out of the nested event loops of the boxes.
  std::function<void(bool busy)> on_busy;

  const SynthSettings& Settings() const { return synth_settings_; }
  const ImageUploader& Uploader() const { return uploader_; }

 private:
  // Runs a handler; an exception that leaves it is shown in the standard error box. A handler
  // that runs nested inside another (a setter raising a change event) lets its exception go
  // on to the outer handler, whose remaining steps are then skipped.
  void Guarded(const std::function<void()>& handler);

  void BuildControls();
  // Names and descriptions for screen readers, and the labels tied to their sliders.
  void DescribeControls();
  void ConnectHandlers();
  // Steps shared by the frequency and offset sliders.
  void FrequencyUpdate();
  // Programs the synthesizer with the settings in force, found for `setting` (aimed at
  // `aim_hz`), and keeps what the link received as its record, for varnel2ctl serve. Whether
  // the frame reached a module without a reported error, which is remembered for the server.
  bool ProgramAndKeep(int32_t setting, int64_t aim_hz);
  bool ProgramAndKeep(int32_t setting) { return ProgramAndKeep(setting, 1000 * int64_t{setting}); }
  // Whether the link in force can reach a module: an open serial port, or a USB link.
  bool LinkReachable() const;
  // The Freq text and the slider's painting after remote tunings, at most once per
  // kRemoteDisplayIntervalMs: a client that tunes many times a second (a sweep, a tracker) pays
  // for the frame, not for laying out and painting each step. The slider's position itself is
  // set at once, since handlers and the settings file read it.
  void ShowRemoteTuning();
  // The name the link in force keeps its record under; empty when nothing reaches it (a
  // serial port that is not open) or it has none.
  std::string RecordName() const;
  void Preset(const Edit& value_field);
  void SerialLinkClick(int port_number, RadioButton& button);
  void UsbLinkClick(int link_mode);
  uint8_t CrystalTrim() const;

  FormServices services_;
  SynthSettings synth_settings_;
  ImageUploader uploader_;
  FrequencyKeeper frequency_keeper_;
  // The setting the settings in force were found for, which a trim change sends again, and
  // the frequency they were aimed at.
  int32_t searched_setting_ = 0;
  int64_t searched_aim_hz_ = 0;
  // The link and registers of the window's last frame that went out whole, as long as nothing
  // else went out after it over the same link.
  struct SentFrame {
    int32_t link_mode = 0;
    ModuleRegisters registers;
  };
  std::optional<SentFrame> last_frame_;
  // The records of the module's other names (another program's frames under another name of
  // the same device), as they were when the window last sent or held a frame.
  std::optional<LinkRecordWatch> others_watch_;
  // True when such a record was written since the last look, or the link's name changed.
  bool OtherNamesWritten();
  QTimer* remote_display_ = nullptr;
  QString remote_freq_text_;
  int handler_depth_ = 0;
};

// The one main window; set before the window is built.
extern TForm1* Form1;

}  // namespace varnel2
