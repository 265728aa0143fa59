#pragma once

// What the window's upload tests share: the window over the virtual module with a scripted
// file chooser, a watch on what the progress bar showed on screen, and the real file dialog
// driven from a timer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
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
#include "ui/open_dialog.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {

inline constexpr int kUm232r = 11;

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
    if (at_sleep) at_sleep();
  }
  PaintWatcher* watcher = nullptr;
  // Run at the start of each pause, while the upload holds the thread.
  std::function<void()> at_sleep;
  std::vector<uint32_t> sleeps;
  std::vector<int> shown_at_sleep;
};

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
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

}  // namespace varnel2
