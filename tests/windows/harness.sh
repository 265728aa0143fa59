# The Wine harness: fresh Wine prefixes, COM ports mapped in Wine's registry, a pseudo-terminal
# whose modem lines the LD_PRELOAD shim models and records, the stand-in ftd2xx.dll, and the
# check bookkeeping. Sourced by scripts/windows-check, not run.
#
# Wine rewrites dosdevices/comN at every start and maps COM1 to the machine's /dev/ttyS0 unless
# Wine's registry says otherwise, so ports are only ever set there (HKLM\Software\Wine\Ports),
# and every COM name a check does not use points at a path that does not exist.

VARNEL2_HARNESS_SOURCE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Wine knows COM1 to COM256.
VARNEL2_HARNESS_PORTS=256
VARNEL2_HARNESS_NO_PORT=/nonexistent/varnel2-no-port

harness_passed=0
harness_failed=0
harness_failures=()

harness_pass() {
  harness_passed=$((harness_passed + 1))
  echo "  ok:   $1"
}

harness_fail() {
  harness_failed=$((harness_failed + 1))
  harness_failures+=("$1")
  echo "  FAIL: $1" >&2
  if [ -n "${2:-}" ]; then printf '        %s\n' "$2" | head -40 >&2; fi
}

# harness_expect_equal WHAT EXPECTED ACTUAL
harness_expect_equal() {
  if [ "$2" = "$3" ]; then
    harness_pass "$1"
  else
    harness_fail "$1" "$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -20)"
  fi
}

# harness_expect_contains WHAT NEEDLE HAYSTACK
harness_expect_contains() {
  if [[ "$3" == *"$2"* ]]; then
    harness_pass "$1"
  else
    harness_fail "$1" "expected to contain: $2"$'\n'"got: $3"
  fi
}

# harness_build OUT: the shim and the pty holder for the host, the stand-in library and the
# probes for Windows.
harness_build() {
  local out="$1" host_cc="${CC:-gcc}" mingw_cc=x86_64-w64-mingw32-gcc-posix
  local flags=(-Wall -Wextra -Werror -O2)
  mkdir -p "$out/d2xx"
  "$host_cc" "${flags[@]}" -shared -fPIC -o "$out/modem_lines_shim.so" \
    "$VARNEL2_HARNESS_SOURCE/modem_lines_shim.c" -ldl -lpthread
  "$host_cc" "${flags[@]}" -o "$out/pty_hold" "$VARNEL2_HARNESS_SOURCE/pty_hold.c"
  # The shim again for each of Wine's sides, where the loader's $LIB finds it (harness_wine):
  # a 32-bit program in the prefix runs in a 32-bit Wine process.
  mkdir -p "$out/lib/x86_64-linux-gnu" "$out/lib/i386-linux-gnu"
  cp "$out/modem_lines_shim.so" "$out/lib/x86_64-linux-gnu/modem_lines_shim.so"
  # 64-bit time and file offsets, as Wine's 32-bit side is built (its calls are the _time64
  # ones, and a 32-bit stat() cannot give large inode numbers).
  "$host_cc" "${flags[@]}" -m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -shared -fPIC \
    -o "$out/lib/i386-linux-gnu/modem_lines_shim.so" \
    "$VARNEL2_HARNESS_SOURCE/modem_lines_shim.c" -ldl -lpthread
  # Runtime linked statically: the stand-in must load from a folder of its own.
  "$mingw_cc" "${flags[@]}" -shared -static-libgcc -o "$out/d2xx/ftd2xx.dll" \
    "$VARNEL2_HARNESS_SOURCE/ftd2xx_standin.c"
  "$mingw_cc" "${flags[@]}" -static-libgcc -o "$out/com_probe.exe" \
    "$VARNEL2_HARNESS_SOURCE/com_probe.c"
  "$mingw_cc" "${flags[@]}" -static-libgcc -o "$out/d2xx_probe.exe" \
    "$VARNEL2_HARNESS_SOURCE/d2xx_probe.c"
  "$mingw_cc" "${flags[@]}" -static-libgcc -o "$out/with_environment.exe" \
    "$VARNEL2_HARNESS_SOURCE/with_environment.c" -lshell32
  VARNEL2_HARNESS_BIN="$out"
}

# harness_windows_path PATH: the Wine name of a host path (drive Z: is the host's root).
harness_windows_path() {
  local path
  path="$(realpath -m "$1")"
  printf 'Z:%s\n' "${path//\//\\}"
}

