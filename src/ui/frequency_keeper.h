#pragma once

// Keeps what the window sent on each link as the link's record (common/last_frequency.h), from
// which varnel2ctl serve starts and by which it knows what the module holds. The first frame of
// a change marks the link's registers unknown at once, so that no other program takes the old
// record for the truth; the new record follows a second after the last change, so that a
// slider being dragged does not write a file per step, and whatever is still waiting is written
// when the window goes. A file that cannot be written is passed over in silence.
//
// Other programs may write the same link's record meanwhile (varnel2ctl set or upload on a USB
// link, which opens the adapter only for each frame). The keeper remembers each file's stamp as
// it last left it: any other stamp means another program sent on the link since, which
// OthersWrote tells, and which the keeper never writes over with an older frame's record.

#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/last_frequency.h"

namespace varnel2 {

class FrequencyKeeper {
 public:
  FrequencyKeeper();
  ~FrequencyKeeper();
  FrequencyKeeper(const FrequencyKeeper&) = delete;
  FrequencyKeeper& operator=(const FrequencyKeeper&) = delete;

  // The window sent a programming frame for the setting (kHz), aimed at aim_hz (1000 x setting
  // unless a remote tuning aimed it to the Hz), on the link of that record name
  // (WindowRecordName; an empty name is not kept). clean: it reached the link without a
  // reported error; otherwise, and for a setting outside 20..30000, the registers become
  // unknown and the frequency kept stays.
  void Programmed(const std::string& link, int32_t setting, int64_t aim_hz,
                  const ModuleRegisters& registers, bool clean);
  // Something else was sent on the link (an upload): its registers are unknown from now on.
  // Written at once.
  void OtherTraffic(const std::string& link);
  // Writes what is waiting now.
  void Flush();
  // Whether the link's record is not the file this keeper last left (another program replaced,
  // made or removed it since), or the keeper has not kept it yet: the module may then hold
  // what another program sent under this name.
  bool OthersWrote(const std::string& link) const;

 private:
  // Notes the file's stamp after this keeper wrote it, when it holds what was written
  // (`expected`; for a forgetting, only that the registers are unknown): a file someone else
  // wrote in between leaves no stamp, so that OthersWrote says so.
  void NoteOwnWrite(const std::string& link, const std::optional<LinkRecord>& expected);
  void Forget(const std::string& link);
  // What waits to be written for a link; no frequency: the one kept stays.
  struct Waiting {
    std::optional<LastFrequency> frequency;
    std::optional<ModuleRegisters> registers;
  };
  std::map<std::string, Waiting> waiting_;
  // Each link's record file as this keeper last left it (LinkRecordStamp).
  std::map<std::string, std::string> own_stamps_;
  QTimer timer_;
};

}  // namespace varnel2
