#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8_locale.h"

namespace varnel2 {

void UseUtf8WhenNoLocaleIsSet() {
  const char* applied = std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  const std::string name = ctype != nullptr ? ctype : "";
  // A locale named but not installed fails here; Qt's own warning then tells the user so.
  if (!utf8 && applied != nullptr && (name == "C" || name == "POSIX")) {
    const char* all = std::getenv("LC_ALL");
    // LC_ALL outranks LC_CTYPE: where it is set, to C or POSIX, it is the one to change.
    setenv(all != nullptr && *all != '\0' ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");
  }
}

}  // namespace varnel2
