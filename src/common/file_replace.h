#pragma once

// The one way our programs replace a file (the settings file, a VCD picture, a link's record in
// the state folder): the new content goes into a new hidden file beside the old one, is synced
// and then takes the old one's place in one step, so that a failure part-way leaves the old
// file whole. What differs between the files is said by a policy, not by separate code.
// The system part lives in file_replace_<platform>.cpp.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel2 {

struct ReplacePolicy {
  enum class Links {
    // The link stays a link: the file its chain ends at is replaced, or created.
    kReplaceTarget,
    // Written in place, where the link leads (never into a plain file kept read-only when
    // refuse_read_only holds).
    kWriteThrough,
    // Refused: in a folder whose links could have been planted.
    kRefuse,
  };
  Links links = Links::kRefuse;
  // A file without any write permission (on Windows: marked read-only) is refused, even for a
  // user the system would let write it (root), and so is one the system does not let us write.
  bool refuse_read_only = true;
  // A file with more than one name is written in place, so that every name keeps seeing the
  // same file (a rename would leave the other names with the old content).
  bool hard_links_in_place = false;
  // A writable file in a folder that takes no new file is written in place (emptied, written).
  bool in_place_when_folder_is_closed = true;
  // A writable file that may not be replaced (someone else's, in a sticky folder) is written
  // in place.
  bool in_place_when_not_replaceable = false;
  // Anything but a plain file or a folder (a device, a FIFO, /dev/stdout; on Windows CON or
  // NUL) is written in place; otherwise it is refused.
  bool others_in_place = false;
  // The new file is removed when a signal that ends the program arrives while it exists
  // (Linux; on Windows it is removed on every failure the program sees).
  bool remove_on_signal = false;
  // The new file is synced before it takes the old one's place, and the folder after.
  bool sync_file = true;
  bool sync_folder = true;
  // Part of the new file's name, ".NAME.TAG-XXXXXX", so that one left behind by a kill that
  // cannot be caught is recognisable; NAME is cut short where the whole would pass the
  // system's limit for a name.
  std::string temp_tag = "varnel2-tmp";
  // Takes the new file's place of the old one in one step; 0, or the errno of the failure.
  // Empty: the system's own (rename(2), MoveFileEx); tests put a failing one here.
  std::function<int(const std::string& from, const std::string& to)> rename;
};

struct ReplaceResult {
  enum class Outcome {
    kReplaced,        // the new file took the old one's place (or a new file was made)
    kWrittenInPlace,  // written where it is (see the policy)
    kRefused,         // left alone as the policy says: error holds why (EACCES, ELOOP, ...)
    kFailed,          // a step failed; the old file is whole unless it was written in place
  };
  enum class Step {
    kOpen,     // looking at the file, opening it, or making the new file
    kWrite,    // writing or syncing
    kClose,    // closing
    kReplace,  // the new file taking the old one's place
  };
  Outcome outcome = Outcome::kReplaced;
  Step step = Step::kOpen;
  // The errno of the refusal or failure (on Windows the nearest one, EIO when none fits).
  int error = 0;
  // The system's own text for it ("No space left on device").
  std::string reason;

  bool ok() const { return outcome == Outcome::kReplaced || outcome == Outcome::kWrittenInPlace; }
};

// Replaces the file at path with content, as the policy says. (Not "ReplaceFile": windows.h
// makes that name a macro of its own.)
ReplaceResult ReplaceWholeFile(const std::string& path, std::string_view content,
                               const ReplacePolicy& policy);

// A folder whose entries may have been planted by others (the state folder): opened once, then
// every entry is reached through it without following a symbolic link, and no open waits (a
// FIFO or a device is refused at once). The folder's own path is the user's, links and all.
class UntrustedFolder {
 public:
  // Opens the folder at path, making it (and its parents) first when create holds. Null, with
  // *error set to the errno, when it cannot be opened.
  static std::unique_ptr<UntrustedFolder> Open(const std::string& path, bool create, int* error);
  ~UntrustedFolder();
  UntrustedFolder(const UntrustedFolder&) = delete;
  UntrustedFolder& operator=(const UntrustedFolder&) = delete;

  // The folder of that name inside, made when missing and create holds; a link is refused
  // (ELOOP), and so is anything that is not a folder (ENOTDIR).
  std::unique_ptr<UntrustedFolder> Folder(std::string_view name, bool create, int* error) const;

  struct Read {
    enum class Status {
      kMissing,  // no such entry
      kRead,     // content holds the file's bytes
      kRefused,  // there, but not taken: why says what it is ("a symbolic link")
      kFailed,   // why holds the system's text
    };
    Status status = Status::kMissing;
    std::string content;
    std::string why;
  };
  // Reads the plain file of that name, of at most max_bytes (a larger one is refused).
  Read ReadFile(std::string_view name, size_t max_bytes) const;
  // What tells one version of the entry from another (its identity, size and times); empty
  // when it is missing.
  std::string Stamp(std::string_view name) const;
  // The names of the entries inside (no "." or ".."), in no set order; nullopt when they
  // cannot be listed.
  std::optional<std::vector<std::string>> Names() const;
  // Replaces the entry as ReplaceWholeFile does; a link in its place is refused whatever the
  // policy says.
  ReplaceResult Replace(std::string_view name, std::string_view content,
                        const ReplacePolicy& policy) const;

  // The folder's path, for messages.
  const std::string& path() const { return path_; }

 private:
  struct Handle;
  UntrustedFolder(std::string path, std::unique_ptr<Handle> handle);
  std::string path_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace varnel2
