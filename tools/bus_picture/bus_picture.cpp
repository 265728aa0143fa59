// Draws a frame of pin images as a picture of the two bus lines, for the documentation:
//
//   varnel2ctl frame 6060 | varnel2_bus_picture [--link um232r|usb-ftdi] [--title TEXT] OUTPUT.png
//
// One step per pin image, at the adapter's nominal pace; start (S) and stop (P) conditions and
// the bytes are marked where they happen on the lines.

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/vcd.h"

namespace {

using varnel2::sim::LineLevels;

constexpr int kStepWidth = 4;
constexpr int kLeft = 56;
constexpr int kRight = 24;
constexpr int kTop = 44;
constexpr int kTraceHeight = 36;
constexpr int kTraceGap = 30;
constexpr int kLabelRow = 26;
constexpr int kAxisHeight = 40;

// Where something happens on the lines, in steps.
struct Mark {
  int from;
  int to;
  QString text;
};

// Finds the conditions and the bytes by the edges, as a receiver sees them: data falling or
// rising with the clock high is a start or a stop, bits are taken on the clock's rising edge
// and every ninth is the acknowledge slot.
std::vector<Mark> FindMarks(const std::vector<LineLevels>& levels) {
  std::vector<Mark> marks;
  bool in_transaction = false;
  int bits = 0;
  int byte = 0;
  int byte_start = 0;
  for (size_t k = 1; k < levels.size(); ++k) {
    const LineLevels before = levels[k - 1];
    const LineLevels now = levels[k];
    const int step = static_cast<int>(k);
    if (before.scl && now.scl && before.sda != now.sda) {
      marks.push_back({step, step, now.sda ? QStringLiteral("P") : QStringLiteral("S")});
      in_transaction = !now.sda;
      bits = 0;
      byte = 0;
      continue;
    }
    if (!in_transaction || before.scl || !now.scl) continue;
    if (bits == 0) byte_start = step;
    if (bits < 8) byte = (byte << 1) | (now.sda ? 1 : 0);
    if (++bits == 9) {
      marks.push_back({byte_start, step, QString::asprintf("%02X", byte)});
      bits = 0;
      byte = 0;
    }
  }
  return marks;
}

void DrawTrace(QPainter& painter, const std::vector<LineLevels>& levels, bool scl, int top,
               const QColor& color) {
  QPainterPath path;
  const auto y = [&](bool high) { return high ? top : top + kTraceHeight; };
  bool level = scl ? levels.front().scl : levels.front().sda;
  path.moveTo(kLeft, y(level));
  for (size_t k = 1; k < levels.size(); ++k) {
    const bool next = scl ? levels[k].scl : levels[k].sda;
    const int x = kLeft + static_cast<int>(k) * kStepWidth;
    path.lineTo(x, y(level));
    if (next != level) path.lineTo(x, y(next));
    level = next;
  }
  path.lineTo(kLeft + static_cast<int>(levels.size()) * kStepWidth, y(level));
  painter.setPen(QPen(color, 2));
  painter.drawPath(path);
}

int Usage() {
  std::cerr << "usage: varnel2_bus_picture [--link um232r|usb-ftdi] [--title TEXT] OUTPUT.png"
               " < pin images\n";
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Drawn into an image only: no display needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList arguments = QGuiApplication::arguments();
  arguments.removeFirst();
  int link_mode = 11;
  QString link_name = QStringLiteral("UM232R");
  QString title;
  while (arguments.size() > 2 && arguments[0].startsWith(QStringLiteral("--"))) {
    if (arguments[0] == QStringLiteral("--link") && arguments[1] == QStringLiteral("usb-ftdi")) {
      link_mode = 12;
      link_name = QStringLiteral("USB-FTDI cable");
    } else if (arguments[0] == QStringLiteral("--title")) {
      title = arguments[1] + QStringLiteral(": ");
    } else if (arguments[0] != QStringLiteral("--link") ||
               arguments[1] != QStringLiteral("um232r")) {
      return Usage();
    }
    arguments = arguments.mid(2);
  }
  if (arguments.size() != 1) return Usage();

  const std::string text((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  std::string error;
  const std::optional<std::vector<uint8_t>> frame = varnel2::sim::ParseHexBytes(text, &error);
  if (!frame || frame->empty()) {
    std::cerr << "varnel2_bus_picture: no pin images on stdin" << (error.empty() ? "" : ": ")
              << error << '\n';
    return 1;
  }
  const std::vector<LineLevels> levels = varnel2::sim::LevelsFromPinImages(*frame, link_mode);

  const int steps = static_cast<int>(levels.size());
  const int width = kLeft + steps * kStepWidth + kRight;
  const int scl_top = kTop + kLabelRow;
  const int sda_top = scl_top + kTraceHeight + kTraceGap;
  const int axis_top = sda_top + kTraceHeight + 12;
  const int height = axis_top + kAxisHeight;
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0xff, 0xff, 0xff));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setPixelSize(12);
  painter.setFont(font);

  const double step_ns = 1e9 / static_cast<double>(varnel2::sim::kNominalImagesPerSecond);
  painter.setPen(QColor(0x20, 0x20, 0x20));
  painter.drawText(kLeft, 20,
                   title + QString::asprintf("%d pin images (%s), one step = %.2f µs at the "
                                             "adapter's nominal pace",
                                             steps, qPrintable(link_name), step_ns / 1000.0));

  // Bytes over the clock, conditions as lines through both traces.
  for (const Mark& mark : FindMarks(levels)) {
    const int x0 = kLeft + mark.from * kStepWidth;
    const int x1 = kLeft + mark.to * kStepWidth;
    if (mark.text.size() == 1) {
      painter.setPen(QPen(QColor(0xc0, 0x30, 0x30), 1, Qt::DashLine));
      painter.drawLine(x0, kTop + 4, x0, sda_top + kTraceHeight + 4);
      // A stop and the next start sit side by side: the stop's letter left of its line, the
      // start's right of it.
      painter.setPen(QColor(0xc0, 0x30, 0x30));
      if (mark.text == QStringLiteral("P")) {
        painter.drawText(QRect(x0 - 14, kTop - 14, 12, 16), Qt::AlignRight, mark.text);
      } else {
        painter.drawText(QRect(x0 + 2, kTop - 14, 12, 16), Qt::AlignLeft, mark.text);
      }
    } else {
      painter.setPen(QColor(0xdd, 0xe6, 0xf2));
      painter.setBrush(QColor(0xee, 0xf3, 0xfa));
      painter.drawRect(x0 - 2, kTop + 2, x1 - x0 + 4, kLabelRow - 6);
      painter.setPen(QColor(0x20, 0x40, 0x80));
      painter.drawText(QRect(x0 - 2, kTop + 2, x1 - x0 + 4, kLabelRow - 6), Qt::AlignCenter,
                       mark.text);
    }
  }
  painter.setBrush(Qt::NoBrush);

  painter.setPen(QColor(0x20, 0x20, 0x20));
  painter.drawText(QRect(0, scl_top, kLeft - 8, kTraceHeight), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("scl"));
  painter.drawText(QRect(0, sda_top, kLeft - 8, kTraceHeight), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("sda"));
  DrawTrace(painter, levels, true, scl_top, QColor(0x1f, 0x77, 0xb4));
  DrawTrace(painter, levels, false, sda_top, QColor(0x2c, 0xa0, 0x2c));

  // Time axis every 50 µs.
  painter.setPen(QColor(0x60, 0x60, 0x60));
  painter.drawLine(kLeft, axis_top, kLeft + steps * kStepWidth, axis_top);
  for (int microseconds = 0;; microseconds += 50) {
    const double step = microseconds * 1000.0 / step_ns;
    if (step > steps) break;
    const int x = kLeft + static_cast<int>(step * kStepWidth + 0.5);
    painter.drawLine(x, axis_top, x, axis_top + 5);
    painter.drawText(QRect(x - 30, axis_top + 6, 60, 16), Qt::AlignCenter,
                     QString::asprintf("%d µs", microseconds));
  }
  painter.end();

  if (!image.save(arguments[0], "PNG")) {
    std::cerr << "varnel2_bus_picture: cannot write '" << arguments[0].toStdString() << "'\n";
    return 1;
  }
  return 0;
}
