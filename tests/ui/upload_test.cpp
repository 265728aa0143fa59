// The upload buttons in the real window, over the real bus and link layers into the virtual
// module, with the file-open dialog replaced by a scripted chooser; and the real dialog itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "sim/sim.h"
#include "support/fakes.h"
#include "support/fifo.h"
#include "ui/open_dialog.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

constexpr int kUm232r = 11;

// Hands out scripted answers, as if the operator had chosen them; counts how often it was shown.
class ScriptedChooser : public ImageFileChooser {
 public:
  std::optional<std::string> ChooseImageFile() override {
    ++shown;
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<std::string>> answers;
  int shown = 0;
};

// Counts the progress bar's paint events and keeps the value each one showed.
class PaintWatcher : public QObject {
 public:
  explicit PaintWatcher(QProgressBar* bar) : bar_(bar) { bar->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == bar_ && event->type() == QEvent::Paint) painted.push_back(bar_->value());
    return false;
  }
  std::vector<int> painted;

 private:
  QProgressBar* bar_;
};

// Records each pause with what the screen showed when it began: the pause is where the
// handler holds the event loop, so only a paint made at once can have reached the screen.
class ScreenCheckingSleeper : public Sleeper {
 public:
  void Sleep(uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    shown_at_sleep.push_back(
        watcher != nullptr && !watcher->painted.empty() ? watcher->painted.back() : -1);
  }
  PaintWatcher* watcher = nullptr;
  std::vector<uint32_t> sleeps;
  std::vector<int> shown_at_sleep;
};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// The window with its seams: the virtual module behind both links, a scripted chooser, and
// the standard error box recorded. It runs in a temporary current directory, so that the
// settings file it looks for at start-up is never one of the repository's.
class UploadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ =
        std::make_unique<TForm1>(FormServices{rscom_, bus_, sleeper_, exception_box_, chooser_});
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    watcher_ = std::make_unique<PaintWatcher>(form_->ProgressBar1);
    sleeper_.watcher = watcher_.get();
    QObject::connect(form_->ProgressBar1, &QProgressBar::valueChanged,
                     [this](int value) { progress_.push_back(value); });
    QTest::mouseClick(form_->RadioButton11, Qt::LeftButton);
    ASSERT_EQ(bus_.LinkMode, kUm232r);
    // Start-up traffic is not the upload's.
    ftdi_.frames.clear();
    sleeper_.sleeps.clear();
    sleeper_.shown_at_sleep.clear();
  }

  void TearDown() override {
    watcher_.reset();
    form_.reset();
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.FilePath(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::vector<sim::Transaction> Transactions() const {
    const sim::DecodeResult decoded = ftdi_.Decode(kUm232r);
    EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.front();
    return decoded.transactions;
  }

  testing::ScratchDirectory dir_;
  sim::SimSerialPort port_;
  testing::ScriptedTickCounter counter_;
  Rscom rscom_{port_, counter_};
  sim::SimFtdiLibrary ftdi_;
  testing::RecordingErrorDialog adapter_dialog_;
  D2xxUnit adapter_{ftdi_, adapter_dialog_};
  Bus bus_{rscom_, adapter_};
  ScreenCheckingSleeper sleeper_;
  testing::RecordingErrorDialog exception_box_;
  ScriptedChooser chooser_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<PaintWatcher> watcher_;
  std::vector<int> progress_;
};

TEST_F(UploadWindowTest, BothButtonsSendTheImageAndDifferOnlyInTheAddressByte) {
  const std::vector<uint8_t> image = Pattern(256, 0x21);
  const std::string file = WriteFile("image.bin", image);
  chooser_.answers = {file, file};
  struct Click {
    QPushButton* button;
    uint8_t address;
  };
  for (const Click& click : {Click{form_->FlashBin, 0xD0}, Click{form_->RAMbin, 0xD2}}) {
    QTest::mouseClick(click.button, Qt::LeftButton);
    EXPECT_EQ(bus_.DeviceAddress, click.address);
    EXPECT_EQ(form_->ProgressBar1->value(), 0);
  }

  EXPECT_EQ(chooser_.shown, 2);
  ASSERT_EQ(ftdi_.frames.size(), 32u);
  for (const auto& frame : ftdi_.frames) EXPECT_EQ(frame.size(), 494u);
  const std::vector<sim::Transaction> transactions = Transactions();
  ASSERT_EQ(transactions.size(), 32u);
  for (size_t j = 0; j < 16; ++j) {
    std::vector<uint8_t> expected{0xD0, static_cast<uint8_t>(j * 16)};
    expected.insert(expected.end(), image.begin() + j * 16, image.begin() + j * 16 + 16);
    EXPECT_EQ(transactions[j].bytes, expected) << "EEPROM block " << j;
    expected[0] = 0xD2;
    EXPECT_EQ(transactions[16 + j].bytes, expected) << "RAM block " << j;
  }
  sim::VirtualModule module;
  for (const auto& transaction : transactions) module.Apply(transaction);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), module.eeprom.begin()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), module.registers.begin()));
  EXPECT_TRUE(exception_box_.messages.empty());
  EXPECT_TRUE(adapter_dialog_.messages.empty());
}

