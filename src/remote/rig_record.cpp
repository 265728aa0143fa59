#include "remote/rig_record.h"

#include <utility>

namespace varnel2::remote {

RigRecord::RigRecord(SynthesizerRig& rig, std::string link) : rig_(rig), watch_(std::move(link)) {
  watch_.Changed();
}

void RigRecord::Follow() {
  if (!watch_.kept()) {
    rig_.ForgetSent();
    return;
  }
  if (!watch_.Changed()) return;
  const std::optional<LinkRecord>& record = watch_.record();
  if (record && record->registers) {
    rig_.AssumeSent(*record->registers);
  } else {
    rig_.ForgetSent();
  }
  if (record && record->frequency) rig_.Adopt(*record->frequency);
}

bool RigRecord::Keep(std::string* error) {
  LinkRecord record;
  record.frequency = rig_.last_tuned();
  if (!record.frequency && watch_.record()) record.frequency = watch_.record()->frequency;
  record.registers = rig_.last_sent();
  if (record == watch_.record() || !watch_.kept()) return true;
  if (watch_.Write(record, error)) return true;
  rig_.ForgetSent();
  return false;
}

}  // namespace varnel2::remote
