#include "common/utf8_locale.h"

namespace varnel2 {

// Windows does not take the character encoding from a locale variable; Qt reads its own.
void UseUtf8WhenNoLocaleIsSet() {}

}  // namespace varnel2