// The bar shows each block during its pause, on the screen already, and 0 between pauses.
TEST_F(UploadWindowTest, ProgressBarShowsEachBlockOnScreenDuringItsPause) {
  chooser_.answers = {WriteFile("image.bin", Pattern(256, 0x05))};
  QTest::mouseClick(form_->RAMbin, Qt::LeftButton);

  std::vector<int> expected_progress;
  std::vector<int> expected_shown;
  for (int j = 0; j < 16; ++j) {
    expected_progress.push_back(j * 16 + 15);
    expected_progress.push_back(0);
    expected_shown.push_back(j * 16 + 15);
  }
  EXPECT_EQ(progress_, expected_progress);
  EXPECT_EQ(sleeper_.sleeps, std::vector<uint32_t>(16, 200));
  EXPECT_EQ(sleeper_.shown_at_sleep, expected_shown);
  ASSERT_FALSE(watcher_->painted.empty());
  EXPECT_EQ(watcher_->painted.back(), 0);
}

// A short file overwrites only its own bytes of the one buffer; an empty file sends the
// buffer as it stands.
TEST_F(UploadWindowTest, ShortAndEmptyFilesLeaveTheBufferTail) {
  const std::vector<uint8_t> full = Pattern(256, 0x77);
  const std::vector<uint8_t> short_file = Pattern(10, 0xE1);
  chooser_.answers = {WriteFile("short.bin", short_file), WriteFile("full.bin", full),
                      WriteFile("short.bin", short_file), WriteFile("empty.bin", {})};
  std::vector<uint8_t> first(256, 0);
  std::copy(short_file.begin(), short_file.end(), first.begin());
  std::vector<uint8_t> mixed = full;
  std::copy(short_file.begin(), short_file.end(), mixed.begin());
  const std::vector<std::vector<uint8_t>> sent = {first, full, mixed, mixed};

  for (size_t upload = 0; upload < sent.size(); ++upload) {
    QTest::mouseClick(form_->FlashBin, Qt::LeftButton);
  }

  const std::vector<sim::Transaction> transactions = Transactions();
  ASSERT_EQ(transactions.size(), 16 * sent.size());
  for (size_t upload = 0; upload < sent.size(); ++upload) {
    std::vector<uint8_t> data;
    for (size_t j = 0; j < 16; ++j) {
      const auto& bytes = transactions[upload * 16 + j].bytes;
      ASSERT_EQ(bytes.size(), 18u);
      data.insert(data.end(), bytes.begin() + 2, bytes.end());
    }
    EXPECT_EQ(data, sent[upload]) << "upload " << upload;
  }
}

struct NothingSentCase {
  const char* name;
  std::function<std::optional<std::string>(const testing::ScratchDirectory&)> answer;
};

class UploadNothingSentTest : public UploadWindowTest,
                              public ::testing::WithParamInterface<NothingSentCase> {};

// Cancelling or choosing a file that does not open ends the upload silently: nothing is sent,
// nothing waits, the bar and the address stay, and no message is shown.
TEST_P(UploadNothingSentTest, SendsNothingAndSaysNothing) {
  const std::vector<uint8_t> earlier = Pattern(256, 0x3C);
  chooser_.answers = {WriteFile("earlier.bin", earlier), GetParam().answer(dir_)};
  QTest::mouseClick(form_->RAMbin, Qt::LeftButton);
  ftdi_.frames.clear();
  progress_.clear();
  sleeper_.sleeps.clear();

  QTest::mouseClick(form_->FlashBin, Qt::LeftButton);

  EXPECT_EQ(chooser_.shown, 2);
  EXPECT_TRUE(ftdi_.frames.empty());
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(sleeper_.sleeps.empty());
  EXPECT_EQ(bus_.DeviceAddress, 0xD2);
  EXPECT_TRUE(exception_box_.messages.empty());
  EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), form_->Uploader().ImageBuffer.begin()));
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadNothingSentTest,
                         ::testing::Values(NothingSentCase{"Cancelled",
                                                           [](const testing::ScratchDirectory&) {
                                                             return std::optional<std::string>();
                                                           }},
                                           NothingSentCase{
                                               "Missing",
                                               [](const testing::ScratchDirectory& dir) {
                                                 return std::optional<std::string>(
                                                     dir.FilePath("missing.bin"));
                                               }}),
                         [](const ::testing::TestParamInfo<NothingSentCase>& info) {
                           return std::string(info.param.name);
                         });

