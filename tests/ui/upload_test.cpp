// The upload buttons in the real window, over the real bus and link layers into the virtual
// module, with the file-open dialog replaced by a scripted chooser; and the real dialog itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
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
#include "common/last_frequency.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/scoped_env.h"
#include "sim/sim.h"
#include "support/fakes.h"
#include "support/test_platform.h"
#include "ui/open_dialog.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"
#include "ui/upload_window_rig.h"

namespace varnel2 {
namespace {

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

// Whatever an upload leaves in the module, it is no longer what the link's record says: the
// registers become unknown before the first block, the frequency kept stays, and the server
// sends its next frame. A cancelled choice sends nothing and leaves the record alone.
TEST_F(UploadWindowTest, AnUploadMarksTheModulesRegistersUnknown) {
  const QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  const testing::ScopedEnv state_home(testing::kStateHomeVariable,
                                      testing::StateHomeValue(state.path().toStdString()));
  const LinkRecord kept{LastFrequency{6060, 6060000},
                        ModuleRegisters{0xC9, 0x2B, 0x17, 0x0A, 0x7F}};
  std::string error;
  ASSERT_TRUE(WriteLinkRecord("um232r", kept, &error)) << error;
  chooser_.answers = {std::nullopt};
  QTest::mouseClick(form_->RAMbin, Qt::LeftButton);
  EXPECT_TRUE(ftdi_.frames.empty());
  EXPECT_EQ(ReadLinkRecord("um232r", nullptr), kept);
  for (QPushButton* button : {form_->RAMbin, form_->FlashBin}) {
    ASSERT_TRUE(WriteLinkRecord("um232r", kept, &error)) << error;
    chooser_.answers = {WriteFile("image.bin", Pattern(256, 0x21))};
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(ftdi_.frames.empty());
    EXPECT_EQ(ReadLinkRecord("um232r", nullptr), (LinkRecord{kept.frequency, std::nullopt}));
  }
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

// The upload takes no input while it runs: a click that arrives during the first pause is
// queued, not handled, and only the event loop after the upload handles it.
TEST_F(UploadWindowTest, AClickDuringTheUploadWaitsUntilItEnds) {
  const std::string file = WriteFile("image.bin", Pattern(256, 0x31));
  chooser_.answers = {file, std::nullopt};
  std::vector<int> shown_during_pauses;
  sleeper_.at_sleep = [this, &shown_during_pauses] {
    if (sleeper_.sleeps.size() == 1) {
      const QPoint centre = form_->RAMbin->rect().center();
      const QPointF global = form_->RAMbin->mapToGlobal(QPointF(centre));
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            form_->RAMbin,
            new QMouseEvent(type, QPointF(centre), global, Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
      }
    }
    shown_during_pauses.push_back(chooser_.shown);
  };
  QTest::mouseClick(form_->FlashBin, Qt::LeftButton);

  EXPECT_EQ(shown_during_pauses, std::vector<int>(16, 1));
  EXPECT_EQ(ftdi_.frames.size(), 16u);
  QCoreApplication::processEvents();
  EXPECT_EQ(chooser_.shown, 2) << "the click queued during the upload was lost";
  EXPECT_EQ(ftdi_.frames.size(), 16u);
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

}  // namespace
}  // namespace varnel2
