#include "ui/tform1.h"

#include <QFontDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/parse_integer.h"
#include "remote/synthesizer_rig.h"
#include "synth/program.h"

namespace varnel2 {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 495;
constexpr int kClientHeight = 332;
constexpr int kFontPixels = 11;
constexpr int kFreqFontPixels = 19;
constexpr int32_t kLowestLimit = 20;

// "MS Sans Serif" where it exists, else the system's sans-serif face at the same pixel size.
QFont WindowFont(int pixel_size) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_size);
  return font;
}

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top,
                        int width, int height) {
  return Place(new QPushButton(QString::fromLatin1(caption), parent), name, left, top, width,
               height);
}

Label* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top,
                 int width, int height) {
  auto* label = Place(new Label(parent), name, left, top, width, height);
  label->setText(QString::fromLatin1(caption));
  return label;
}

ScrollBar* MakeScrollBar(QWidget* parent, const char* name, int left, int top, int width,
                         int height, int32_t min, int32_t max, int32_t position) {
  auto* bar = Place(new ScrollBar(parent), name, left, top, width, height);
  bar->SetParams(position, min, max);
  return bar;
}

Edit* MakeEdit(QWidget* parent, const char* name, const char* text, int left, int top, int width,
               int height) {
  auto* edit = Place(new Edit(parent), name, left, top, width, height);
  edit->SetText(text);
  return edit;
}

RadioButton* MakeRadioButton(QWidget* parent, const char* name, const char* caption, int left,
                             int top, int width, int height) {
  auto* button = Place(new RadioButton(parent), name, left, top, width, height);
  button->setText(QString::fromLatin1(caption));
  return button;
}

// The widening of a slider's range by one beyond a value must stay inside 32 bits.
[[noreturn]] void ThrowOutOfRange(const char* what, int32_t value) {
  throw std::out_of_range(std::string(what) + " " + std::to_string(value) +
                          " is too close to the end of the number range: the frequency slider "
                          "cannot be set for it. Nothing was changed.");
}

}  // namespace