// A file that is no image to read, a directory or a FIFO without a writer (which would hold
// the window for ever), is refused at once: the error, naming it, reaches the standard error
// box, and nothing is sent.
TEST_F(UploadWindowTest, FileThatCannotBeReadIsShownAndNothingIsSent) {
  ASSERT_TRUE(QDir(QString::fromStdString(dir_.Path())).mkdir("images"));
  testing::FifoWithoutWriter fifo(dir_.FilePath("image.fifo"));
  ASSERT_TRUE(fifo.created());
  struct Case {
    std::string path;
    std::string why;
  };
  for (const Case& c : {Case{dir_.FilePath("images"), std::strerror(EISDIR)},
                        Case{fifo.path(), "not a regular file or a character device"}}) {
    SCOPED_TRACE(c.path);
    const std::vector<uint8_t> earlier = Pattern(256, 0x9D);
    chooser_.answers = {WriteFile("earlier.bin", earlier), c.path};
    QTest::mouseClick(form_->FlashBin, Qt::LeftButton);
    ftdi_.frames.clear();
    progress_.clear();
    exception_box_.messages.clear();

    QTest::mouseClick(form_->RAMbin, Qt::LeftButton);

    ASSERT_EQ(exception_box_.messages.size(), 1u);
    EXPECT_NE(exception_box_.messages[0].find(c.path), std::string::npos)
        << exception_box_.messages[0];
    EXPECT_NE(exception_box_.messages[0].find(c.why), std::string::npos)
        << exception_box_.messages[0];
    EXPECT_TRUE(ftdi_.frames.empty());
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(bus_.DeviceAddress, 0xD0);
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), form_->Uploader().ImageBuffer.begin()));
  }
  EXPECT_FALSE(fifo.released_a_waiting_reader());
}

// An EEPROM upload leaves DeviceAddress at 0xD0; programming sets 0xD2 again on its own.
TEST_F(UploadWindowTest, ProgrammingAfterAnEepromUploadAddressesTheRegisters) {
  chooser_.answers = {WriteFile("image.bin", Pattern(256, 0x10))};
  QTest::mouseClick(form_->FlashBin, Qt::LeftButton);
  ASSERT_EQ(bus_.DeviceAddress, 0xD0);
  const size_t upload_transactions = Transactions().size();

  form_->ScrollBar1->setFocus();
  QTest::keyClick(form_->ScrollBar1, Qt::Key_Right);

  const std::vector<sim::Transaction> transactions = Transactions();
  ASSERT_GT(transactions.size(), upload_transactions);
  for (size_t t = upload_transactions; t < transactions.size(); ++t) {
    ASSERT_FALSE(transactions[t].bytes.empty());
    EXPECT_EQ(transactions[t].bytes[0], 0xD2) << "transaction " << t;
  }
  EXPECT_EQ(bus_.DeviceAddress, 0xD2);
}

// The real dialog: modal, one existing file, "*.bin" as the name every time, and the current
// directory left where it was.
class OpenDialogTest : public ::testing::Test {
 protected:
  // Whatever modal window is still up after ten seconds (the file dialog, or a message box it
  // raised) is closed and the test fails, so that nothing blocks the run.
  void SetUp() override {
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      if (++watchdog_ticks_ < 100) return;
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a modal " << modal->metaObject()->className() << " stayed open";
        modal->close();
      }
    });
    watchdog_.start(100);
  }

  // Runs `inspect` once on the file dialog that comes up, then `act` on it until it closes:
  // the dialog lists its directory in a background thread, and until it has, it may refuse a
  // chosen file. A dialog that does not come up, or that `act` cannot close within a few
  // seconds, fails the test instead of blocking it.
  static void WhenDialogShown(std::function<void(QFileDialog*)> inspect,
                              std::function<void(QFileDialog*)> act) {
    // Owned by the application, so that a timer whose deferred delete never runs is still freed.
    auto* timer = new QTimer(qApp);
    auto ticks = std::make_shared<int>(0);
    auto target = std::make_shared<QPointer<QFileDialog>>();
    auto found = std::make_shared<bool>(false);
    auto finish = [timer](const char* failure) {
      timer->stop();
      timer->deleteLater();
      if (failure != nullptr) ADD_FAILURE() << failure;
    };
    QObject::connect(timer, &QTimer::timeout, [inspect, act, ticks, target, found, finish] {
      if (!*found) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          auto* candidate = qobject_cast<QFileDialog*>(widget);
          if (candidate != nullptr && candidate->isVisible()) *target = candidate;
        }
        if (target->isNull()) {
          if (++*ticks >= 500) finish("the file dialog did not come up");
          return;
        }
        *found = true;
        inspect(*target);
      }
      QFileDialog* dialog = *target;
      if (dialog == nullptr || !dialog->isVisible()) return finish(nullptr);
      act(dialog);
      // Done as soon as the dialog closes: its event loop, and with it this timer, ends now.
      if (!dialog->isVisible()) return finish(nullptr);
      if (++*ticks >= 500) {
        static_cast<QDialog*>(dialog)->reject();
        finish("the file dialog stayed open");
      }
    });
    timer->start(10);
  }

  QTimer watchdog_;
  int watchdog_ticks_ = 0;
};

