#pragma once

// A rig's share in its link's record (common/last_frequency.h), for every program that tunes a
// link itself (varnel2ctl serve, the ExtIO DLL): before a tuning it takes in what another
// program sent on the link since, after it keeps what the link now holds.

#include <cstdint>
#include <string>

#include "common/last_frequency.h"
#include "remote/synthesizer_rig.h"

namespace varnel2::remote {

class RigRecord {
 public:
  // The record as it is now is the rig's starting point, not news: the rig's first tuning
  // sends its frame whatever the record says.
  RigRecord(SynthesizerRig& rig, std::string link);

  // Before a tuning: a record that another program wrote since (set, upload, the window) is
  // what the module holds and gives; a record of another name of the same module written since
  // makes the tuning send its frame. Where nothing can be kept, another program's frames
  // cannot be known, and the tuning sends its frame.
  void Follow();

  // After anything sent on the link: writes the last frequency that went out and the
  // registers as far as they are known, when they changed or a frame went out. False, with *error
  // set, when the record cannot be written; nothing is skipped then until one is written (the old
  // record no longer tells the truth).
  bool Keep(std::string* error);

  // The record as this rig last wrote or saw it.
  const LinkRecordWatch& watch() const { return watch_; }

 private:
  SynthesizerRig& rig_;
  LinkRecordWatch watch_;
  // The rig's frames_sent() when the record was last kept.
  int64_t frames_kept_;
};

}  // namespace varnel2::remote
