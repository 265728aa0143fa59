#include "sim/vcd.h"

namespace varnel2::sim {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr char kSclId = 'c';
constexpr char kSdaId = 'd';

char Value(bool high) { return high ? '1' : '0'; }

// One scalar change: the value, then the signal's id, on a line of its own.
void AppendChange(std::string& out, char value, char id) {
  out.push_back(value);
  out.push_back(id);
  out.push_back('\n');
}

void AppendTime(std::string& out, int64_t time) {
  out.push_back('#');
  out.append(std::to_string(time));
  out.push_back('\n');
}

}  // namespace

std::string LevelsToVcd(std::span<const LineLevels> levels, int64_t images_per_second,
                        const std::string& comment) {
  std::string out;
  out += "$comment\n  " + comment + "\n$end\n";
  out += "$timescale 1 ns $end\n";
  out += "$scope module bus $end\n";
  out += "$var wire 1 ";
  out += kSclId;
  out += " scl $end\n$var wire 1 ";
  out += kSdaId;
  out += " sda $end\n$upscope $end\n$enddefinitions $end\n";
  out += "#0\n$dumpvars\n";
  if (levels.empty()) {
    AppendChange(out, 'x', kSclId);
    AppendChange(out, 'x', kSdaId);
    out += "$end\n";
    return out;
  }
  // Exact for any count that a frame can have: 65536 x 1e9 fits easily in 64 bits.
  const auto time_of = [&](size_t k) {
    return static_cast<int64_t>(k) * kNanosecondsPerSecond / images_per_second;
  };
  AppendChange(out, Value(levels[0].scl), kSclId);
  AppendChange(out, Value(levels[0].sda), kSdaId);
  out += "$end\n";
  for (size_t k = 1; k < levels.size(); ++k) {
    const bool scl_changes = levels[k].scl != levels[k - 1].scl;
    const bool sda_changes = levels[k].sda != levels[k - 1].sda;
    if (!scl_changes && !sda_changes) continue;
    AppendTime(out, time_of(k));
    if (scl_changes) AppendChange(out, Value(levels[k].scl), kSclId);
    if (sda_changes) AppendChange(out, Value(levels[k].sda), kSdaId);
  }
  AppendTime(out, time_of(levels.size()));
  return out;
}

}  // namespace varnel2::sim