# harness_prefix DIR: a fresh 64-bit Wine prefix in DIR, used by every later wine call of this
# shell. Mono and Gecko are not installed (nothing here needs them, and they would be
# downloaded); no display is used unless a check names one.
harness_prefix() {
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  harness_stop_wine
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")/home"
  # A prefix never goes under the user's own home: this is the test's alone.
  case "$(realpath -m "$WINEPREFIX")" in
    "$(realpath -m "$HOME")/.wine" | "$(realpath -m "$HOME")/.wine/"*)
      echo "harness_prefix: refusing the user's own Wine prefix $WINEPREFIX" >&2
      return 1
      ;;
  esac
  DISPLAY='' harness_wine wineboot --init >"$WINEPREFIX.wineboot.log" 2>&1 || {
    cat "$WINEPREFIX.wineboot.log" >&2
    return 1
  }
  wineserver --wait
  harness_prefix_fonts
}

# The face Linux's fontconfig gives the window for sans-serif, as the prefix's own fonts.
HARNESS_FONT_DIR=/usr/share/fonts/truetype/dejavu
HARNESS_FONT_FILES=(DejaVuSans.ttf DejaVuSans-Bold.ttf)
# Wine's own symbol font, which draws the caption's minimize, maximize and close buttons; the
# prefixes do not find it in Wine's data folder, and the caption then shows "0 1 r".
HARNESS_MARLETT=/usr/share/wine/fonts/marlett.ttf

# harness_prefix_fonts: real fonts for both of Qt's platforms in the prefix. Wine has no
# "MS Sans Serif" that Qt's windows platform takes (it falls back to the first family it lists,
# a serif), so Wine's font replacements name DejaVu Sans for it. The offscreen platform of the
# tests reads only the folder in QT_QPA_FONTDIR, which Wine never passes from the host's
# environment (it drops every QT_ variable): the prefix's user environment gives it the
# prefix's Fonts folder, which holds DejaVu Sans alone, so that its fallback is that face too.
# Marlett is registered where it is, outside that folder, so that it is no fallback there.
harness_prefix_fonts() {
  local fonts="$WINEPREFIX/drive_c/windows/Fonts" file reg="$WINEPREFIX.fonts.reg"
  mkdir -p "$fonts"
  for file in "${HARNESS_FONT_FILES[@]}"; do
    if [ ! -f "$HARNESS_FONT_DIR/$file" ]; then
      echo "harness_prefix_fonts: $HARNESS_FONT_DIR/$file is missing (package fonts-dejavu-core)" >&2
      return 1
    fi
    cp "$HARNESS_FONT_DIR/$file" "$fonts/"
  done
  if [ ! -f "$HARNESS_MARLETT" ]; then
    echo "harness_prefix_fonts: $HARNESS_MARLETT is missing (package fonts-wine)" >&2
    return 1
  fi
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' '"MS Sans Serif"="DejaVu Sans"' '' \
    '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts]' \
    "\"Marlett (TrueType)\"=\"$(harness_windows_path "$HARNESS_MARLETT" | sed 's/\\/\\\\/g')\"" '' \
    '[HKEY_CURRENT_USER\Environment]' '"QT_QPA_FONTDIR"="C:\\windows\\Fonts"' '' >"$reg"
  DISPLAY='' harness_wine regedit /S "$(harness_windows_path "$reg")"
  wineserver --wait
}

# harness_prefix_theme on|off: the prefix's visual-styles theme for the programs started next:
# on, Wine's own "Light" theme, which a fresh prefix has, as Windows 10 and 11 have theirs; off,
# none, Windows' classic look (what "(No Theme)" in winecfg gives).
harness_prefix_theme() {
  local reg="$WINEPREFIX.theme.reg" active=1
  [ "$1" = off ] && active=0
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\ThemeManager]' \
    "\"ThemeActive\"=\"$active\"" '' >"$reg"
  DISPLAY='' harness_wine regedit /S "$(harness_windows_path "$reg")"
  wineserver --wait
}

# harness_wine ARGUMENTS...: wine with the shim preloaded (the one of the process's width),
# which hides the machine's serial devices from Wine's port detection (see modem_lines_shim.c).
# Wine looks for them whenever it starts in the prefix, so every wine of the harness goes
# through here.
# HARNESS_WINE_TIMEOUT (seconds, 600 unless set) ends a wine that hangs.
# Wine links the profile's Desktop and Documents to the home folder's: every wine of the
# harness gets a home of its own beside the prefix, so that nothing reaches the user's files.
harness_wine() {
  timeout "${HARNESS_WINE_TIMEOUT:-600}" env -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    HOME="$(dirname "$WINEPREFIX")/home" \
    LD_PRELOAD="$VARNEL2_HARNESS_BIN/\$LIB/modem_lines_shim.so" MODEM_SHIM_HIDE_HOST_PORTS=1 wine "$@"
}

harness_stop_wine() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver --kill 2>/dev/null || true
    wineserver --wait 2>/dev/null || true
  fi
}

