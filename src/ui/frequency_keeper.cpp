#include "ui/frequency_keeper.h"

#include <chrono>

namespace varnel2 {

FrequencyKeeper::FrequencyKeeper() {
  timer_.setSingleShot(true);
  timer_.setInterval(std::chrono::seconds(1));
  QObject::connect(&timer_, &QTimer::timeout, [this] { Flush(); });
}

FrequencyKeeper::~FrequencyKeeper() { Flush(); }

void FrequencyKeeper::Programmed(const std::string& link, int32_t setting, int64_t aim_hz,
                                 const ModuleRegisters& registers, bool clean) {
  if (link.empty()) return;
  const auto [entry, first] = waiting_.try_emplace(link);
  // Until the new record is written, the old one must not be taken for what the module holds;
  // nor one that another program wrote since this change began.
  if (first || OthersWrote(link)) Forget(link);
  if (clean && setting >= 20 && setting <= 30000) {
    entry->second = {LastFrequency{setting, aim_hz}, registers};
  } else {
    // The frequency of an earlier frame of this change, if one went out, is still the last.
    entry->second.registers.reset();
  }
  timer_.start();
}

void FrequencyKeeper::OtherTraffic(const std::string& link) {
  if (link.empty()) return;
  // What waited for this link went out before; it is the frequency kept.
  Flush();
  Forget(link);
}

void FrequencyKeeper::Flush() {
  timer_.stop();
  for (const auto& [link, waiting] : waiting_) {
    // Another program sent on the link after the window's last frame: its record is the newer
    // truth, and stays.
    if (OthersWrote(link)) continue;
    if (waiting.frequency) {
      const LinkRecord record{waiting.frequency, waiting.registers};
      std::string ignored;
      // Not written: the file still says the registers are unknown, as the change began.
      NoteOwnWrite(link,
                   WriteLinkRecord(link, record, &ignored) ? std::optional(record) : std::nullopt);
    } else {
      Forget(link);
    }
  }
  waiting_.clear();
}

bool FrequencyKeeper::OthersWrote(const std::string& link) const {
  const auto own = own_stamps_.find(link);
  return own == own_stamps_.end() || LinkRecordStamp(link) != own->second;
}

void FrequencyKeeper::Forget(const std::string& link) {
  std::string ignored;
  ForgetModuleRegisters(link, &ignored);
  NoteOwnWrite(link, std::nullopt);
}

void FrequencyKeeper::NoteOwnWrite(const std::string& link,
                                   const std::optional<LinkRecord>& expected) {
  std::string stamp;
  const std::optional<LinkRecord> now = ReadLinkRecord(link, nullptr, &stamp);
  // A record that is not what this keeper wrote (for a forgetting: one that claims to know the
  // registers) came from another program in between.
  const bool own = expected ? now == expected : !(now && now->registers);
  if (own) {
    own_stamps_[link] = stamp;
  } else {
    own_stamps_.erase(link);
  }
}

}  // namespace varnel2
