#include "remote/rigctl_protocol.h"

#include <algorithm>

namespace varnel2::remote {
namespace {

// What Hamlib's network client reads on connecting to learn the rig: protocol version 1, the
// "NET rigctl" model, one receive range 20 kHz .. 30 MHz on VFO A with no modes, no transmit
// range, no tuning steps, filters, RIT, XIT, preamps, attenuators, functions, levels or
// parameters; then the key=value records of version 1 up to "done".
constexpr char kDumpState[] =
    "1\n"
    "2\n"
    "0\n"
    "20000.000000 30000000.000000 0x0 -1 -1 0x1 0x0\n"
    "0 0 0 0 0 0 0\n"
    "0 0 0 0 0 0 0\n"
    "0 0\n"
    "0 0\n"
    "0\n"
    "0\n"
    "0\n"
    "0\n"
    "\n"
    "\n"
    "0x0\n"
    "0x0\n"
    "0x0\n"
    "0x0\n"
    "0x0\n"
    "0x0\n"
    "vfo_ops=0x0\n"
    "ptt_type=0x0\n"
    "targetable_vfo=0x0\n"
    "has_set_vfo=1\n"
    "has_get_vfo=1\n"
    "has_set_freq=1\n"
    "has_get_freq=1\n"
    "has_set_conf=0\n"
    "has_get_conf=0\n"
    "has_power2mW=0\n"
    "has_mW2power=0\n"
    "timeout=0\n"
    "done\n";

// The one VFO, and the names that mean it.
constexpr char kVfoName[] = "VFOA";

constexpr int64_t kFrequencyBound = 1'000'000'000'000'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

const CommandSpec* FindShort(char name) {
  for (const CommandSpec& spec : CommandTable()) {
    if (spec.short_name == name) return &spec;
  }
  return nullptr;
}

const CommandSpec* FindLong(std::string_view name) {
  for (const CommandSpec& spec : CommandTable()) {
    if (name == spec.long_name) return &spec;
  }
  return nullptr;
}

// The answer of one command before it is put into the default or the extended form.
struct Outcome {
  int status = kRigOk;
  // Values of a get command: key (for the extended form) and value.
  std::vector<std::pair<std::string, std::string>> values;
  // A block sent as it is (dump_state), or a list line (set_mode ?).
  std::optional<std::string> block;
  bool close = false;
};

std::string Header(const ParsedLine& parsed) {
  std::string header = parsed.command->long_name;
  header += ':';
  for (const std::string& argument : parsed.arguments) header += ' ' + argument;
  header += parsed.separator;
  return header;
}

Outcome Run(const ParsedLine& parsed, RigControl& rig) {
  Outcome outcome;
  const std::vector<std::string>& arguments = parsed.arguments;
  switch (parsed.command->id) {
    case CommandId::kSetFreq: {
      const std::optional<AskedFrequency> asked = ParseFrequency(arguments[0]);
      outcome.status = asked ? rig.SetFrequency(*asked) : kRigInvalidParameter;
      break;
    }
    case CommandId::kGetFreq:
      outcome.values.emplace_back("Frequency", std::to_string(rig.FrequencyHz()));
      break;
    case CommandId::kDumpState:
      outcome.block = kDumpState;
      break;
    case CommandId::kChkVfo:
      outcome.values.emplace_back("ChkVFO", "0");
      break;
    case CommandId::kGetVfo:
      outcome.values.emplace_back("VFO", kVfoName);
      break;
    case CommandId::kSetVfo:
      outcome.status =
          arguments[0] == kVfoName || arguments[0] == "currVFO" ? kRigOk : kRigInvalidParameter;
      break;
    case CommandId::kGetMode:
      // The module has no modes to report.
      outcome.status = kRigNotAvailable;
      break;
    case CommandId::kSetMode:
      if (arguments.size() == 1 && arguments[0] == "?") {
        outcome.block = "\n";  // the list of modes, empty
      } else if (arguments.size() == 1) {
        outcome.status = kRigInvalidParameter;
      } else {
        outcome.status = kRigNotAvailable;
      }
      break;
    case CommandId::kQuit:
      outcome.close = true;
      break;
  }
  return outcome;
}

}  // namespace

const std::vector<CommandSpec>& CommandTable() {
  static const std::vector<CommandSpec> table = {
      {CommandId::kSetFreq, 'F', "set_freq", 1, 1},
      {CommandId::kGetFreq, 'f', "get_freq", 0, 0},
      {CommandId::kDumpState, 0, "dump_state", 0, 0},
      {CommandId::kChkVfo, 0, "chk_vfo", 0, 0},
      {CommandId::kGetVfo, 'v', "get_vfo", 0, 0},
      {CommandId::kSetVfo, 'V', "set_vfo", 1, 1},
      {CommandId::kGetMode, 'm', "get_mode", 0, 0},
      {CommandId::kSetMode, 'M', "set_mode", 1, 2},
      {CommandId::kQuit, 'q', "", 0, 0},
      {CommandId::kQuit, 'Q', "", 0, 0},
  };
  return table;
}

ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte >= 0x7F) {
      parsed.kind = ParsedLine::Kind::kGarbage;
      return parsed;
    }
  }
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == '#') return parsed;  // kNothing

  // A leading punctuation character asks for the extended form; '\' starts a long name, '?'
  // and '_' are commands of their own.
  if (IsPunctuation(line.front()) && line.front() != '\\' && line.front() != '?' &&
      line.front() != '_') {
    parsed.separator = line.front() == '+' ? '\n' : line.front();
    line.remove_prefix(1);
  }
  std::vector<std::string> words = SplitWords(line);
  parsed.kind = ParsedLine::Kind::kUnknown;
  if (words.empty()) return parsed;
  const std::string& name = words.front();
  const CommandSpec* spec = nullptr;
  if (name.size() > 1 && name.front() == '\\') {
    spec = FindLong(std::string_view(name).substr(1));
  } else if (name.size() == 1) {
    spec = FindShort(name.front());
  }
  if (spec == nullptr) return parsed;
  parsed.command = spec;
  parsed.arguments.assign(words.begin() + 1, words.end());
  const auto count = static_cast<int>(parsed.arguments.size());
  parsed.kind = count >= spec->min_arguments && count <= spec->max_arguments
                    ? ParsedLine::Kind::kCommand
                    : ParsedLine::Kind::kMalformed;
  return parsed;
}

