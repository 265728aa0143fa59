#include "remote/rig_record.h"

#include <utility>

namespace varnel2::remote {

RigRecord::RigRecord(SynthesizerRig& rig, std::string link)
    : rig_(rig), watch_(std::move(link)), frames_kept_(rig.frames_sent()) {
  watch_.Changed();
  watch_.OthersChanged();
}

void RigRecord::Follow() {
  if (!watch_.kept()) {
    rig_.ForgetSent();
    return;
  }
  if (watch_.Changed()) {
    const std::optional<LinkRecord>& record = watch_.record();
    if (record && record->registers) {
      rig_.AssumeSent(*record->registers);
    } else {
      rig_.ForgetSent();
    }
    if (record && record->frequency) rig_.Adopt(*record->frequency);
  }
  // The same module may answer to another name (COM3 and /dev/ttyUSB0, um232r and
  // um232r:SERIAL), whose record is another file: when one of those was written, what this
  // link's record says is no longer known to be what the module holds. The next tuning
  // sends its frame; where the other name was another module, that frame is only redundant.
  if (watch_.OthersChanged()) rig_.ForgetSent();
}

bool RigRecord::Keep(std::string* error) {
  LinkRecord record;
  record.frequency = rig_.last_tuned();
  if (!record.frequency && watch_.record()) record.frequency = watch_.record()->frequency;
  record.registers = rig_.last_sent();
  // A frame that changed nothing in the record is written too, so that the programs on the
  // module's other names see it.
  const bool framed = rig_.frames_sent() != frames_kept_;
  frames_kept_ = rig_.frames_sent();
  if ((record == watch_.record() && !framed) || !watch_.kept()) return true;
  if (watch_.Write(record, error)) return true;
  rig_.ForgetSent();
  return false;
}

}  // namespace varnel2::remote