TForm1::TForm1(FormServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      services_(services) {
  // Code outside the window reaches the controls through Form1, already while they are built.
  Form1 = this;
  remote_display_ = new QTimer(this);
  remote_display_->setSingleShot(true);
  remote_display_->setInterval(kRemoteDisplayIntervalMs);
  connect(remote_display_, &QTimer::timeout, this, [this] { ShowRemoteTuning(); });
  BuildControls();
  ConnectHandlers();
  Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildControls() {
  setWindowTitle(QStringLiteral("Varnel-2,  30 kHz ... 30000 kHz"));
  setFixedSize(kClientWidth, kClientHeight);
  move(282, 138);
  setFont(WindowFont(kFontPixels));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  // Creation order, with the designed values; no handler is attached yet.
  Freq = Place(new Label(this), "Freq", 184, 96, 67, 24);
  Freq->setFont(WindowFont(kFreqFontPixels));
  Freq->setText(QStringLiteral("250 kHz"));
  Offset = MakeLabel(this, "Offset", "12", 312, 192, 12, 13);
  Label7 = MakeLabel(this, "Label7", "Offset", 80, 192, 28, 13);
  Xtal = MakeLabel(this, "Xtal", "Xtal", 80, 224, 18, 13);
  FlashBin = MakeButton(this, "FlashBin", "upload EEPROM", 16, 8, 113, 25);
  ScrollBar1 = MakeScrollBar(this, "ScrollBar1", 16, 72, 465, 17, 30, 30000, 1212);
  RAMbin = MakeButton(this, "RAMbin", "upload RAM", 160, 8, 105, 25);
  ProgressBar1 = Place(new QProgressBar(this), "ProgressBar1", 16, 40, 425, 17);
  ProgressBar1->setRange(0, 256);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  CMD1_4 = MakeButton(this, "CMD1_4", "F1", 16, 152, 73, 25);
  CMD2_8 = MakeButton(this, "CMD2_8", "F2", 120, 152, 73, 25);
  Cmd4_16 = MakeButton(this, "Cmd4_16", "F3", 216, 152, 73, 25);
  Cmd10_40 = MakeButton(this, "Cmd10_40", "F4", 312, 152, 73, 25);
  Cmd25_100 = MakeButton(this, "Cmd25_100", "F5", 408, 152, 73, 25);
  ScrollBar2 = MakeScrollBar(this, "ScrollBar2", 128, 192, 169, 17, -20, 20, 12);
  ScrollBar3 = MakeScrollBar(this, "ScrollBar3", 128, 224, 169, 17, 0, 255, 127);
  Edit1 = MakeEdit(this, "Edit1", "549", 16, 128, 73, 21);
  Edit2 = MakeEdit(this, "Edit2", "3995", 120, 128, 73, 21);
  Edit3 = MakeEdit(this, "Edit3", "6075", 216, 128, 73, 21);
  Edit4 = MakeEdit(this, "Edit4", "6095", 312, 128, 73, 21);
  Edit5 = MakeEdit(this, "Edit5", "15440", 408, 128, 73, 21);
  Edit6 = MakeEdit(this, "Edit6", "30", 16, 96, 41, 21);
  Edit7 = MakeEdit(this, "Edit7", "30000", 440, 96, 41, 21);
  SaveSetup = MakeButton(this, "SaveSetup", "Save Setup", 368, 208, 73, 33);
  RadioButton1 = MakeRadioButton(this, "RadioButton1", "COM1", 24, 264, 57, 25);
  RadioButton2 = MakeRadioButton(this, "RadioButton2", "COM2", 96, 264, 57, 25);
  RadioButton3 = MakeRadioButton(this, "RadioButton3", "COM3", 168, 264, 57, 25);
  RadioButton4 = MakeRadioButton(this, "RadioButton4", "COM4", 240, 264, 57, 25);
  RadioButton5 = MakeRadioButton(this, "RadioButton5", "COM5", 312, 264, 57, 25);
  RadioButton6 = MakeRadioButton(this, "RadioButton6", "COM6", 384, 264, 57, 25);
  RadioButton7 = MakeRadioButton(this, "RadioButton7", "COM7", 24, 296, 57, 25);
  RadioButton8 = MakeRadioButton(this, "RadioButton8", "COM8", 96, 296, 57, 25);
  RadioButton9 = MakeRadioButton(this, "RadioButton9", "COM9", 168, 296, 57, 25);
  RadioButton11 = MakeRadioButton(this, "RadioButton11", "UM232R", 264, 296, 65, 25);
  RadioButton12 = MakeRadioButton(this, "RadioButton12", "USB-FTDI", 360, 296, 81, 25);

  // The progress bar takes no focus, so the tab chain skips its place.
  QWidget* const tab_order[] = {
      FlashBin,     ScrollBar1,   RAMbin,       CMD1_4,        CMD2_8,       Cmd4_16,
      Cmd10_40,     Cmd25_100,    ScrollBar2,   ScrollBar3,    Edit1,        Edit2,
      Edit3,        Edit4,        Edit5,        Edit6,         Edit7,        SaveSetup,
      RadioButton1, RadioButton2, RadioButton3, RadioButton4,  RadioButton5, RadioButton6,
      RadioButton7, RadioButton8, RadioButton9, RadioButton11, RadioButton12};
  for (size_t i = 1; i < std::size(tab_order); ++i) {
    setTabOrder(tab_order[i - 1], tab_order[i]);
  }

  // Shows the crystal trim as the offset label shows the offset; a label takes no focus, so
  // the tab chain stays as it is.
  XtalValue = MakeLabel(this, "XtalValue", "127", 312, 224, 18, 13);
  XtalValue->setText(QString::number(ScrollBar3->Position()));
  DescribeControls();
}

void TForm1::DescribeControls() {
  // A screen reader would say only "scroll bar" or "text" for these.
  const struct {
    QWidget* control;
    const char* name;
    const char* description;
  } controls[] = {
      {ScrollBar1, "Frequency, kHz", "Sets the frequency between the lower and upper limit"},
      {Edit6, "Lower limit, kHz", "The lowest frequency the frequency slider reaches"},
      {Edit7, "Upper limit, kHz", "The highest frequency the frequency slider reaches"},
      {Edit1, "Preset 1, kHz", "The frequency that F1 tunes to"},
      {Edit2, "Preset 2, kHz", "The frequency that F2 tunes to"},
      {Edit3, "Preset 3, kHz", "The frequency that F3 tunes to"},
      {Edit4, "Preset 4, kHz", "The frequency that F4 tunes to"},
      {Edit5, "Preset 5, kHz", "The frequency that F5 tunes to"},
      {ScrollBar2, "Offset, kHz", "Added to the frequency shown, -20 to 20 kHz"},
      {ScrollBar3, "Crystal trim", "The crystal trim byte, 0 to 255"},
      {ProgressBar1, "Upload progress", "Bytes of the image sent to the module"},
      {FlashBin, "upload EEPROM", "Sends an image file to the module's EEPROM"},
      {RAMbin, "upload RAM", "Sends an image file to the synthesizer's register RAM"},
      {CMD1_4, "F1", "Tunes to preset 1"},
      {CMD2_8, "F2", "Tunes to preset 2"},
      {Cmd4_16, "F3", "Tunes to preset 3"},
      {Cmd10_40, "F4", "Tunes to preset 4"},
      {Cmd25_100, "F5", "Tunes to preset 5"},
      {SaveSetup, "Save Setup", "Saves the settings to init.txt"},
      {RadioButton11, "UM232R", "Link: FTDI adapter, UM232R module"},
      {RadioButton12, "USB-FTDI", "Link: FTDI adapter, USB-FTDI cable"},
  };
  for (const auto& control : controls) {
    control.control->setAccessibleName(QString::fromUtf8(control.name));
    control.control->setAccessibleDescription(QString::fromUtf8(control.description));
  }
  // The labels that show values keep their text as their name, so that it is what is read.
  Freq->setAccessibleDescription(QStringLiteral("Frequency shown, with the offset"));
  Offset->setAccessibleDescription(QStringLiteral("Offset, kHz"));
  XtalValue->setAccessibleDescription(QStringLiteral("Crystal trim"));
  RadioButton* const serial_links[] = {RadioButton1, RadioButton2, RadioButton3,
                                       RadioButton4, RadioButton5, RadioButton6,
                                       RadioButton7, RadioButton8, RadioButton9};
  for (RadioButton* button : serial_links) {
    button->setAccessibleName(button->text());
    button->setAccessibleDescription(QStringLiteral("Link: serial port ") + button->text());
  }
  Label7->setBuddy(ScrollBar2);
  Xtal->setBuddy(ScrollBar3);
}

void TForm1::ConnectHandlers() {
  auto on = [this](void (TForm1::*handler)(QObject*), QObject* sender) {
    return
        [this, handler, sender] { Guarded([this, handler, sender] { (this->*handler)(sender); }); };
  };
  auto click = [this, &on](QPushButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QPushButton::clicked, this, on(handler, button));
  };
  ScrollBar1->on_change = on(&TForm1::ScrollBar1Change, ScrollBar1);
  ScrollBar2->on_change = on(&TForm1::ScrollBar2Change, ScrollBar2);
  ScrollBar3->on_change = on(&TForm1::ScrollBar3Change, ScrollBar3);
  Edit6->on_change = on(&TForm1::Edit6Change, Edit6);
  Edit7->on_change = on(&TForm1::Edit7Change, Edit7);
  click(FlashBin, &TForm1::FlashBinClick);
  click(RAMbin, &TForm1::RAMbinClick);
  click(CMD1_4, &TForm1::CMD1_4Click);
  click(CMD2_8, &TForm1::CMD2_8Click);
  click(Cmd4_16, &TForm1::Cmd4_16Click);
  click(Cmd10_40, &TForm1::Cmd10_40Click);
  click(Cmd25_100, &TForm1::Cmd25_100Click);
  click(SaveSetup, &TForm1::SaveSetupClick);
  RadioButton1->on_click = on(&TForm1::RadioButton1Click, RadioButton1);
  RadioButton2->on_click = on(&TForm1::RadioButton2Click, RadioButton2);
  RadioButton3->on_click = on(&TForm1::RadioButton3Click, RadioButton3);
  RadioButton4->on_click = on(&TForm1::RadioButton4Click, RadioButton4);
  RadioButton5->on_click = on(&TForm1::RadioButton5Click, RadioButton5);
  RadioButton6->on_click = on(&TForm1::RadioButton6Click, RadioButton6);
  RadioButton7->on_click = on(&TForm1::RadioButton7Click, RadioButton7);
  RadioButton8->on_click = on(&TForm1::RadioButton8Click, RadioButton8);
  RadioButton9->on_click = on(&TForm1::RadioButton9Click, RadioButton9);
  RadioButton11->on_click = on(&TForm1::RadioButton11Click, RadioButton11);
  RadioButton12->on_click = on(&TForm1::RadioButton12Click, RadioButton12);
}

void TForm1::Guarded(const std::function<void()>& handler) {
  if (handler_depth_ > 0) {
    ++handler_depth_;
    try {
      handler();
    } catch (...) {
      --handler_depth_;
      throw;
    }
    --handler_depth_;
    return;
  }
  std::string message;
  bool failed = false;
  if (on_busy) on_busy(true);
  ++handler_depth_;
  try {
    handler();
  } catch (const std::exception& error) {
    message = error.what();
    failed = true;
  } catch (...) {
    message = "Unknown error";
    failed = true;
  }
  --handler_depth_;
  if (failed) services_.exception_box.ShowError(message);
  if (on_busy) on_busy(false);
}

uint8_t TForm1::CrystalTrim() const { return static_cast<uint8_t>(ScrollBar3->Position()); }

void TForm1::FrequencyUpdate() {
  // The text this writes replaces what a remote tuning left to be shown.
  if (remote_display_->isActive()) {
    remote_display_->stop();
    ScrollBar1->setUpdatesEnabled(true);
  }
  const int32_t setting = ScrollBar1->Position();
  FindPllSettings(synth_settings_, setting, services_.reference);
  const int32_t achieved = AchievedFrequency(synth_settings_, setting, services_.reference);
  const int64_t shown = int64_t{achieved} + ScrollBar2->Position();
  Freq->setText(QString::number(shown) + QStringLiteral(" kHz"));
  ProgramAndKeep(setting);
}

std::string TForm1::RecordName() const {
  // A serial port that is not open received nothing.
  const int32_t link = services_.bus.LinkMode;
  if (link <= 10 && services_.rscom.ComHandle() != ComHandleState::kOpen) return {};
  return WindowRecordName(link, services_.virtual_module);
}

bool TForm1::OtherNamesWritten() {
  const std::string name = RecordName();
  if (!others_watch_ || others_watch_->link() != name) {
    others_watch_.emplace(name);
    others_watch_->OthersChanged();
    return true;
  }
  return others_watch_->OthersChanged();
}

bool TForm1::LinkReachable() const {
  const int32_t link = services_.bus.LinkMode;
  if (link <= 10) return services_.rscom.ComHandle() == ComHandleState::kOpen;
  return link == 11 || link == 12;
}

bool TForm1::ProgramAndKeep(int32_t setting, int64_t aim_hz) {
  searched_setting_ = setting;
  searched_aim_hz_ = aim_hz;
  // Only a frame without a reported error (no adapter message, no failed line change) tells
  // what the module holds.
  const size_t adapter_errors = services_.bus.AdapterErrorsReported();
  services_.rscom.ClearLineFailure();
  // Looked at before the frame: whatever another name's program sends from now on is news.
  OtherNamesWritten();
  ProgramSynthesizer(services_.bus, services_.sleeper, synth_settings_, CrystalTrim());
  const bool clean = services_.bus.AdapterErrorsReported() == adapter_errors &&
                     !services_.rscom.FirstLineFailure();
  services_.rscom.ClearLineFailure();
  const ModuleRegisters registers = ProgrammedRegisters(synth_settings_, CrystalTrim());
  frequency_keeper_.Programmed(RecordName(), setting, aim_hz, registers, clean);
  const bool sent = clean && LinkReachable();
  if (sent) {
    last_frame_ = SentFrame{services_.bus.LinkMode, registers};
  } else {
    // The module may have taken part of it.
    last_frame_.reset();
  }
  return sent;
}

int TForm1::RemoteSetFrequency(const remote::AskedFrequency& frequency) {
  const std::optional<remote::Tuning> tuning =
      remote::AimTuning(frequency, ScrollBar2->Position(), synth_settings_, services_.reference);
  if (!tuning) return remote::kRigOutOfDomain;
  // Nothing is sent where nothing would arrive: a link with no name would still send a frame.
  if (!LinkReachable()) return remote::kRigIoError;
  const bool held =
      last_frame_ && last_frame_->link_mode == services_.bus.LinkMode &&
      last_frame_->registers == ProgrammedRegisters(tuning->settings, CrystalTrim()) &&
      !OtherNamesWritten() && !frequency_keeper_.OthersWrote(RecordName());
  // A tracker sends the same F every second: a module that holds these registers gets no frame.
  // It may not hold them once another program sent to it, under the window's own link name or
  // under another name of the module, since the window's last frame.
  const SynthSettings before = synth_settings_;
  const int32_t setting_before = searched_setting_;
  const int64_t aim_before = searched_aim_hz_;
  synth_settings_ = tuning->settings;
  if (held) {
    searched_setting_ = tuning->setting;
    searched_aim_hz_ = tuning->aim_hz;
  } else if (!ProgramAndKeep(tuning->setting, tuning->aim_hz)) {
    synth_settings_ = before;
    searched_setting_ = setting_before;
    searched_aim_hz_ = aim_before;
    return remote::kRigIoError;
  }
  // The slider shows the setting without running its handler, which would send a second frame.
  const int32_t setting = tuning->setting;
  std::function<void()> on_change = std::move(ScrollBar1->on_change);
  ScrollBar1->on_change = nullptr;
  if (!remote_display_->isActive()) ScrollBar1->setUpdatesEnabled(false);
  ScrollBar1->SetParams(setting, std::min(ScrollBar1->Min(), setting),
                        std::max(ScrollBar1->Max(), setting));
  ScrollBar1->on_change = std::move(on_change);
  const int64_t shown = int64_t{AchievedFrequency(synth_settings_, setting, services_.reference)} +
                        ScrollBar2->Position();
  remote_freq_text_ = QString::number(shown) + QStringLiteral(" kHz");
  if (!remote_display_->isActive()) remote_display_->start();
  return remote::kRigOk;
}

void TForm1::ShowRemoteTuning() {
  Freq->setText(remote_freq_text_);
  ScrollBar1->setUpdatesEnabled(true);
}

int64_t TForm1::FrequencyHz() const {
  return TrueFrequencyHz(synth_settings_, services_.reference) +
         1000 * int64_t{ScrollBar2->Position()};
}

void TForm1::ScrollBar1Change(QObject* /*sender*/) { FrequencyUpdate(); }

void TForm1::ScrollBar2Change(QObject* /*sender*/) {
  Offset->setText(QString::number(ScrollBar2->Position()));
  FrequencyUpdate();
}

void TForm1::ScrollBar3Change(QObject* /*sender*/) {
  XtalValue->setText(QString::number(ScrollBar3->Position()));
  ProgramAndKeep(searched_setting_, searched_aim_hz_);
}

void TForm1::Preset(const Edit& value_field) {
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();
  const int32_t value = ParseInteger(value_field.Text());
  const int64_t target = int64_t{value} - ScrollBar2->Position();
  // Checked before any step, so that a value the slider cannot take changes nothing.
  if ((value < ScrollBar1->Min() && value == kLowest) ||
      (value > ScrollBar1->Max() && value == kHighest) || target < kLowest || target > kHighest) {
    ThrowOutOfRange("The preset value", value);
  }
  if (value < ScrollBar1->Min()) ScrollBar1->SetMin(value - 1);
  if (value > ScrollBar1->Max()) ScrollBar1->SetMax(value + 1);
  ScrollBar1->SetPosition(static_cast<int32_t>(target));
}

void TForm1::CMD1_4Click(QObject* /*sender*/) { Preset(*Edit1); }
void TForm1::CMD2_8Click(QObject* /*sender*/) { Preset(*Edit2); }
void TForm1::Cmd4_16Click(QObject* /*sender*/) { Preset(*Edit3); }
void TForm1::Cmd10_40Click(QObject* /*sender*/) { Preset(*Edit4); }
void TForm1::Cmd25_100Click(QObject* /*sender*/) { Preset(*Edit5); }

void TForm1::Edit6Change(QObject* /*sender*/) {
  const int32_t value = std::max(ParseInteger(Edit6->Text()), kLowestLimit);
  if (value > ScrollBar1->Max() && value == std::numeric_limits<int32_t>::max()) {
    ThrowOutOfRange("The lower limit", value);
  }
  if (value > ScrollBar1->Max()) ScrollBar1->SetMax(value + 1);
  if (value > ScrollBar1->Position()) ScrollBar1->SetPosition(value);
  ScrollBar1->SetMin(value);
}

void TForm1::Edit7Change(QObject* /*sender*/) {
  // At least 20, so value - 1 always fits.
  const int32_t value = std::max(ParseInteger(Edit7->Text()), kLowestLimit);
  if (value < ScrollBar1->Min()) ScrollBar1->SetMin(value - 1);
  if (value < ScrollBar1->Position()) ScrollBar1->SetPosition(value);
  ScrollBar1->SetMax(value);
}

void TForm1::SerialLinkClick(int port_number, RadioButton& button) {
  // Another port, or the same one opened again, may hold another module.
  last_frame_.reset();
  if (services_.link_chosen) services_.link_chosen();
  services_.rscom.ComClose();
  services_.bus.LinkMode = port_number;
  const std::string config = "COM" + std::to_string(port_number) + ":9600,N,8,1";
  if (!services_.rscom.ComOpen(config)) button.SetChecked(false);
}

void TForm1::UsbLinkClick(int link_mode) {
  last_frame_.reset();
  if (services_.link_chosen) services_.link_chosen();
  services_.rscom.ComClose();
  services_.bus.LinkMode = link_mode;
}

void TForm1::RadioButton1Click(QObject* /*sender*/) { SerialLinkClick(1, *RadioButton1); }
void TForm1::RadioButton2Click(QObject* /*sender*/) { SerialLinkClick(2, *RadioButton2); }
void TForm1::RadioButton3Click(QObject* /*sender*/) { SerialLinkClick(3, *RadioButton3); }
void TForm1::RadioButton4Click(QObject* /*sender*/) { SerialLinkClick(4, *RadioButton4); }
void TForm1::RadioButton5Click(QObject* /*sender*/) { SerialLinkClick(5, *RadioButton5); }
void TForm1::RadioButton6Click(QObject* /*sender*/) { SerialLinkClick(6, *RadioButton6); }
void TForm1::RadioButton7Click(QObject* /*sender*/) { SerialLinkClick(7, *RadioButton7); }
void TForm1::RadioButton8Click(QObject* /*sender*/) { SerialLinkClick(8, *RadioButton8); }
void TForm1::RadioButton9Click(QObject* /*sender*/) { SerialLinkClick(9, *RadioButton9); }
void TForm1::RadioButton11Click(QObject* /*sender*/) { UsbLinkClick(11); }
void TForm1::RadioButton12Click(QObject* /*sender*/) { UsbLinkClick(12); }

}  // namespace varnel2