# harness_map_ports [DEVICE [NUMBER]]: COM<NUMBER> (COM1 unless given) to the given device
# (none: to nothing), every other COM name to a path that does not exist; then Wine is
# restarted so that it makes its COM devices anew from the registry, and what it made is
# checked.
harness_map_ports() {
  local com1="${1:-$VARNEL2_HARNESS_NO_PORT-COM1}" mapped="${2:-1}"
  local reg="$WINEPREFIX.ports.reg" n
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for ((n = 1; n <= VARNEL2_HARNESS_PORTS; n++)); do
      if [ "$n" = "$mapped" ]; then
        printf '"COM%d"="%s"\n' "$n" "$com1"
      else
        printf '"COM%d"="%s-COM%d"\n' "$n" "$VARNEL2_HARNESS_NO_PORT" "$n"
      fi
    done
  } >"$reg"
  DISPLAY='' harness_wine regedit /S "$(harness_windows_path "$reg")"
  harness_stop_wine
  # Wine makes dosdevices/comN when it starts.
  DISPLAY='' harness_wine cmd /c exit 0
  wineserver --wait
  local link target reached=()
  for link in "$WINEPREFIX"/dosdevices/com*; do
    [ -L "$link" ] || continue
    target="$(readlink "$link")"
    if [ "$(basename "$link")" = "com$mapped" ] && [ "$target" = "$com1" ]; then continue; fi
    if [ -e "$target" ]; then reached+=("$(basename "$link") -> $target"); fi
  done
  if [ "${#reached[@]}" -gt 0 ]; then
    echo "harness_map_ports: COM names reach devices of this machine: ${reached[*]}" >&2
    return 1
  fi
  if [ "$(readlink "$WINEPREFIX/dosdevices/com$mapped")" != "$com1" ]; then
    echo "harness_map_ports: Wine did not map COM$mapped to $com1" >&2
    return 1
  fi
}

# harness_wait_for_file FILE SECONDS: until FILE has content, at most SECONDS.
harness_wait_for_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# harness_pty_start DIR: a pseudo-terminal held open; its path in HARNESS_PTY.
harness_pty_start() {
  local file="$1/pty-path"
  rm -f "$file"
  "$VARNEL2_HARNESS_BIN/pty_hold" "$file" &
  HARNESS_PTY_PID=$!
  harness_wait_for_file "$file" 5 || true
  HARNESS_PTY="$(cat "$file" 2>/dev/null || true)"
  if [ -z "$HARNESS_PTY" ]; then
    echo "harness_pty_start: no pseudo-terminal" >&2
    return 1
  fi
}

harness_pty_stop() {
  if [ -n "${HARNESS_PTY_PID:-}" ]; then
    kill "$HARNESS_PTY_PID" 2>/dev/null || true
    wait "$HARNESS_PTY_PID" 2>/dev/null || true
    HARNESS_PTY_PID=""
  fi
}

# harness_on_lines LOG COMMAND...: runs COMMAND with the pseudo-terminal's modem lines modelled
# and recorded into LOG (emptied first).
harness_on_lines() {
  local log="$1"
  shift
  : >"$log"
  MODEM_SHIM_DEVICE="$HARNESS_PTY" MODEM_SHIM_LOG="$log" "$@"
}

# harness_line_images LOG [um232r|usb-ftdi]: the level changes of LOG (every TIOCMSET,
# TIOCMBIS and TIOCMBIC) as the pin images the adapter would carry for them: RTS is the clock
# (0x04), DTR the data (0x10), every other pin high; usb-ftdi inverts the two.
harness_line_images() {
  awk -v inverted="$([ "${2:-um232r}" = usb-ftdi ] && echo 1 || echo 0)" '
    $1 == "set" || $1 == "bis" || $1 == "bic" {
      clock = $2; data = $3
      if (inverted) { clock = 1 - clock; data = 1 - data }
      printf "%s%02X", (n++ ? " " : ""), 235 + 4 * clock + 16 * data
    }
    END { if (n) printf "\n" }' "$1"
}

# harness_bus_conditions LOG FIRST LAST: the start and stop conditions among the level changes
# FIRST to LAST (counted from 1) of LOG, taking the lines as high before FIRST (a UART raises
# both when opened); one per line, "start at N" or "stop at N". A change of both lines in one
# call is not a condition of either kind.
harness_bus_conditions() {
  awk -v first="$2" -v last="$3" '
    BEGIN { clock = 1; data = 1 }
    $1 == "set" || $1 == "bis" || $1 == "bic" {
      n++
      if (n < first || n > last) { next }
      if (clock == 1 && $2 == 1 && data != $3) { print ($3 ? "stop" : "start") " at " n }
      clock = $2; data = $3
    }' "$1"
}

# harness_level_changes LOG: how many calls changed or set the lines.
harness_level_changes() {
  awk '$1 == "set" || $1 == "bis" || $1 == "bic" { n++ } END { print n + 0 }' "$1"
}

harness_summary() {
  echo "Wine checks: $harness_passed passed, $harness_failed failed"
  if [ "$harness_failed" -gt 0 ]; then
    printf '  failed: %s\n' "${harness_failures[@]}" >&2
    return 1
  fi
}
