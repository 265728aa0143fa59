#include "ui/desktop_identity.h"

#include <QGuiApplication>
#include <filesystem>
#include <system_error>

namespace varnel2 {

QIcon WindowIcon() {
  return QIcon::fromTheme(QString::fromLatin1(kDesktopFileName),
                          QIcon(QStringLiteral(":/icons/io.github.varnel2.Varnel2.png")));
}

void SetDesktopIdentity() {
  QGuiApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  // The Wayland application id, which docks match to the entry of that name.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QGuiApplication::setWindowIcon(WindowIcon());
}

namespace {

// The text as one shell word.
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./+:,@%=") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::string CommandToRunAgain(const std::string& argv0, const char* path_variable) {
  if (argv0.empty()) return kApplicationName;
  // Without a slash the shell found it through PATH, so the name alone finds it again.
  if (argv0.find('/') == std::string::npos) return ShellWord(argv0);
  const std::string name = std::filesystem::path(argv0).filename().string();
  const std::string path = path_variable != nullptr ? path_variable : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string directory = path.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry means a directory the user may not be in next time.
    if (directory.empty() || directory[0] != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) continue;
    // The first program of that name decides: is it this one?
    return SameFile(candidate, argv0) ? ShellWord(name) : ShellWord(argv0);
  }
  return ShellWord(argv0);
}

}  // namespace varnel2