namespace {

// A frequency in Hz, scaled by 10^exponent (-3: to kHz, 0: Hz) and rounded half to even.
std::optional<int64_t> ParseScaledFrequency(std::string_view text, int64_t exponent) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  bool any_digit = false;
  for (; i < text.size() && IsDigit(text[i]); ++i, any_digit = true) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i, any_digit = true) {
      digits += text[i];
      --exponent;
    }
  }
  if (!any_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i++] == '-';
    }
    if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
    int64_t written = 0;
    // Capped far beyond any digit count a line can hold, so that it cannot overflow.
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      written = std::min<int64_t>(written * 10 + (text[i] - '0'), 1'000'000);
    }
    exponent += exponent_negative ? -written : written;
  }
  if (i != text.size()) return std::nullopt;

  const size_t first_nonzero = digits.find_first_not_of('0');
  if (first_nonzero == std::string::npos) return 0;
  digits.erase(0, first_nonzero);

  // digits x 10^exponent units, rounded half to even.
  std::string whole;
  bool round_up = false;
  if (exponent >= 0) {
    if (static_cast<int64_t>(digits.size()) + exponent > 16) {
      return negative ? -kFrequencyBound : kFrequencyBound;
    }
    whole = digits + std::string(static_cast<size_t>(exponent), '0');
  } else {
    const auto fraction_length = static_cast<size_t>(-exponent);
    std::string fraction;
    if (digits.size() > fraction_length) {
      whole = digits.substr(0, digits.size() - fraction_length);
      fraction = digits.substr(digits.size() - fraction_length);
    } else {
      fraction = std::string(fraction_length - digits.size(), '0') + digits;
    }
    if (whole.size() > 16) return negative ? -kFrequencyBound : kFrequencyBound;
    const bool beyond_half = fraction.find_first_not_of('0', 1) != std::string::npos;
    const bool odd = !whole.empty() && (whole.back() - '0') % 2 == 1;
    round_up = fraction[0] > '5' || (fraction[0] == '5' && (beyond_half || odd));
  }
  int64_t value = 0;
  for (const char c : whole) value = value * 10 + (c - '0');
  if (round_up) ++value;
  value = std::min(value, kFrequencyBound);
  return negative ? -value : value;
}

}  // namespace

std::optional<int64_t> ParseFrequencyToKhz(std::string_view text) {
  return ParseScaledFrequency(text, -3);
}

std::optional<int64_t> ParseFrequencyToHz(std::string_view text) {
  return ParseScaledFrequency(text, 0);
}

std::optional<AskedFrequency> ParseFrequency(std::string_view text) {
  const std::optional<int64_t> hz = ParseFrequencyToHz(text);
  const std::optional<int64_t> khz = ParseFrequencyToKhz(text);
  if (!hz || !khz) return std::nullopt;
  return AskedFrequency{*hz, *khz};
}

std::string StatusLine(int status) { return "RPRT " + std::to_string(status) + "\n"; }

Reply Execute(const ParsedLine& parsed, RigControl& rig) {
  switch (parsed.kind) {
    case ParsedLine::Kind::kNothing:
      return {};
    case ParsedLine::Kind::kGarbage:
      return {StatusLine(kRigProtocolError), true};
    case ParsedLine::Kind::kUnknown:
      return {StatusLine(kRigNotImplemented), false};
    case ParsedLine::Kind::kMalformed:
      return {(parsed.separator != 0 ? Header(parsed) : "") + StatusLine(kRigInvalidParameter),
              false};
    case ParsedLine::Kind::kCommand:
      break;
  }
  const Outcome outcome = Run(parsed, rig);
  Reply reply;
  reply.close = outcome.close;
  const bool extended = parsed.separator != 0 && parsed.command->id != CommandId::kQuit;
  if (extended) {
    reply.text = Header(parsed);
    if (outcome.status == kRigOk) {
      for (const auto& [key, value] : outcome.values) {
        reply.text += key + ": " + value + parsed.separator;
      }
      if (outcome.block) reply.text += *outcome.block;
    }
    reply.text += StatusLine(outcome.status);
    return reply;
  }
  if (outcome.status != kRigOk) {
    reply.text = StatusLine(outcome.status);
  } else if (!outcome.values.empty()) {
    for (const auto& entry : outcome.values) reply.text += entry.second + '\n';
  } else if (outcome.block && parsed.command->id == CommandId::kDumpState) {
    reply.text = *outcome.block;
  } else {
    // Set commands, and the mode list of "M ?", end with the status.
    reply.text = outcome.block.value_or("") + StatusLine(kRigOk);
  }
  return reply;
}

Reply HandleLine(std::string_view line, RigControl& rig) { return Execute(ParseLine(line), rig); }

}  // namespace varnel2::remote
