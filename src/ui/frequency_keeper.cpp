#include "ui/frequency_keeper.h"

#include <chrono>

#include "common/last_frequency.h"

namespace varnel2 {

FrequencyKeeper::FrequencyKeeper() {
  timer_.setSingleShot(true);
  timer_.setInterval(std::chrono::seconds(1));
  QObject::connect(&timer_, &QTimer::timeout, [this] { Flush(); });
}

FrequencyKeeper::~FrequencyKeeper() { Flush(); }

void FrequencyKeeper::Programmed(int32_t link_mode, int32_t setting) {
  const std::string link = WindowLinkName(link_mode);
  if (link.empty() || setting < 20 || setting > 30000) return;
  waiting_[link] = setting;
  timer_.start();
}

void FrequencyKeeper::Flush() {
  timer_.stop();
  for (const auto& [link, setting] : waiting_) {
    std::string ignored;
    WriteLastFrequency(link, {setting, 1000 * int64_t{setting}}, &ignored);
  }
  waiting_.clear();
}

}  // namespace varnel2
