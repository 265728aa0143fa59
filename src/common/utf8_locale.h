#pragma once

namespace varnel2 {

// Without a locale of the user's (LANG unset, as under cron, a systemd unit or `env -i`),
// makes the character type the C library's UTF-8 C locale, so that Qt finds the UTF-8 it
// needs instead of warning that it had to switch. A locale the user chose stays as it is.
// Call before the Qt application object is made.
void UseUtf8WhenNoLocaleIsSet();

}  // namespace varnel2
