#pragma once

// The settings file: eleven position-coded lines of single-byte text, each written with CR LF.
// No Qt here: the window turns its texts into bytes (Latin-1) before they reach this file.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel2 {

inline constexpr int kSettingsLineCount = 11;
inline constexpr char kSettingsFileName[] = "init.txt";

using SettingsLines = std::array<std::string, kSettingsLineCount>;

// Splits a byte stream into lines, pulling bytes only as far as the lines asked for need.
// A line ends at CR; an LF right behind that CR belongs to the line end, any other LF is an
// ordinary character. A 0x1A byte ends the data, and every line after the end is empty.
class SettingsLineReader {
 public:
  // Gives the next byte, or nothing at the end of the data; may throw on a read error.
  using ByteSource = std::function<std::optional<uint8_t>()>;

  explicit SettingsLineReader(ByteSource source) : source_(std::move(source)) {}

  std::string ReadLine();

 private:
  std::optional<uint8_t> Next();

  ByteSource source_;
  bool ended_ = false;
  // The last line ended at a CR whose following byte has not been looked at yet. It is looked
  // at lazily so that nothing behind the last line asked for is ever read.
  bool after_cr_ = false;
};

// The eleven lines of a file's content; total over any bytes.
SettingsLines ReadSettingsLines(std::string_view bytes);

// Reads a settings file byte by byte.
class SettingsFileReader {
 public:
  SettingsFileReader() = default;
  SettingsFileReader(const SettingsFileReader&) = delete;
  SettingsFileReader& operator=(const SettingsFileReader&) = delete;
  ~SettingsFileReader();

  // False when the file cannot be opened (missing, no access), or is no file of settings at
  // all: a FIFO, which could only be read by waiting, a device such as /dev/zero, which never
  // ends, or a socket. The caller then says nothing. A directory opens and fails its first read.
  bool Open(const std::string& path);
  // The next line. A read error throws std::runtime_error with the system's text for it.
  std::string ReadLine();
  // Throws std::runtime_error when closing fails.
  void Close();

 private:
  std::optional<uint8_t> NextByte();

  std::string path_;
  std::FILE* file_ = nullptr;
  SettingsLineReader lines_{[this] { return NextByte(); }};
};

// The message of a failed read, write or close: "Could not write "init.txt": No space left on
// device".
std::string SettingsFileError(const std::string& what, const std::string& path, int error);

// The file's bytes: each line followed by CR LF.
std::string BuildSettingsFileContent(const SettingsLines& lines);

// The one step of a save whose failure cannot be brought about from outside at will: the
// final rename. The real one is rename(2); tests put a failing one in its place.
class SettingsFileSystem {
 public:
  virtual ~SettingsFileSystem() = default;
  // Renames from over to in one step; 0, or the errno of the failure.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
};

SettingsFileSystem& SystemSettingsFileSystem();

enum class SaveOutcome {
  kSaved,
  // The file is read-only or cannot be replaced, or no new file can be created beside it.
  // Nothing was changed on disk, and the caller says nothing.
  kNotSaved,
};

// Saves the lines through ReplaceWholeFile (common/file_replace.h), without ever leaving a damaged
// file behind: the content goes to a new file
// in the same directory, is flushed to disk and then renamed over path in one step. An
// existing file keeps its permissions. A write, flush, close or rename error (other than the
// permission to replace the file) removes the new file, leaves the old one as it was, and
// throws std::runtime_error naming the file and the error. A symbolic link stays a link: its
// target is replaced, or created when it does not exist yet, on whatever file system it lies.
// A writable file in a directory where no new file can be made is written in place instead
// (emptied, written, synced); an error there throws as above and leaves the file incomplete.
SaveOutcome SaveSettingsFile(const std::string& path, const SettingsLines& lines,
                             SettingsFileSystem& files = SystemSettingsFileSystem());

}  // namespace varnel2
