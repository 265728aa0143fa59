#pragma once

// The line protocol of Hamlib's rigctld, as far as a receiver that only tunes needs it: the
// parse of one command line, the command table and the answers, in the default form (values
// one per line, "RPRT n" for set commands and errors) and the extended form (a leading '+' or
// other punctuation: the command echoed, "Key: value" records, "RPRT n" last). No sockets
// here: the server hands in whole lines and sends back what comes out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel2::remote {

// Hamlib's status codes, as the protocol carries them.
constexpr int kRigOk = 0;
constexpr int kRigInvalidParameter = -1;  // RIG_EINVAL
constexpr int kRigNotImplemented = -4;    // RIG_ENIMPL
constexpr int kRigIoError = -6;           // RIG_EIO
constexpr int kRigProtocolError = -8;     // RIG_EPROTO
constexpr int kRigRejected = -9;          // RIG_ERJCTED
constexpr int kRigNotAvailable = -11;     // RIG_ENAVAIL
constexpr int kRigOutOfDomain = -17;      // RIG_EDOM

// A command line longer than this (without its line end) ends the connection.
constexpr size_t kMaxLineLength = 1024;

// A frequency a client asks for, from the protocol's text in Hz: rounded once to whole Hz and
// once to whole kHz (halves to the even neighbour), each from the exact text, so that neither
// is rounded twice ("801499.6" is 801500 Hz but 801 kHz).
struct AskedFrequency {
  int64_t hz = 0;
  int64_t khz = 0;
};

// What the commands need of the rig behind them.
class RigControl {
 public:
  virtual ~RigControl() = default;
  // Tunes to a frequency; returns a status (kRigOk or a negative code).
  virtual int SetFrequency(const AskedFrequency& frequency) = 0;
  // The frequency the rig gives since its last tuning, in Hz; 0 before any.
  virtual int64_t FrequencyHz() = 0;
};

enum class CommandId {
  kSetFreq,
  kGetFreq,
  kDumpState,
  kChkVfo,
  kGetVfo,
  kSetVfo,
  kGetMode,
  kSetMode,
  kQuit
};

struct CommandSpec {
  CommandId id;
  char short_name;        // 0: only the long form exists
  const char* long_name;  // without the backslash
  int min_arguments;
  int max_arguments;
};

// The commands this server knows.
const std::vector<CommandSpec>& CommandTable();

struct ParsedLine {
  enum class Kind {
    kNothing,    // empty, blank or a comment: no answer
    kCommand,    // a known command with an acceptable number of arguments
    kUnknown,    // no such command here: RPRT -4
    kMalformed,  // a known command with the wrong number of arguments: RPRT -1
    kGarbage,    // bytes that are no command text (control or 8-bit bytes): error, hang up
  };
  Kind kind = Kind::kNothing;
  const CommandSpec* command = nullptr;  // for kCommand and kMalformed
  std::vector<std::string> arguments;
  // 0 for the default protocol; '\n' for '+'; the separator character otherwise.
  char separator = 0;
};

// Parses one line without its line end; a trailing CR is ignored.
ParsedLine ParseLine(std::string_view line);

// A frequency in Hz as the protocol writes it (decimal, with fraction and exponent allowed:
// "6075000", "6075000.000000", "6.075e6"), rounded to whole kHz with halves going to the even
// neighbour. nullopt for anything that is not such a number. Values beyond +-10^15 kHz come
// back clamped to that bound.
std::optional<int64_t> ParseFrequencyToKhz(std::string_view text);

// The same, rounded to whole Hz (halves to the even neighbour), clamped to +-10^15 Hz.
std::optional<int64_t> ParseFrequencyToHz(std::string_view text);

// Both of them.
std::optional<AskedFrequency> ParseFrequency(std::string_view text);

struct Reply {
  std::string text;    // to send back; may be empty (nothing to answer)
  bool close = false;  // hang up after sending
};

// Runs one parsed line against the rig and formats the answer.
Reply Execute(const ParsedLine& parsed, RigControl& rig);

// ParseLine and Execute.
Reply HandleLine(std::string_view line, RigControl& rig);

// "RPRT n\n".
std::string StatusLine(int status);

}  // namespace varnel2::remote