TEST_F(OpenDialogTest, StartsAtBinEachTimeAndKeepsTheCurrentDirectory) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString old_cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  ASSERT_TRUE(QDir(dir.path()).mkdir("images"));
  const QString image = dir.filePath("images/block.bin");
  std::ofstream(image.toStdString(), std::ios::binary) << "data";
  QtImageFileChooser chooser;

  struct Seen {
    QString file_name;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    bool modal = false;
  };
  std::vector<Seen> seen;
  auto inspect = [&seen](QFileDialog* dialog) {
    auto* name_edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    seen.push_back({name_edit != nullptr ? name_edit->text() : QString(), dialog->fileMode(),
                    dialog->nameFilters(), dialog->isModal()});
  };

  // The operator types the file's full path and presses Return; the dialog checks the choice.
  WhenDialogShown(inspect, [&](QFileDialog* dialog) {
    auto* name_edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name_edit, nullptr);
    name_edit->setText(image);
    QTest::keyClick(name_edit, Qt::Key_Return);
  });
  const std::optional<std::string> chosen = chooser.ChooseImageFile();
  const QString cwd_after_choice = QFileInfo(QDir::currentPath()).canonicalFilePath();

  WhenDialogShown(inspect, [](QFileDialog* dialog) { dialog->reject(); });
  const std::optional<std::string> cancelled = chooser.ChooseImageFile();

  QDir::setCurrent(old_cwd);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(QFileInfo(QString::fromStdString(*chosen)).canonicalFilePath(),
            QFileInfo(image).canonicalFilePath());
  EXPECT_FALSE(cancelled.has_value());
  EXPECT_EQ(cwd_after_choice, QFileInfo(dir.path()).canonicalFilePath());
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.file_name, "*.bin");
    EXPECT_EQ(s.mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(s.modal);
    ASSERT_EQ(s.filters.size(), 3);
    EXPECT_TRUE(s.filters[0].contains("*.bin")) << s.filters[0].toStdString();
    EXPECT_TRUE(s.filters[1].contains("*.hex *.ihx")) << s.filters[1].toStdString();
    EXPECT_TRUE(s.filters[2].contains("(*)")) << s.filters[2].toStdString();
  }
}

// A FIFO without a writer chosen in the real dialog: the window neither waits on it in the
// dialog nor in the upload; the error names it and nothing is sent.
TEST_F(OpenDialogTest, FifoChosenInTheDialogIsRefusedAndTheWindowGoesOn) {
  testing::ScratchDirectory dir;
  testing::FifoWithoutWriter fifo(dir.FilePath("image.fifo"));
  ASSERT_TRUE(fifo.created());
  testing::RecordingSerialPort port;
  testing::ScriptedTickCounter counter;
  testing::FakeFtdiLibrary ftdi;
  testing::RecordingErrorDialog adapter_dialog;
  testing::RecordingErrorDialog exception_box;
  testing::RecordingSleeper sleeper;
  Rscom rscom(port, counter);
  D2xxUnit adapter(ftdi, adapter_dialog);
  Bus bus(rscom, adapter);
  QtImageFileChooser chooser;
  TForm1 form(FormServices{rscom, bus, sleeper, exception_box, chooser});
  chooser.SetParent(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.RadioButton11, Qt::LeftButton);
  ftdi.calls.clear();
  sleeper.sleeps.clear();

  WhenDialogShown([](QFileDialog*) {},
                  [&](QFileDialog* dialog) {
                    auto* name_edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                    ASSERT_NE(name_edit, nullptr);
                    name_edit->setText(QString::fromStdString(fifo.path()));
                    QTest::keyClick(name_edit, Qt::Key_Return);
                  });
  QTest::mouseClick(form.FlashBin, Qt::LeftButton);

  EXPECT_FALSE(fifo.released_a_waiting_reader());
  ASSERT_EQ(exception_box.messages.size(), 1u);
  EXPECT_NE(exception_box.messages[0].find(fifo.path()), std::string::npos)
      << exception_box.messages[0];
  EXPECT_TRUE(ftdi.calls.empty());
  EXPECT_TRUE(sleeper.sleeps.empty());
  EXPECT_EQ(form.ProgressBar1->value(), 0);
}

}  // namespace
}  // namespace varnel2
