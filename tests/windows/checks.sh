# The end-to-end checks under Wine: the harness itself, the serial link down to the modem
# lines, the D2XX calls through the stand-in library. Sourced by scripts/windows-check after
# harness.sh, not run. Each check_* function records its results with harness_pass/fail.
#
# The expected frames come from the Linux varnel2ctl (HOST_CTL), whose frame and decode
# commands the Linux tests check on their own.

# The programming frame's line changes: the idle, then transactions of 5, 3 and 3 bytes.
VARNEL2_FRAME_CHANGES=317
# Frame entries before the second transaction, which follows the 10 ms pause.
VARNEL2_FIRST_TRANSACTION_END=143
# Wine's SetCommState sets each of the two lines with its own TIOCMSET; anything beyond a few
# calls at the open is a fault.
VARNEL2_MOST_OPEN_CHANGES=4

# serial_lines_of FRAME: the line levels (as pin images, see harness_line_images) that the frame
# FRAME of `varnel2ctl frame` puts on a serial port. The adapter's frame starts from all pins
# high, the serial lines from both low after the open; the frame's first call raises the
# clock, so only its first image differs, in the data bit, which is still low on the port.
serial_lines_of() {
  local first="${1%% *}"
  printf '%02X%s\n' $((0x$first & ~0x10)) "${1:2}"
}

# run_wine OUT_PREFIX COMMAND...: runs COMMAND under Wine without a display, stdout into
# OUT_PREFIX.out, stderr into OUT_PREFIX.err; sets run_status.
run_wine() {
  local out="$1"
  shift
  run_status=0
  DISPLAY='' HARNESS_WINE_TIMEOUT=120 harness_wine "$@" >"$out.out" 2>"$out.err" || run_status=$?
  # Wine's own console output ends lines with CR LF.
  sed -i 's/\r$//' "$out.out" "$out.err"
}

# check_harness WORK: the shim and the stand-in library, proved with the probes alone.
check_harness() {
  local work="$1" log="$1/probe-lines.log" bin="$VARNEL2_HARNESS_BIN"
  echo "The harness (probes, no program of ours)"
  harness_on_lines "$log" run_wine "$work/probe" "$bin/com_probe.exe" COM1 rts1 dtr1 dtr0 rts0
  harness_expect_equal "a COM1 probe under the shim runs" 0 "$run_status"
  # Wine reads the lines before each change: TIOCMGET, then TIOCMSET.
  local pairs
  pairs="$(awk '$1 != "get" && previous != "get" { bad++ } { previous = $1 } END { print bad + 0 }' "$log")"
  harness_expect_equal "every line change comes as TIOCMGET then TIOCMSET" 0 "$pairs"
  harness_expect_equal "the four EscapeCommFunction calls are the last four level changes" \
    "EF FF EF EB" "$(harness_line_images "$log" | awk '{ print $(NF-3), $(NF-2), $(NF-1), $NF }')"

  run_wine "$work/probe-unshimmed" "$bin/com_probe.exe" COM1 rts1
  harness_expect_contains "unmodelled, the pseudo-terminal refuses the line change" \
    "EscapeCommFunction(rts1) failed" "$(cat "$work/probe-unshimmed.err")"
  run_wine "$work/probe-com2" "$bin/com_probe.exe" COM2 rts1
  harness_expect_equal "an unmapped COM2 cannot be set up" 1 "$run_status"

  local d2xx_log="$work/probe-d2xx.log"
  : >"$d2xx_log"
  FTD2XX_STANDIN_LOG="$(harness_windows_path "$d2xx_log")" WINEPATH="$(harness_windows_path "$bin/d2xx")" \
    run_wine "$work/probe-d2xx" "$bin/d2xx_probe.exe" FF FB EB
  harness_expect_equal "the stand-in library records the five calls" \
    "FT_Open 0
FT_SetBitMode open 0x15 1
FT_SetBaudRate open 38400
FT_Write open 3 FF FB EB
FT_Close open" "$(cat "$d2xx_log")"
  FTD2XX_STANDIN_FAIL=FT_Open=2 WINEPATH="$(harness_windows_path "$bin/d2xx")" \
    run_wine "$work/probe-d2xx-fail" "$bin/d2xx_probe.exe" FF
  harness_expect_equal "a failing open leaves the later calls an invalid handle" \
    "FT_Open 2
FT_SetBitMode 1
FT_SetBaudRate 1
FT_Write 1 0
FT_Close 1" "$(cat "$work/probe-d2xx-fail.out")"
  run_wine "$work/probe-d2xx-missing" "$bin/d2xx_probe.exe"
  harness_expect_contains "without its folder on WINEPATH the library is not found" \
    "ftd2xx.dll not found" "$(cat "$work/probe-d2xx-missing.err")"
}

# check_serial WORK CTL_EXE HOST_CTL: varnel2ctl.exe programs the synthesizer over COM1.
check_serial() {
  local work="$1" ctl="$2" host_ctl="$3" log="$1/set-com1-lines.log"
  echo "The serial link: varnel2ctl.exe set 6063 --link COM1"
  local expected
  expected="$(serial_lines_of "$("$host_ctl" frame 6063)")"
  # No ftd2xx.dll anywhere on the path: a serial link must not need it.
  harness_on_lines "$log" run_wine "$work/set-com1" "$ctl" set 6063 --link COM1
  harness_expect_equal "set over COM1 succeeds" 0 "$run_status"
  [ "$run_status" = 0 ] || cat "$work/set-com1.err" >&2

  local images changes open_changes
  images="$(harness_line_images "$log")"
  changes="$(harness_level_changes "$log")"
  open_changes=$((changes - VARNEL2_FRAME_CHANGES))
  echo "        $changes level changes: $open_changes at the open, then the frame"
  if [ "$open_changes" -ge 0 ] && [ "$open_changes" -le "$VARNEL2_MOST_OPEN_CHANGES" ]; then
    harness_pass "one TIOCMSET per line change of the frame (and $open_changes at the open)"
  else
    harness_fail "one TIOCMSET per line change of the frame" \
      "$changes level changes for a frame of $VARNEL2_FRAME_CHANGES"
  fi
  local frame
  frame="$(tr ' ' '\n' <<<"$images" | tail -n "$VARNEL2_FRAME_CHANGES" | paste -sd' ')"
  harness_expect_equal "the lines carry exactly the frame of 'varnel2ctl frame 6063'" \
    "$expected" "$frame"
  harness_expect_equal "decoded, the lines program 6063 kHz" \
    "$("$host_ctl" frame 6063 | "$host_ctl" decode)" "$("$host_ctl" decode <<<"$frame" 2>&1)"
  if [ "$open_changes" -ge 0 ]; then
    harness_expect_equal "no start or stop condition from the open to the frame" "" \
      "$(harness_bus_conditions "$log" 1 "$open_changes")"
    # Without a change at the open the lines would still be high, as the UART raised them.
    local before_frame=FF
    if [ "$open_changes" -gt 0 ]; then
      before_frame="$(tr ' ' '\n' <<<"$images" | sed -n "${open_changes}p")"
    fi
    harness_expect_equal "both lines low when the frame begins" "EB" "$before_frame"
  fi
  # The 10 ms pause after the first transaction is a real pause on the lines.
  local pause_ns
  pause_ns="$(awk -v at=$((open_changes + VARNEL2_FIRST_TRANSACTION_END)) '
    $1 == "set" || $1 == "bis" || $1 == "bic" { n++; if (n == at) t = $4; if (n == at + 1) print $4 - t }' "$log")"
  if [ -n "$pause_ns" ] && [ "$pause_ns" -ge 10000000 ]; then
    harness_pass "the pause after the first transaction lasts at least 10 ms ($((pause_ns / 1000)) us)"
  else
    harness_fail "the pause after the first transaction lasts at least 10 ms" "${pause_ns:-none} ns"
  fi

  harness_on_lines "$log" run_wine "$work/set-com2" "$ctl" set 6063 --link COM2
  harness_expect_equal "COM2, which reaches nothing, is refused" 1 "$run_status"
  harness_expect_contains "and named in the message" "COM2" "$(cat "$work/set-com2.err")"
  harness_expect_equal "and COM1's lines are left alone" 0 "$(harness_level_changes "$log")"

  run_wine "$work/ports" "$ctl" ports
  harness_expect_equal "varnel2ctl.exe ports runs" 0 "$run_status"
  harness_expect_contains "and lists COM1 from the registry" "COM1" "$(cat "$work/ports.out")"
}

# The programs load FTD2XX.DLL from their own folder or System32 only, never from PATH: the
# stand-in goes into the test prefix's System32 for the USB checks.
harness_standin_installed() {
  printf '%s\n' "$WINEPREFIX/drive_c/windows/system32/ftd2xx.dll"
}

# d2xx_run WORK NAME FAILURES CTL ARGUMENTS...: varnel2ctl.exe with the stand-in library in
# place; the library's record in WORK/NAME.d2xx.
d2xx_run() {
  local work="$1" name="$2" failures="$3"
  shift 3
  : >"$work/$name.d2xx"
  cp "$VARNEL2_HARNESS_BIN/d2xx/ftd2xx.dll" "$(harness_standin_installed)"
  FTD2XX_STANDIN_LOG="$(harness_windows_path "$work/$name.d2xx")" \
    FTD2XX_STANDIN_FAIL="$failures" run_wine "$work/$name" "$@"
  rm -f "$(harness_standin_installed)"
}

# check_d2xx WORK CTL_EXE HOST_CTL: varnel2ctl.exe programs the synthesizer through FTD2XX.DLL.
check_d2xx() {
  local work="$1" ctl="$2" host_ctl="$3" link
  echo "The USB links: varnel2ctl.exe set 6063 --link um232r|usb-ftdi through the stand-in ftd2xx.dll"
  for link in um232r usb-ftdi; do
    d2xx_run "$work" "set-$link" "" "$ctl" set 6063 --link "$link"
    harness_expect_equal "set over $link succeeds" 0 "$run_status"
    harness_expect_equal "$link: open 0, bit mode 0x15/1, 38400 baud, one write of the frame, close" \
      "FT_Open 0
FT_SetBitMode open 0x15 1
FT_SetBaudRate open 38400
FT_Write open 317 $("$host_ctl" frame 6063 --link "$link")
FT_Close open" "$(cat "$work/set-$link.d2xx")"
  done
  # The two senses differ in the clock and data bits only (their first images too differ in
  # meaning: both start from all pins high); pin 0 stays high in both.
  local straight inverted
  straight="$(awk '$1 == "FT_Write" { for (i = 4; i <= NF; i++) print $i }' "$work/set-um232r.d2xx")"
  inverted="$(awk '$1 == "FT_Write" { for (i = 4; i <= NF; i++) print $i }' "$work/set-usb-ftdi.d2xx")"
  local -a a b
  local i differing=""
  mapfile -t a <<<"$straight"
  mapfile -t b <<<"$inverted"
  if [ "${#a[@]}" != "$VARNEL2_FRAME_CHANGES" ] || [ "${#b[@]}" != "$VARNEL2_FRAME_CHANGES" ]; then
    differing="${#a[@]} and ${#b[@]} images written "
  fi
  for ((i = 0; i < ${#a[@]}; i++)); do
    (((0x${a[i]} & ~0x14) == (0x${b[i]:-00} & ~0x14))) || differing+="${i}: ${a[i]} ${b[i]:-none} "
  done
  harness_expect_equal "usb-ftdi and um232r differ in the clock and data bits only" "" \
    "$differing"
  harness_expect_equal "pin 0 is high in every image of both" "" \
    "$(for byte in $straight $inverted; do (((0x$byte & 1) == 1)) || echo "$byte"; done)"

  d2xx_run "$work" "set-absent" "FT_Open=2" "$ctl" set 6063 --link um232r
  harness_expect_equal "no adapter: set fails" 1 "$run_status"
  local message err
  err="$(cat "$work/set-absent.err")"
  for message in "FT_Open - Device not found..." "FT_SetBitMode  - Invalid handle..." \
    "FT_SetBaudRate - Invalid handle..." "FT_Write - Invalid handle..." \
    "FT_Close - Invalid handle..."; do
    harness_expect_contains "no adapter: '$message'" "$message" "$err"
  done

  # Without the library at all (the vendor's driver is not installed), the USB links say what
  # the adapter says when no device is there.
  rm -f "$(harness_standin_installed)"
  run_wine "$work/set-no-library" "$ctl" set 6063 --link um232r
  harness_expect_equal "no ftd2xx.dll: set fails" 1 "$run_status"
  harness_expect_contains "no ftd2xx.dll: 'FT_Open - Device not found...'" \
    "FT_Open - Device not found..." "$(cat "$work/set-no-library.err")"

  # An upload: 16 frames of one transaction, each with its own open and close.
  local image="$work/image.bin"
  head -c 256 /dev/urandom >"$image"
  d2xx_run "$work" "upload" "" "$ctl" upload -q eeprom "$(harness_windows_path "$image")" \
    --link um232r
  harness_expect_equal "an EEPROM upload succeeds" 0 "$run_status"
  harness_expect_equal "it sends 16 frames of 494 pin images, each opened and closed" \
    "16 16 16 16 16" "$(awk '
      $1 == "FT_Open" { o++ } $1 == "FT_SetBitMode" { m++ } $1 == "FT_SetBaudRate" { b++ }
      $1 == "FT_Write" && $3 == 494 { w++ } $1 == "FT_Close" { c++ }
      END { print o + 0, m + 0, b + 0, w + 0, c + 0 }' "$work/upload.d2xx")"
  local first_block
  # sed reads to the end: with head, decode could meet a closed pipe on its last line, and the
  # pipeline fail.
  first_block="$(awk '$1 == "FT_Write" { $1 = $2 = $3 = ""; print; exit }' "$work/upload.d2xx" |
    "$host_ctl" decode 2>&1 | sed -n 1p)"
  harness_expect_equal "the first block writes the image's first 16 bytes to EEPROM offset 0" \
    "D0 00 $(head -c 16 "$image" | od -An -tx1 | tr 'a-f' 'A-F' | xargs)" "${first_block%%:*}"
}

# check_d2xx_serial WORK CTL_EXE HOST_CTL: with two adapters plugged in (the stand-in lists A1
# and B2), a serial number chooses one, by the link or by the ports file, and ports lists both.
check_d2xx_serial() {
  local work="$1" ctl="$2" host_ctl="$3" frame
  echo "Adapters by serial number: the stand-in ftd2xx.dll lists A1 and B2"
  frame="$("$host_ctl" frame 6063 --link um232r)"
  local opened_b2="FT_CreateDeviceInfoList
FT_GetDeviceInfoDetail 0
FT_GetDeviceInfoDetail 1
FT_OpenEx B2 1
FT_SetBitMode open 0x15 1
FT_SetBaudRate open 38400
FT_Write open 317 $frame
FT_Close open"
  d2xx_run "$work" "serial-b2" "" "$ctl" set 6063 --link um232r:B2
  harness_expect_equal "set 6063 --link um232r:B2 succeeds" 0 "$run_status"
  harness_expect_equal "it lists the adapters, opens B2 by its serial number and writes the frame" \
    "$opened_b2" "$(cat "$work/serial-b2.d2xx")"
  d2xx_run "$work" "serial-a1" "" "$ctl" set 6063 --link usb-ftdi:A1
  harness_expect_equal "usb-ftdi:A1 opens A1" "FT_OpenEx A1 1" \
    "$(grep '^FT_OpenEx' "$work/serial-a1.d2xx")"

  d2xx_run "$work" "serial-missing" "" "$ctl" set 6063 --link um232r:C3
  harness_expect_equal "a serial number no adapter has: set fails" 1 "$run_status"
  local err
  err="$(cat "$work/serial-missing.err")"
  harness_expect_contains "with the adapter's 'FT_Open - Device not found...'" \
    "FT_Open - Device not found..." "$err"
  harness_expect_contains "and the serial numbers there are" 'lists A1, B2' "$err"
  harness_expect_equal "and opens nothing" "" \
    "$(grep -E '^FT_(Open|OpenEx) ' "$work/serial-missing.d2xx")"

  d2xx_run "$work" "serial-ports" "" "$ctl" ports
  harness_expect_equal "ports runs with two adapters" 0 "$run_status"
  local out
  out="$(cat "$work/serial-ports.out")"
  harness_expect_contains "ports lists A1 with what to type" "serial A1: --link um232r:A1" "$out"
  harness_expect_contains "ports lists B2 with what to type" "serial B2: --link um232r:B2" "$out"

  # The ports file's ftdi-serial chooses the adapter of plain um232r.
  local settings_dir
  settings_dir="$(settings_folder_of_prefix)"
  mkdir -p "$settings_dir"
  printf 'ftdi-serial=B2\r\n' >"$settings_dir/ports.conf"
  d2xx_run "$work" "serial-file" "" "$ctl" set 6063 --link um232r
  harness_expect_equal "with ftdi-serial=B2 in the ports file, plain um232r succeeds" 0 \
    "$run_status"
  harness_expect_equal "and opens B2" "$opened_b2" "$(cat "$work/serial-file.d2xx")"
  d2xx_run "$work" "serial-file-ports" "" "$ctl" ports
  harness_expect_contains "and ports says so" "the adapter with serial number B2" \
    "$(cat "$work/serial-file-ports.out")"
  rm -f "$settings_dir/ports.conf"
}

# The window keeps its settings in %APPDATA%\Varnel2 (src/ui/settings_folder.h); the folder
# below the user's profile.
HARNESS_SETTINGS_DIR='AppData\Roaming\Varnel2'

# The settings folder of the window under Wine's user profile, as a host path.
settings_folder_of_prefix() {
  local profile="$WINEPREFIX/drive_c/users/$(id -un)"
  printf '%s/%s\n' "$profile" "${HARNESS_SETTINGS_DIR//\\//}"
}

# installed_files DIR: the files below DIR, one relative path a line, sorted.
installed_files() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# window_id DISPLAY TITLE: the X window whose name begins with TITLE, or nothing.
window_id() {
  xwininfo -display "$1" -root -tree 2>/dev/null |
    awk -v title="\"$2" 'index($0, title) { print $1; exit }'
}

# menu_entries: the Start menu's entries of all users that belong to the programs (their
# folder's or an entry's name), one a line.
menu_entries() {
  (cd "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" 2>/dev/null &&
    ls -A | grep -i varnel)
}

# lnk_text LNK: the strings of a shortcut (its target, arguments and icon), narrow and wide.
lnk_text() {
  strings -e l "$1" 2>/dev/null
  strings "$1" 2>/dev/null
}

# menu_folder_entries: what the installer's Start-menu folder holds, sorted.
menu_folder_entries() {
  printf '%s\n' 'Quick start.lnk' 'Read me.lnk' 'Varnel-2 command prompt.lnk' 'Varnel-2.lnk'
}

# linux_words_in FILE...: "FILE:LINE:WORD" for each word of Linux's alone
# (tests/windows/linux-only-words.txt, the list the Windows help texts are held to) in the files.
linux_words_in() {
  local word
  while read -r word; do
    [ -z "$word" ] || [ "${word:0:1}" = "#" ] && continue
    grep -HnoF -- "$word" "$@" || true
  done <"$VARNEL2_ROOT/tests/windows/linux-only-words.txt"
}

# check_install_documents PROGRAM_DIR WINDOWS_DIR MENU_DIR: the installation's documents, in
# PROGRAM_DIR (WINDOWS_DIR as Windows names it): every text file there is free of Linux's
# words; the README and the quick start are there with Windows' line ends, say what a Windows
# user needs, and are reached from the Start-menu folder MENU_DIR.
check_install_documents() {
  local program_dir="$1" windows_dir="$2" menu_dir="$3" documents=() file
  while IFS= read -r file; do documents+=("$file"); done < <(grep -rIl '' "$program_dir")
  harness_expect_equal "the text files installed are the README, the quick start, the licence and the prompt's script" \
    "$(printf '%s\n' LICENSE.txt QUICKSTART.txt README.txt varnel2-prompt.cmd)" \
    "$(printf '%s\n' "${documents[@]#"$program_dir/"}" | LC_ALL=C sort)"
  harness_expect_equal "none of them has a word of Linux's" "" \
    "$(linux_words_in "${documents[@]}" | sed "s|^$program_dir/||")"
  # The list and the search find what they must: the source tree's README has them.
  harness_expect_contains "(the search finds Linux's words in the source tree's README)" \
    "README.md:" "$(linux_words_in "$VARNEL2_ROOT/README.md")"
  local readme="$program_dir/README.txt" quick_start="$program_dir/QUICKSTART.txt"
  local name
  for name in README.txt QUICKSTART.txt; do
    harness_expect_equal "$name's lines end as Windows' do" "0 yes" \
      "$(grep -cv $'\r$' "$program_dir/$name") $([ -s "$program_dir/$name" ] && echo yes)"
  done
  local phrase text
  text="$(tr -d '\r' <"$readme")"
  for phrase in 'QUICKSTART.txt' '%APPDATA%\Varnel2' 'init.txt' 'ports.conf' 'COM3=COM14' \
    'Device Manager' '--link COM14' 'um232r:A5XK3RJT' 'ftdi-serial=' 'FTD2XX.DLL' \
    'varnel2ctl serve --link COM3' 'Hamlib NET rigctl' 'varnel2 --serve 4532' \
    'ExtIO\32-bit\ExtIO_Varnel2.dll' 'HDSDR' '%LOCALAPPDATA%\Varnel2' 'uninstall.exe" /S' \
    'Apps' 'Your settings stay'; do
    harness_expect_contains "the README says $phrase" "$phrase" "$text"
  done
  # What the README says this folder holds is there.
  for name in varnel2.exe varnel2ctl.exe QUICKSTART.txt README.txt varnel2-prompt.cmd \
    LICENSE.txt 'ExtIO\32-bit\ExtIO_Varnel2.dll' 'ExtIO\64-bit\ExtIO_Varnel2.dll'; do
    harness_expect_equal "the README names $name, which is installed" "yes yes" \
      "$(grep -qF "$name" <<<"$text" && echo yes) $([ -f "$program_dir/${name//\\//}" ] && echo yes)"
  done
  harness_expect_contains "the Start menu's \"Read me\" opens the README" \
    "$windows_dir\\README.txt" "$(lnk_text "$menu_dir/Read me.lnk")"
  harness_expect_contains "its \"Quick start\" opens the quick start" \
    "$windows_dir\\QUICKSTART.txt" "$(lnk_text "$menu_dir/Quick start.lnk")"
}

# check_install WORK PACKAGE_DIR HOST_CTL SCREENSHOT: the installer in a fresh prefix, silently;
# both programs from the installed folder (the window under Xvfb, its picture into
# SCREENSHOT); the zip; an upgrade into another folder, which must leave one installation
# behind; then the uninstaller, which must leave the user's settings alone.
check_install() {
  local work="$1" package_dir="$2" host_ctl="$3" screenshot="$4"
  local installer zip_file
  installer="$(ls "$package_dir"/varnel2-setup-*.exe)"
  zip_file="$(ls "$package_dir"/varnel2-*-windows-x64.zip)"
  echo "The installer: $(basename "$installer") /S into a fresh prefix, then the uninstaller"
  harness_prefix "$work/prefix-install"
  harness_map_ports "$HARNESS_PTY"
  local program_dir="$WINEPREFIX/drive_c/Program Files/Varnel-2"
  local menu_dir="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Varnel-2"
  local menu_entry="$menu_dir/Varnel-2.lnk"
  local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel-2'

  run_wine "$work/install" "$installer" /S
  wineserver --wait
  harness_expect_equal "the installer runs silently" 0 "$run_status"
  harness_expect_equal "it installs the packaged folder and its uninstaller" \
    "$( (installed_files "$package_dir/stage"; echo uninstall.exe) | LC_ALL=C sort)" \
    "$(installed_files "$program_dir" 2>/dev/null)"
  harness_expect_equal "it makes the Start-menu entry" yes "$([ -f "$menu_entry" ] && echo yes)"
  harness_expect_contains "the entry starts the window with its icon" "varnel2.ico" \
    "$(lnk_text "$menu_entry")"
  check_install_documents "$program_dir" 'C:\Program Files\Varnel-2' "$menu_dir"
  # The 64-bit view, where the 64-bit installer writes: where Wine's 32-bit side is installed,
  # a plain `wine reg` is the 32-bit one, which sees the other view.
  run_wine "$work/uninstall-key" reg query "$uninstall_key" /v UninstallString /reg:64
  harness_expect_contains "and the uninstall entry" "uninstall.exe" "$(cat "$work/uninstall-key.out")"

  # From the installed folder alone: no WINEPATH, so every DLL must come from there.
  local ctl='C:\Program Files\Varnel-2\varnel2ctl.exe'
  run_wine "$work/installed-version" "$ctl" --version
  harness_expect_equal "the installed varnel2ctl.exe starts" 0 "$run_status"
  harness_expect_equal "and says the version the Linux build says" \
    "$("$host_ctl" --version)" "$(cat "$work/installed-version.out")"
  run_wine "$work/installed-sim" "$ctl" set 6063 --link sim
  harness_expect_equal "it programs the virtual module as on Linux" \
    "$("$host_ctl" set 6063 --link sim)" "$(cat "$work/installed-sim.out")"

  check_window "$work" "$host_ctl" "$screenshot"
  check_window_scroll_bars "$screenshot" themed
  check_window_classic_look "$work" "$host_ctl"

  # The zip: the same folder, and the tool runs from it.
  local unzipped="$WINEPREFIX/drive_c/unzipped"
  mkdir -p "$unzipped"
  unzip -q "$zip_file" -d "$unzipped"
  local top
  top="$(ls "$unzipped")"
  harness_expect_equal "the zip holds the packaged folder in a folder of its own" \
    "$(installed_files "$package_dir/stage")" "$(installed_files "$unzipped/$top")"
  run_wine "$work/zip-sim" "C:\\unzipped\\$top\\varnel2ctl.exe" set 6063 --link sim
  harness_expect_equal "varnel2ctl.exe runs from the unpacked zip" \
    "$("$host_ctl" set 6063 --link sim)" "$(cat "$work/zip-sim.out")"

  local settings_dir settings_before
  settings_dir="$(settings_folder_of_prefix)"
  settings_before="$(cat "$settings_dir/init.txt" 2>/dev/null)"
  check_upgrade "$work" "$package_dir" "$host_ctl" "$installer" "$program_dir" "$menu_dir" \
    "$uninstall_key"
  local upgraded_dir="$WINEPREFIX/drive_c/Tools/Varnel2-B"

  # The uninstaller copies itself away and returns at once; wineserver --wait waits for it.
  run_wine "$work/uninstall" 'C:\Tools\Varnel2-B\uninstall.exe' /S
  wineserver --wait
  harness_expect_equal "the uninstaller runs silently" 0 "$run_status"
  harness_expect_equal "it removes the program's folder" "" \
    "$(ls -A "$upgraded_dir" 2>/dev/null; [ -d "$upgraded_dir" ] && echo "(the folder is left)")"
  harness_expect_equal "and the Start-menu folder" "" "$(menu_entries)"
  run_wine "$work/uninstall-key-after" reg query "$uninstall_key" /reg:64
  harness_expect_equal "and the uninstall entry" 1 "$run_status"
  harness_expect_equal "the user's settings stay as they were" "$settings_before" \
    "$(cat "$settings_dir/init.txt" 2>/dev/null)"
  if [ -z "$settings_before" ]; then harness_fail "there were settings to keep"; fi
}

# check_upgrade WORK PACKAGE_DIR HOST_CTL INSTALLER OLD_DIR MENU_DIR UNINSTALL_KEY: the
# installer again, silently into another folder (C:\Tools\Varnel2-B), over the installation in
# OLD_DIR: one installation must be left, the new one, with one uninstall entry and one
# Start-menu folder, whose command prompt runs varnel2ctl and whose quick start is installed.
check_upgrade() {
  local work="$1" package_dir="$2" host_ctl="$3" installer="$4" old_dir="$5" menu_dir="$6"
  local uninstall_key="$7"
  local new_dir="$WINEPREFIX/drive_c/Tools/Varnel2-B" new_windows='C:\Tools\Varnel2-B'
  echo "The installer again, into $new_windows: an upgrade into another folder"
  run_wine "$work/upgrade" "$installer" /S "/D=$new_windows"
  wineserver --wait
  harness_expect_equal "the upgrade runs silently" 0 "$run_status"
  harness_expect_equal "it removes the old folder, its uninstaller too" "" \
    "$(ls -A "$old_dir" 2>/dev/null; [ -d "$old_dir" ] && echo "(the folder is left)")"
  harness_expect_equal "it installs the packaged folder and its uninstaller into the new one" \
    "$( (installed_files "$package_dir/stage"; echo uninstall.exe) | LC_ALL=C sort)" \
    "$(installed_files "$new_dir" 2>/dev/null)"
  run_wine "$work/upgrade-keys" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /reg:64
  harness_expect_equal "one uninstall entry is left" 1 \
    "$(grep -ci 'varnel' "$work/upgrade-keys.out")"
  run_wine "$work/upgrade-location" reg query "$uninstall_key" /v InstallLocation /reg:64
  harness_expect_contains "it names the new folder" "$new_windows" \
    "$(cat "$work/upgrade-location.out")"
  run_wine "$work/upgrade-uninstaller" reg query "$uninstall_key" /v UninstallString /reg:64
  harness_expect_contains "and the new folder's uninstaller" "\"$new_windows\\uninstall.exe\"" \
    "$(cat "$work/upgrade-uninstaller.out")"
  harness_expect_equal "one Start-menu folder is left" "Varnel-2" "$(menu_entries)"
  harness_expect_equal "it holds the window, the command prompt, the quick start and the README" \
    "$(menu_folder_entries)" "$(ls "$menu_dir" 2>/dev/null | LC_ALL=C sort)"
  harness_expect_contains "the window's entry starts the new folder's window" \
    "$new_windows\\varnel2.exe" "$(lnk_text "$menu_dir/Varnel-2.lnk")"
  local prompt_lnk
  prompt_lnk="$(lnk_text "$menu_dir/Varnel-2 command prompt.lnk")"
  harness_expect_contains "the prompt's entry starts cmd.exe" "cmd.exe" "$prompt_lnk"
  harness_expect_contains "with /k and the new folder's prompt script" \
    "/k \"\"$new_windows\\varnel2-prompt.cmd\"\"" "$prompt_lnk"
  # What the entry runs, then varnel2ctl typed there: it is found on the prompt's PATH from the
  # user's folder, where the prompt starts. Without the script it is not.
  run_wine "$work/prompt-ctl" cmd /c "call $new_windows\\varnel2-prompt.cmd & varnel2ctl set 6063 --link sim"
  harness_expect_equal "varnel2ctl runs in the prompt" 0 "$run_status"
  harness_expect_contains "and programs the virtual module as on Linux" \
    "$("$host_ctl" set 6063 --link sim)" "$(cat "$work/prompt-ctl.out")"
  run_wine "$work/no-prompt-ctl" cmd /c 'cd /d %USERPROFILE% & varnel2ctl set 6063 --link sim'
  harness_expect_equal "outside that prompt varnel2ctl is not on PATH" "" \
    "$(grep -F "$("$host_ctl" set 6063 --link sim)" "$work/no-prompt-ctl.out")"
  local quick_start="$new_dir/QUICKSTART.txt"
  harness_expect_equal "the quick start is installed beside the programs" yes \
    "$([ -f "$quick_start" ] && [ -f "$new_dir/varnel2ctl.exe" ] && echo yes)"
  local phrase
  for phrase in 'varnel2ctl set 6063 --link COM3' '%APPDATA%\Varnel2' 'Device Manager' \
    'README.txt'; do
    harness_expect_contains "the quick start says $phrase" "$phrase" "$(tr -d '\r' <"$quick_start")"
  done
  harness_expect_equal "its lines end as Windows' do" 0 "$(grep -cv $'\r$' "$quick_start")"

  # Again into the same folder: the old uninstaller runs there, then the same files go back in.
  run_wine "$work/reinstall" "$installer" /S "/D=$new_windows"
  wineserver --wait
  harness_expect_equal "a reinstall into the same folder runs silently" 0 "$run_status"
  harness_expect_equal "and leaves the packaged folder and its uninstaller there" \
    "$( (installed_files "$package_dir/stage"; echo uninstall.exe) | LC_ALL=C sort)" \
    "$(installed_files "$new_dir" 2>/dev/null)"
  run_wine "$work/reinstall-keys" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /reg:64
  harness_expect_equal "with one uninstall entry" 1 "$(grep -ci 'varnel' "$work/reinstall-keys.out")"
  harness_expect_equal "and one Start-menu folder of its entries" \
    "Varnel-2 $(menu_folder_entries | wc -l)" "$(menu_entries) $(ls "$menu_dir" 2>/dev/null | wc -l)"
}

# user_settings_fingerprint: the user's settings and kept frequencies under the prefix's
# profile (%APPDATA%\Varnel2 and %LOCALAPPDATA%\Varnel2), each file with its checksum.
user_settings_fingerprint() {
  local profile="$WINEPREFIX/drive_c/users/$(id -un)"
  (cd "$profile" 2>/dev/null && find AppData/Roaming/Varnel2 AppData/Local/Varnel2 -type f \
    -exec sha256sum {} + 2>/dev/null | LC_ALL=C sort -k 2)
}

# left_behind: what of the programs a removal left in the prefix: any file or folder named for
# them but the user's settings folders and what they hold, and any registry key or value that
# names them. Wine's own keys are left out: its menu builder mirrors Start-menu entries as the
# host's menu files and notes them under Software\Wine\MenuFiles, which Windows has not.
left_behind() {
  local profile="users/$(id -un)" file
  (cd "$WINEPREFIX/drive_c" && find . -iname '*varnel*' | sed 's|^\./||' |
    grep -v -e "^$profile/AppData/Roaming/Varnel2\(/\|\$\)" \
      -e "^$profile/AppData/Local/Varnel2\(/\|\$\)")
  for file in system.reg user.reg; do
    [ -f "$WINEPREFIX/$file" ] || continue
    awk -v file="$file" '/^\[/ { key = $0; wine = /^\[Software\\\\Wine\\\\/ }
      !wine && tolower($0) ~ /varnel/ { print file ": " key ": " $0 }' "$WINEPREFIX/$file"
  done
}

# check_previous_upgrade WORK PACKAGE_DIR: this installer over the installation of the version
# before it, which had one Start-menu entry beside the other programs' folders and an
# uninstaller of its own (tests/windows/previous_installer.nsi reproduces its keys, entry and
# uninstaller; the folder it installs is this package's programs with that version's README):
# into another folder, then into that version's own folder. Each time one installation, one
# "Apps" entry and one Start-menu folder must be left, nothing of the old one, and the user's
# settings as they were; the uninstaller then leaves nothing but those settings.
check_previous_upgrade() {
  local work="$1" package_dir="$2"
  local installer previous="$work/previous" version
  installer="$(ls "$package_dir"/varnel2-setup-*.exe)"
  version="$(sed -n 's/^project(varnel2 VERSION \([0-9.]*\).*/\1/p' "$VARNEL2_ROOT/CMakeLists.txt")"
  echo "The previous version's installation, then $(basename "$installer") /S over it"
  rm -rf "$previous"
  mkdir -p "$previous"
  cp -r "$package_dir/stage" "$previous/stage"
  rm -f "$previous/stage/README.txt" "$previous/stage/QUICKSTART.txt" \
    "$previous/stage/varnel2-prompt.cmd"
  cp "$VARNEL2_ROOT/README.md" "$previous/stage/README.md"
  varnel2_windows_file_list "$previous/stage" >"$previous/files.nsh"
  if ! makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$previous/stage" \
    -DFILELIST="$previous/files.nsh" -DOUTFILE="$previous/varnel2-setup-previous.exe" \
    "$VARNEL2_ROOT/tests/windows/previous_installer.nsi" >"$previous/makensis.log" 2>&1; then
    harness_fail "the previous version's installer builds" "$(tail -5 "$previous/makensis.log")"
    return
  fi
  harness_prefix "$work/prefix-previous"
  local profile="$WINEPREFIX/drive_c/users/$(id -un)"
  mkdir -p "$profile/AppData/Roaming/Varnel2" "$profile/AppData/Local/Varnel2"
  printf '30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n0\r\n127\r\n3\r\n' \
    >"$profile/AppData/Roaming/Varnel2/init.txt"
  printf 'COM3=COM14\r\nftdi-serial=A5XK3RJT\r\n' >"$profile/AppData/Roaming/Varnel2/ports.conf"
  printf '7100000\n' >"$profile/AppData/Local/Varnel2/last-frequency"
  local settings
  settings="$(user_settings_fingerprint)"

  local programs="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  local uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel-2'
  local old_dir="$WINEPREFIX/drive_c/Program Files/Varnel-2" old_windows='C:\Program Files\Varnel-2'
  local case target new_dir new_windows label switches
  # Into another folder; into the old one, as a user clicking through gets it (the folder the
  # uninstall entry names is the installer's default); and into another over an installation
  # whose uninstaller is gone, whose files this installer then removes itself.
  for case in another own lost-uninstaller; do
    case "$case" in
      another)
        target='C:\Tools\Varnel2-C' label="another folder"
        switches=(/S "/D=$target")
        ;;
      own)
        target="$old_windows" label="its own folder"
        switches=(/S)
        ;;
      lost-uninstaller)
        target='C:\Tools\Varnel2-D' label="another folder, its uninstaller gone"
        switches=(/S "/D=$target")
        ;;
    esac
    new_windows="$target"
    new_dir="$WINEPREFIX/drive_c/${target#C:\\}"
    new_dir="${new_dir//\\//}"
    run_wine "$work/previous-install" "$previous/varnel2-setup-previous.exe" /S
    wineserver --wait
    harness_expect_equal "$label: the previous version installs silently" 0 "$run_status"
    harness_expect_equal "$label: with its single Start-menu entry" "Varnel-2.lnk" "$(menu_entries)"
    harness_expect_equal "$label: its files and uninstaller in $old_windows" \
      "$( (installed_files "$previous/stage"; echo uninstall.exe) | LC_ALL=C sort)" \
      "$(installed_files "$old_dir" 2>/dev/null)"
    run_wine "$work/previous-key" reg query "$uninstall_key" /v InstallLocation /reg:64
    harness_expect_contains "$label: and its uninstall entry" "$old_windows" "$(cat "$work/previous-key.out")"
    if [ "$case" = lost-uninstaller ]; then rm -f "$old_dir/uninstall.exe"; fi

    run_wine "$work/over-previous" "$installer" "${switches[@]}"
    wineserver --wait
    harness_expect_equal "$label: this installer over it runs silently" 0 "$run_status"
    harness_expect_equal "$label: and leaves its packaged folder and uninstaller in $new_windows" \
      "$( (installed_files "$package_dir/stage"; echo uninstall.exe) | LC_ALL=C sort)" \
      "$(installed_files "$new_dir" 2>/dev/null)"
    if [ "$case" != own ]; then
      harness_expect_equal "$label: the old folder is gone, its programs and uninstaller too" "" \
        "$(ls -A "$old_dir" 2>/dev/null; [ -d "$old_dir" ] && echo "(the folder is left)")"
    fi
    harness_expect_equal "$label: one Start-menu folder, and no old single entry" "Varnel-2" "$(menu_entries)"
    harness_expect_equal "$label: which holds this version's entries" "$(menu_folder_entries)" \
      "$(ls "$programs/Varnel-2" 2>/dev/null | LC_ALL=C sort)"
    harness_expect_contains "$label: whose window entry starts the new folder's window" \
      "$new_windows\\varnel2.exe" "$(lnk_text "$programs/Varnel-2/Varnel-2.lnk")"
    run_wine "$work/over-previous-keys" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /reg:64
    harness_expect_equal "$label: one entry in Apps" 1 "$(grep -ci 'varnel' "$work/over-previous-keys.out")"
    run_wine "$work/over-previous-location" reg query "$uninstall_key" /v InstallLocation /reg:64
    harness_expect_contains "$label: naming the new folder" "$new_windows" \
      "$(cat "$work/over-previous-location.out")"
    harness_expect_equal "$label: the user's settings are as they were" "$settings" \
      "$(user_settings_fingerprint)"

    run_wine "$work/over-previous-uninstall" "$new_windows\\uninstall.exe" /S
    wineserver --wait
    harness_expect_equal "$label: its uninstaller runs silently" 0 "$run_status"
    harness_expect_equal "$label: and leaves nothing of the programs" "" "$(left_behind)"
    harness_expect_equal "$label: but the user's settings, as they were" "$settings" \
      "$(user_settings_fingerprint)"
  done
  if [ -z "$settings" ]; then harness_fail "there were settings to keep"; fi
}

# xvfb_start WORK NAME: a virtual X server of 1024x768 for a window check; sets xvfb_display
# and xvfb_pid (its log in WORK/xvfb-NAME.log). xvfb_stop ends it.
xvfb_start() {
  local display_file="$1/xvfb-$2-display"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$1/xvfb-$2.log" &
  xvfb_pid=$!
  harness_wait_for_file "$display_file" 10 || true
  xvfb_display=":$(cat "$display_file")"
}

xvfb_stop() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}

# window_start WORK NAME EXE LOG: the window program EXE (a Windows path) on a fresh Xvfb, in
# Wine's own desktop, with COM1's line changes recorded in LOG; waits until it shows and has
# programmed its start-up frame. Sets window_display, window_xid (empty when no window showed)
# and window_wine_pid; its output in WORK/NAME.out and .err. window_stop ends it all.
# Wine's own desktop gives the window a Windows frame, which no window manager here would; as
# large as the screen, since Qt centres the window on the screen, not on that desktop.
window_start() {
  local work="$1" name="$2" exe="$3" log="$4" i
  xvfb_start "$work" "$name"
  window_display="$xvfb_display"
  : >"$log"
  DISPLAY="$window_display" MODEM_SHIM_DEVICE="$HARNESS_PTY" MODEM_SHIM_LOG="$log" \
    HARNESS_WINE_TIMEOUT=300 harness_wine explorer /desktop=Varnel2,1024x768 "$exe" \
    >"$work/$name.out" 2>"$work/$name.err" &
  window_wine_pid=$!
  window_xid=""
  for ((i = 0; i < 600; i++)); do
    window_xid="$(window_id "$window_display" "Varnel-2,")"
    [ -n "$window_xid" ] && break
    sleep 0.1
  done
  [ -n "$window_xid" ] || return 0
  # Until the start-up frame is on the lines.
  for ((i = 0; i < 100; i++)); do
    [ "$(harness_level_changes "$log")" -ge "$VARNEL2_FRAME_CHANGES" ] && break
    sleep 0.1
  done
}

window_stop() {
  wineserver --kill
  wait "$window_wine_pid" 2>/dev/null || true
  xvfb_stop
}

# The settings of the window checks: the stock ones, with COM1 as the link.
window_settings_com1() {
  printf '30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n0\r\n127\r\n1\r\n'
}

# check_window WORK HOST_CTL SCREENSHOT: the installed window under Xvfb, with settings that
# choose COM1: it must show, and program 6060 kHz on COM1's lines at start, as it always does
# over the file's link.
check_window() {
  local work="$1" host_ctl="$2" screenshot="$3" log="$1/window-lines.log"
  local settings_dir
  settings_dir="$(settings_folder_of_prefix)"
  mkdir -p "$settings_dir"
  window_settings_com1 >"$settings_dir/init.txt"

  window_start "$work" window 'C:\Program Files\Varnel-2\varnel2.exe' "$log"
  if [ -n "$window_xid" ]; then
    harness_pass "the installed window shows under Xvfb"
    # Xvfb's pointer starts at the screen's centre, which is on the crystal bar; away from the
    # window, the picture shows every control at rest.
    DISPLAY="$window_display" xdotool mousemove 0 0
    # Until the window has been drawn.
    sleep 2
    import -display "$window_display" -window "$window_xid" "$screenshot" \
      2>>"$work/xvfb-window.log" &&
      harness_pass "a picture of it is in $screenshot" ||
      harness_fail "a picture of the window" "$(tail -3 "$work/xvfb-window.log")"
  else
    harness_fail "the installed window shows under Xvfb" "$(tail -5 "$work/window.err")"
  fi
  local frame
  frame="$(harness_line_images "$log" | tr ' ' '\n' | tail -n "$VARNEL2_FRAME_CHANGES" | paste -sd' ')"
  harness_expect_equal "at start it programs 6060 kHz over COM1, the settings' link" \
    "$(serial_lines_of "$("$host_ctl" frame 6060)")" "$frame"
  window_stop
}

# The window's client area (fixed, in pixels) and, in it, the upload button and the progress
# bar (left, top, width, height), as the window lays them out.
VARNEL2_CLIENT_SIZE=(495 332)
VARNEL2_UPLOAD_BUTTON=(16 8 113 25)
VARNEL2_PROGRESS_BAR=(16 40 425 17)
# An upload's line changes: 16 blocks of 494.
VARNEL2_UPLOAD_CHANGES=$((16 * 494))
# How many different blocks the pictures must show at least. The bar shows each for its 200 ms
# pause and the pictures come every 30 to 60 ms, so all 16 are seen on an idle machine; a
# loaded one may miss some, a bar that does not reach the screen shows one or two.
VARNEL2_BAR_BLOCKS_SEEN=6

# client_origin DISPLAY XID: the screen position of the window's client area ("X Y"), from its
# frame's geometry: Wine's frame is as wide on the left, right and bottom, and the title bar
# adds to the top.
client_origin() {
  xwininfo -display "$1" -id "$2" | awk -v cw="${VARNEL2_CLIENT_SIZE[0]}" \
    -v ch="${VARNEL2_CLIENT_SIZE[1]}" '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
    END { border = (w - cw) / 2; print x + border, y + h - ch - border }'
}

# bar_fill REFERENCE PICTURE: how far the progress bar in PICTURE (a picture of the bar's
# rectangle) is filled, in pixels: the columns of its middle row that differ from the empty
# bar's REFERENCE picture, which must be one run from the left edge (within the frame);
# -1 when they are not.
bar_fill() {
  local row="${VARNEL2_PROGRESS_BAR[2]}x1+0+$((VARNEL2_PROGRESS_BAR[3] / 2))"
  awk '
    FNR == 1 { file++ }
    /^#/ { next }
    { split($1, at, ","); x = at[1] + 0 }
    file == 1 { reference[x] = $3; next }
    $3 != reference[x] { n++; if (first == "") first = x; last = x }
    END {
      if (n == 0) print 0
      else if (first <= 3 && last - first + 1 == n) print n
      else print -1
    }' <(convert "$1" +repage -crop "$row" +repage txt:-) \
    <(convert "$2" +repage -crop "$row" +repage txt:-)
}

# check_window_upload WORK EXE HOST_CTL: an EEPROM upload in the window EXE (a Windows path)
# over COM1, its image chosen in Wine's file dialog with the keyboard. The lines must carry the
# image's 16 blocks; and the progress bar must show them on the screen, as on Linux: pictures
# of the bar taken during the upload must show fills that are block values (block j fills
# j*16+15 of 256), rising, at least VARNEL2_BAR_BLOCKS_SEEN different ones, and the bar must be
# empty once the upload is over. Nothing here depends on how fast the machine is.
check_window_upload() {
  local work="$1" exe="$2" host_ctl="$3" dir="$1/window-upload" log="$1/window-upload/lines.log"
  echo "The window's upload over COM1, and its progress bar on the screen"
  rm -rf "$dir"
  mkdir -p "$dir/pictures"
  harness_map_ports "$HARNESS_PTY"
  local settings_dir kept=""
  settings_dir="$(settings_folder_of_prefix)"
  mkdir -p "$settings_dir"
  if [ -f "$settings_dir/init.txt" ]; then
    kept="$dir/init.txt.kept"
    cp "$settings_dir/init.txt" "$kept"
  fi
  window_settings_com1 >"$settings_dir/init.txt"
  local image="$dir/image.bin"
  head -c 256 /dev/urandom >"$image"

  window_start "$dir" window "$exe" "$log"
  if [ -z "$window_xid" ]; then
    harness_fail "the window shows under Xvfb for the upload" "$(tail -5 "$dir/window.err")"
    window_stop
    if [ -n "$kept" ]; then cp "$kept" "$settings_dir/init.txt"; else rm -f "$settings_dir/init.txt"; fi
    return
  fi
  sleep 1
  local origin left top bar_geometry
  origin="$(client_origin "$window_display" "$window_xid")"
  left="${origin% *}"
  top="${origin#* }"
  bar_geometry="${VARNEL2_PROGRESS_BAR[2]}x${VARNEL2_PROGRESS_BAR[3]}+$((left + VARNEL2_PROGRESS_BAR[0]))+$((top + VARNEL2_PROGRESS_BAR[1]))"
  local reference="$dir/bar-before.png"
  import -display "$window_display" -window root -crop "$bar_geometry" "$reference"
  local before
  before="$(harness_level_changes "$log")"

  # The button, then the dialog that it opens (a new window of the program's, as large as a
  # dialog), whose file name field has the focus: the image's name typed over "*.bin", Enter.
  # Keys typed before the dialog takes them are lost, so the name is typed again while the
  # dialog is still open and the upload has not started.
  local windows_before dialog="" attempt=0 i=0
  windows_before="$(xwininfo -display "$window_display" -root -tree |
    awk '/varnel2.exe/ { print $1 }' | paste -sd' ')"
  DISPLAY="$window_display" xdotool mousemove \
    $((left + VARNEL2_UPLOAD_BUTTON[0] + VARNEL2_UPLOAD_BUTTON[2] / 2)) \
    $((top + VARNEL2_UPLOAD_BUTTON[1] + VARNEL2_UPLOAD_BUTTON[3] / 2)) click 1
  while [ -z "$dialog" ] && [ "$i" -lt 300 ]; do
    dialog="$(xwininfo -display "$window_display" -root -tree | awk -v known="$windows_before" '
      BEGIN { n = split(known, k, " "); for (j = 1; j <= n; j++) old[k[j]] = 1 }
      /varnel2.exe/ && !($1 in old) {
        split($(NF - 1), size, "x")
        if (size[1] >= 400) { print $1; exit }
      }')"
    [ -n "$dialog" ] || sleep 0.1
    i=$((i + 1))
  done
  while [ "$attempt" -lt 5 ] && [ "$(harness_level_changes "$log")" = "$before" ]; do
    attempt=$((attempt + 1))
    sleep 1
    if [ -z "$dialog" ] ||
      xwininfo -display "$window_display" -id "$dialog" 2>/dev/null | grep -q IsViewable; then
      DISPLAY="$window_display" xdotool key End shift+Home Delete
      DISPLAY="$window_display" xdotool type --delay 10 "$(harness_windows_path "$image")"
      DISPLAY="$window_display" xdotool key Return
    fi
    for ((i = 0; i < 100; i++)); do
      [ "$(harness_level_changes "$log")" -gt "$before" ] && break
      sleep 0.1
    done
  done
  if [ "$(harness_level_changes "$log")" = "$before" ]; then
    import -display "$window_display" -window root "$dir/no-upload.png" 2>/dev/null || true
    harness_fail "the upload starts once the image is chosen in the file dialog" \
      "dialog window: ${dialog:-none}; the screen is in $dir/no-upload.png"
    window_stop
    if [ -n "$kept" ]; then cp "$kept" "$settings_dir/init.txt"; else rm -f "$settings_dir/init.txt"; fi
    return
  fi
  harness_pass "the upload starts once the image is chosen in the file dialog"

  # Pictures of the bar as fast as they come, until all blocks are on the lines (or three
  # minutes have passed) and a second more, for the last block's pause; then one more once the
  # window is idle again.
  local n=0 deadline=$((SECONDS + 180)) last_pause=""
  while [ "$SECONDS" -lt "$deadline" ] && [ "$n" -lt 3000 ]; do
    if [ -z "$last_pause" ] &&
      [ "$(harness_level_changes "$log")" -ge $((before + VARNEL2_UPLOAD_CHANGES)) ]; then
      last_pause=$(($(date +%s%N) + 1000000000))
    fi
    [ -n "$last_pause" ] && [ "$(date +%s%N)" -gt "$last_pause" ] && break
    n=$((n + 1))
    import -display "$window_display" -window root -crop "$bar_geometry" "$dir/pictures/$n.png" \
      2>/dev/null || rm -f "$dir/pictures/$n.png"
  done
  sleep 2
  local after="$dir/bar-after.png"
  import -display "$window_display" -window root -crop "$bar_geometry" "$after"
  local changes
  changes=$(($(harness_level_changes "$log") - before))
  window_stop
  if [ -n "$kept" ]; then cp "$kept" "$settings_dir/init.txt"; else rm -f "$settings_dir/init.txt"; fi

  harness_expect_equal "the upload puts 16 blocks of $((VARNEL2_UPLOAD_CHANGES / 16)) line changes on COM1" \
    "$VARNEL2_UPLOAD_CHANGES" "$changes"
  harness_expect_equal "decoded, the lines carry the image's 256 bytes to the EEPROM, as on Linux" \
    "$("$host_ctl" upload -q eeprom "$image" --link sim | grep ': EEPROM ')" \
    "$(harness_line_images "$log" | tr ' ' '\n' | tail -n +$((before + 1)) | paste -sd' ' |
      "$host_ctl" decode 2>&1 | grep ': EEPROM ')"

  # Each picture's fill as the block it shows: block j fills (j*16+15)/256 of the bar.
  local fills="$dir/fills.txt" picture
  : >"$fills"
  for ((i = 1; i <= n; i++)); do
    picture="$dir/pictures/$i.png"
    [ -f "$picture" ] && bar_fill "$reference" "$picture" >>"$fills"
  done
  local summary
  summary="$(awk -v width="${VARNEL2_PROGRESS_BAR[2]}" '
    $1 < 0 { odd = odd " (not a fill from the left)"; next }
    $1 == 0 { next }
    {
      value = $1 * 256 / width
      block = int((value - 15) / 16 + 0.5)
      if (block < 0 || block > 15 || value - (block * 16 + 15) > 6 || block * 16 + 15 - value > 6) {
        odd = odd " " $1 "px"; next
      }
      if (block < last) falling = falling " " last "->" block
      if (!(block in seen)) { seen[block] = 1; distinct++; list = list " " block }
      last = block
    }
    END { printf "%d|%s|%s|%s\n", distinct, list, falling, odd }' "$fills")"
  local distinct="${summary%%|*}" rest="${summary#*|}"
  local list="${rest%%|*}" falling odd
  rest="${rest#*|}"
  falling="${rest%%|*}"
  odd="${rest#*|}"
  if [ "$distinct" -ge "$VARNEL2_BAR_BLOCKS_SEEN" ]; then
    harness_pass "the bar on the screen advances through the blocks: $distinct seen (${list# }) in $n pictures"
  else
    harness_fail "the bar on the screen advances through at least $VARNEL2_BAR_BLOCKS_SEEN blocks" \
      "blocks seen in $n pictures:${list:- none} (fills in $fills, pictures in $dir/pictures)"
  fi
  harness_expect_equal "the blocks it shows rise one after another" "" "$falling"
  harness_expect_equal "every fill it shows is a block's" "" "$odd"
  harness_expect_equal "the bar is empty after the upload" 0 "$(bar_fill "$reference" "$after")"
}

# window_scroll_bars SCREENSHOT BARS: what the window's picture shows of each scroll bar in BARS
# ("NAME LEFT TOP WIDTH HEIGHT MIN MAX POSITION", in client pixels, ";" between bars), one line
# each: NAME THUMB_CENTRE EXPECTED_CENTRE THUMBS LEFT_ARROW RIGHT_ARROW GROOVE_PERCENT.
# The window's frame is Wine's: as wide on the left, the right and the bottom. The track is the
# pattern most columns between the arrows show (a style may draw it in two alternating column
# patterns); the thumbs are the runs of other columns there, the arrow buttons the columns from
# each end up to the first track column; the expected thumb centre is where Qt's styles put it
# for the measured sizes; GROOVE_PERCENT is the share of the track's pixels that differ from the
# window's face, the colour most of the window shows.
window_scroll_bars() {
  local screenshot="$1" bars="$2" size width height border top
  size="$(identify -format '%w %h' "$screenshot")" || return 1
  width="${size% *}" height="${size#* }"
  border=$(((width - VARNEL2_CLIENT_SIZE[0]) / 2))
  top=$((height - VARNEL2_CLIENT_SIZE[1] - border))
  convert "$screenshot" -crop "${VARNEL2_CLIENT_SIZE[0]}x${VARNEL2_CLIENT_SIZE[1]}+$border+$top" \
    +repage -depth 8 txt:- |
    awk -v bars="$bars" '
      NR > 1 {
        split($1, at, /[,:]/)
        pixel[at[1] "," at[2]] = $3
        count[$3]++
      }
      END {
        for (c in count) if (count[c] > most) { most = count[c]; face = c }
        n = split(bars, list, ";")
        for (b = 1; b <= n; b++) {
          split(list[b], f, " ")
          name = f[1]; left = f[2]; top = f[3]; w = f[4]; h = f[5]
          low = f[6]; high = f[7]; value = f[8]
          # Each column as its rows, clear of the focus frame of the bar with the focus.
          for (x = 0; x < w; x++) {
            s = ""
            for (y = 3; y <= h - 4; y++) s = s pixel[(left + x) "," (top + y)] " "
            sig[x] = s
          }
          # The track: clear of the arrow buttons, which are about one bar height wide.
          delete seen
          best[0] = best[1] = ""; most_seen[0] = most_seen[1] = 0
          for (x = h + 3; x < w - h - 3; x++) {
            k = (x % 2) SUBSEP sig[x]
            if (++seen[k] > most_seen[x % 2]) { most_seen[x % 2] = seen[k]; best[x % 2] = sig[x] }
          }
          thumbs = 0; start = -1; thumb = 0; inside = 0
          for (x = h + 3; x < w - h - 3; x++) {
            if (sig[x] == best[x % 2]) { inside = 0; continue }
            if (!inside) { thumbs++; inside = 1; if (thumbs == 1) start = x }
            if (thumbs == 1) thumb = x - start + 1
          }
          for (la = 0; la < h + 3 && sig[la] != best[la % 2]; la++) {}
          for (ra = 0; ra < h + 3 && sig[w - 1 - ra] != best[(w - 1 - ra) % 2]; ra++) {}
          differ = total = 0
          for (p = 0; p <= 1; p++) {
            m = split(best[p], cell, " ")
            for (i = 1; i <= m; i++) { total++; if (cell[i] != face) differ++ }
          }
          expected = la + (value - low) * (w - la - ra - thumb) / (high - low) + thumb / 2
          printf "%s %.1f %.1f %d %d %d %d\n", name, start + thumb / 2, expected, thumbs, la, ra,
            total ? int(100 * differ / total) : 0
        }
      }'
}

# check_window_scroll_bars SCREENSHOT LOOK: the three scroll bars in check_window's picture, with
# the values of its settings: each has its arrow buttons and one thumb, centred within 2 pixels
# of where its position puts it. In the classic LOOK (no visual-styles theme) each must also
# show its groove, apart from the window's face. Wine's own theme ("Light") draws the groove in
# the face colour itself, so there only the arrows and the thumb can be checked.
check_window_scroll_bars() {
  local screenshot="$1" look="$2" name centre expected thumbs left right groove lines=0
  local bars="ScrollBar1 16 72 465 17 30 30000 6063;ScrollBar2 128 192 169 17 -20 20 0"
  bars+=";ScrollBar3 128 224 169 17 0 255 127"
  if [ ! -s "$screenshot" ]; then
    harness_fail "$look look: the scroll bars, for want of a picture of the window"
    return
  fi
  while read -r name centre expected thumbs left right groove; do
    lines=$((lines + 1))
    harness_expect_equal "$look look: $name shows one thumb" 1 "$thumbs"
    harness_expect_equal "$look look: $name's thumb is centred where its position puts it" \
      "near $expected" "$(awk -v c="$centre" -v e="$expected" \
        'BEGIN { d = c - e; print (d <= 2 && d >= -2) ? "near " e : "at " c }')"
    harness_expect_equal "$look look: $name's arrow buttons are drawn at both ends" yes \
      "$([ "$left" -ge 8 ] && [ "$right" -ge 8 ] && echo yes || echo "only $left and $right columns")"
    if [ "$look" = classic ]; then
      harness_expect_equal "$look look: $name shows its groove, apart from the window's face" yes \
        "$([ "$groove" -ge 25 ] && echo yes || echo "no: $groove % of it differs")"
    fi
  done < <(window_scroll_bars "$screenshot" "$bars")
  harness_expect_equal "$look look: the picture shows the three scroll bars" 3 "$lines"
}

# check_window_classic_look WORK HOST_CTL: the installed window once more, in Windows' classic
# look (no visual-styles theme), where the styles draw each scroll bar's groove; then the
# prefix's theme again.
check_window_classic_look() {
  local work="$1" host_ctl="$2" screenshot="$1/varnel2-windows-classic.png"
  echo "The installed window in the classic look (no visual-styles theme)"
  rm -f "$screenshot"
  harness_prefix_theme off
  check_window "$work" "$host_ctl" "$screenshot"
  harness_prefix_theme on
  check_window_scroll_bars "$screenshot" classic
}

# check_unit_tests WORK BUILD_DIR: the unit tests of the Windows build under Wine, through the
# build's own ctest (varnel2_windows_unit_tests), in the harness's prefix and with its wine
# environment: the machine's serial devices hidden, a home of its own. Wine now and then leaves
# a test program that has passed without ending (about one in 150 here, under load): a test
# that fails is run once more, and the log shows both runs.
check_unit_tests() {
  local work="$1" build="$2"
  echo "The unit tests under Wine"
  local status=0
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$(dirname "$WINEPREFIX")/home" \
    LD_PRELOAD="$VARNEL2_HARNESS_BIN/modem_lines_shim.so" MODEM_SHIM_HIDE_HOST_PORTS=1 \
    bash -c 'source "$1/scripts/common.sh" && source "$1/scripts/windows-common.sh" &&
      varnel2_windows_unit_tests "$2" --parallel "$(nproc)" --timeout 900 --repeat until-pass:2' \
    unit-tests "$VARNEL2_ROOT" "$build" >"$work/unit-tests.log" 2>&1 || status=$?
  local summary
  summary="$(grep -E 'tests passed|tests failed' "$work/unit-tests.log" | tail -1)"
  if [ "$status" = 0 ] && [ -n "$summary" ]; then
    harness_pass "the unit tests pass under Wine: $summary"
  else
    harness_fail "the unit tests pass under Wine (status $status)" \
      "$(grep -E 'Failed|FAILED|\*\*\*|tests failed|Error' "$work/unit-tests.log" | head -30)"
  fi
  # The window's sizes and text widths are measured only where the platform finds fonts: they
  # must have run here (the prefix's fonts), not been skipped.
  local name
  for name in FrameAndFontsAreTheDesignedOnes EveryControlSitsWhereDesignedWithItsTextAndRange; do
    harness_expect_equal "WindowTest.$name runs and passes under Wine, with the prefix's fonts" \
      "Passed" "$(grep -E "Test +#[0-9]+: WindowTest\.$name " "$work/unit-tests.log" |
        grep -oE 'Passed|Skipped|Failed' | tail -1)"
  done
}

# check_unicode_names WORK CTL_EXE HOST_CTL: names outside the ANSI code page (Greek, Cyrillic,
# CJK) for every kind of file the tool opens, writes or keeps. The pair of the fault:
# Ωmega.bin holds 256 x 0xAA beside Omega.bin with 256 x 0x55, the name a best-fit conversion
# to the code page makes of it.
check_unicode_names() {
  local work="$1" ctl="$2" host_ctl="$3"
  echo "Names outside the code page: images, VCD and pin-image files, folders, user folders"
  local files="$work/Ωmega folder" windows_files stem
  rm -rf "$files"
  mkdir -p "$files"
  windows_files="$(harness_windows_path "$files")"
  head -c 256 /dev/zero | tr '\0' '\125' >"$files/Omega.bin"
  "$host_ctl" frame 6060 >"$files/Omega.txt"
  for stem in Ωmega образ 画像; do
    head -c 256 /dev/zero | tr '\0' '\252' >"$files/$stem.bin"
    run_wine "$work/unicode-upload" "$ctl" upload -q eeprom "$windows_files\\$stem.bin" --link sim
    harness_expect_equal "upload $stem.bin succeeds" 0 "$run_status"
    # 16 blocks of 16 bytes, every one 0xAA.
    harness_expect_equal "upload $stem.bin sends its own bytes (0xAA), not Omega.bin's" \
      "16 blocks: AA" "$(grep -c 'EEPROM .* := ' "$work/unicode-upload.out") blocks: $(
        sed -n 's/.*EEPROM .* := //p' "$work/unicode-upload.out" | tr ' ' '\n' | sort -u |
          paste -sd' ')"

    run_wine "$work/unicode-vcd" "$ctl" frame 6063 --vcd "$windows_files\\$stem.vcd"
    harness_expect_equal "frame --vcd $stem.vcd writes that very file" "0 yes no" \
      "$run_status $([ -s "$files/$stem.vcd" ] && echo yes || echo no) $(
        [ -e "$files/Omega.vcd" ] && echo yes || echo no)"

    "$host_ctl" frame 6063 >"$files/$stem.txt"
    run_wine "$work/unicode-decode" "$ctl" decode "$windows_files\\$stem.txt"
    harness_expect_contains "decode $stem.txt reads that very file (6063, not Omega.txt's 6060)" \
      "frequency: 6063.291 kHz" "$(cat "$work/unicode-decode.out")"
  done
  run_wine "$work/unicode-missing" "$ctl" upload -q eeprom "$windows_files\\Ωthers.bin" --link sim
  harness_expect_equal "a Greek name of no file is refused, though Others.bin could be found" \
    "1 varnel2ctl upload: cannot open \"$windows_files\\Ωthers.bin\": No such file or directory" \
    "$run_status $(grep '^varnel2ctl' "$work/unicode-missing.err")"
  mkdir -p "$files/образ"
  run_wine "$work/unicode-folder" "$ctl" decode "$windows_files\\образ"
  harness_expect_equal "decode of a folder says it is a folder, named as given" \
    "varnel2ctl decode: cannot open \"$windows_files\\образ\": Is a directory" \
    "$(grep '^varnel2ctl' "$work/unicode-folder.err")"

  # A user whose profile folder is outside the code page keeps the last frequency there.
  local profile="$WINEPREFIX/drive_c/users/Дмитрий"
  rm -rf "$profile"
  mkdir -p "$profile/AppData/Local" "$profile/AppData/Roaming"
  d2xx_run "$work" "unicode-state" "" "$VARNEL2_HARNESS_BIN/with_environment.exe" \
    'LOCALAPPDATA=C:\users\Дмитрий\AppData\Local' 'APPDATA=C:\users\Дмитрий\AppData\Roaming' -- \
    "$(harness_windows_path "$ctl")" set 6063 --link um232r
  harness_expect_equal "set under C:\\users\\Дмитрий succeeds and says nothing of the state" \
    "0 " "$run_status $(grep '^varnel2ctl' "$work/unicode-state.err")"
  harness_expect_contains "and keeps the frequency in %LOCALAPPDATA%\\Varnel2 there" \
    "setting_khz=6063" "$(cat "$profile/AppData/Local/Varnel2/last-frequency/um232r" 2>/dev/null)"
}

# check_high_com WORK CTL_EXE HOST_CTL WINDOW_EXE: the pseudo-terminal as COM14, a number
# Windows gives USB serial adapters all the time. The tool reaches it as COM14, COM14: and
# \\.\COM14; the window's COM3 button reaches it through the ports file (COM3=COM14), and
# `ports` says so. Leaves the prefix with COM1 on the pseudo-terminal again.
check_high_com() {
  local work="$1" ctl="$2" host_ctl="$3" window="$4" log="$1/com14-lines.log" name
  echo "A high COM number: the pseudo-terminal as COM14"
  harness_map_ports "$HARNESS_PTY" 14
  local expected
  expected="$(serial_lines_of "$("$host_ctl" frame 6063)")"
  for name in COM14 'COM14:' '\\.\COM14' com14; do
    harness_on_lines "$log" run_wine "$work/com14" "$ctl" set 6063 --link "$name"
    harness_expect_equal "set 6063 --link $name succeeds" 0 "$run_status"
    harness_expect_equal "and puts the frame on COM14's lines" "$expected" \
      "$(harness_line_images "$log" | tr ' ' '\n' | tail -n "$VARNEL2_FRAME_CHANGES" | paste -sd' ')"
  done
  harness_on_lines "$log" run_wine "$work/com257" "$ctl" set 6063 --link COM257
  harness_expect_equal "COM257, which Windows never gives, is refused as a usage error" 2 \
    "$run_status"

  local settings_dir
  settings_dir="$(settings_folder_of_prefix)"
  mkdir -p "$settings_dir"
  printf 'COM3=COM14\r\n' >"$settings_dir/ports.conf"
  run_wine "$work/com14-ports" "$ctl" ports
  harness_expect_contains "ports says the window's COM3 button reaches COM14" \
    "--link COM14; the window's button COM3 (ports file)" "$(cat "$work/com14-ports.out")"
  harness_on_lines "$log" run_wine "$work/com3-mapped" "$ctl" set 6063 --link COM3
  harness_expect_equal "the tool's COM3 follows the ports file to COM14" "$expected" \
    "$(harness_line_images "$log" | tr ' ' '\n' | tail -n "$VARNEL2_FRAME_CHANGES" | paste -sd' ')"

  # The window, with settings that choose COM3: its start-up frame goes to COM14.
  printf '30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n0\r\n127\r\n3\r\n' \
    >"$settings_dir/init.txt"
  local i
  xvfb_start "$work" com14
  : >"$log"
  DISPLAY="$xvfb_display" MODEM_SHIM_DEVICE="$HARNESS_PTY" MODEM_SHIM_LOG="$log" \
    HARNESS_WINE_TIMEOUT=120 harness_wine "$window" >"$work/window-com14.out" 2>&1 &
  local wine_pid=$!
  for ((i = 0; i < 600; i++)); do
    [ "$(harness_level_changes "$log")" -ge "$VARNEL2_FRAME_CHANGES" ] && break
    sleep 0.1
  done
  sleep 1
  harness_expect_equal "the window's COM3 button, mapped to COM14, programs 6060 kHz there at start" \
    "$(serial_lines_of "$("$host_ctl" frame 6060)")" \
    "$(harness_line_images "$log" | tr ' ' '\n' | tail -n "$VARNEL2_FRAME_CHANGES" | paste -sd' ')"
  wineserver --kill
  wait "$wine_pid" 2>/dev/null || true
  xvfb_stop
  rm -f "$settings_dir/ports.conf" "$settings_dir/init.txt"
  harness_map_ports "$HARNESS_PTY"
}

# reopen_pty DIR NAME: a new pseudo-terminal held open; its path in REOPEN_PTY, its holder's pid
# in REOPEN_PTY_PIDS[NAME].
declare -A REOPEN_PTY_PIDS=()
reopen_pty() {
  local file="$1/pty-$2"
  rm -f "$file"
  "$VARNEL2_HARNESS_BIN/pty_hold" "$file" &
  REOPEN_PTY_PIDS[$2]=$!
  harness_wait_for_file "$file" 5 || true
  REOPEN_PTY="$(cat "$file" 2>/dev/null || true)"
  [ -n "$REOPEN_PTY" ] || echo "reopen_pty: no pseudo-terminal" >&2
}

# reopen_pty_gone NAME: the pseudo-terminal goes away, as a USB adapter that is pulled out.
reopen_pty_gone() {
  kill "${REOPEN_PTY_PIDS[$1]}" 2>/dev/null || true
  wait "${REOPEN_PTY_PIDS[$1]}" 2>/dev/null || true
}

# reopen_ask FD COMMAND: the server's answer to one command, in REOPEN_ANSWER.
reopen_ask() {
  REOPEN_ANSWER=""
  printf '%s\n' "$2" >&"$1"
  read -r -t 30 REOPEN_ANSWER <&"$1" || true
  REOPEN_ANSWER="${REOPEN_ANSWER%$'\r'}"
}

# reopen_map_com14 DEVICE: COM14 to DEVICE in Wine's registry while Wine runs, and the link Wine
# makes of it at its next start made now, as a changed port mapping is.
reopen_map_com14() {
  DISPLAY='' harness_wine reg add 'HKLM\Software\Wine\Ports' /v COM14 /d "$1" /f >/dev/null 2>&1
  ln -sfn "$1" "$WINEPREFIX/dosdevices/com14"
}

# check_reopen_same_device WORK CTL_EXE: `serve` on COM14 while its device goes away and comes
# back. COM14 leads to a name of its own that leads to a pseudo-terminal, as a by-id name leads
# to a USB adapter: a new pseudo-terminal under that name is the same device, and the reopen
# drives it; COM14 mapped to another name is another device, and the reopen is refused without
# touching it. Leaves the prefix with COM1 on the pseudo-terminal again.
check_reopen_same_device() {
  local work="$1" ctl="$2" dir="$1/reopen"
  local log="$dir/lines.log" adapter="$dir/adapter" other="$dir/other"
  echo "A reopened COM port is the same device: serve on COM14"
  rm -rf "$dir"
  mkdir -p "$dir"
  reopen_pty "$dir" first
  ln -sfn "$REOPEN_PTY" "$adapter"
  harness_map_ports "$adapter" 14
  : >"$log"
  MODEM_SHIM_DEVICE="$adapter" MODEM_SHIM_LOG="$log" DISPLAY='' HARNESS_WINE_TIMEOUT=300 \
    harness_wine "$ctl" serve --link COM14 --listen 127.0.0.1:0 >"$dir/serve.out" \
    2>"$dir/serve.err" &
  local serve_pid=$! port="" i fd
  for ((i = 0; i < 300; i++)); do
    port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/serve.out")"
    [ -z "$port" ] || break
    sleep 0.1
  done
  if [ -z "$port" ] || ! exec {fd}<>"/dev/tcp/127.0.0.1/$port"; then
    harness_fail "serve --link COM14 listens" "$(cat "$dir/serve.out" "$dir/serve.err")"
    wineserver --kill
    wait "$serve_pid" 2>/dev/null || true
    reopen_pty_gone first
    harness_map_ports "$HARNESS_PTY"
    return
  fi

  reopen_ask "$fd" "F 6063000"
  harness_expect_equal "serve programs COM14's device" "RPRT 0" "$REOPEN_ANSWER"
  reopen_pty_gone first
  reopen_ask "$fd" "F 6062000"
  harness_expect_contains "with the device gone the frame fails" "RPRT -" "$REOPEN_ANSWER"

  # The same name leads to a device again: the same device as far as Windows can tell.
  reopen_pty "$dir" second
  ln -sfn "$REOPEN_PTY" "$adapter"
  : >"$log"
  reopen_ask "$fd" "F 6061000"
  harness_expect_equal "the device back under its name is reopened and programmed" "RPRT 0" \
    "$REOPEN_ANSWER"
  harness_expect_contains "and the reopen is said" 'reopened serial port "\\.\COM14"' \
    "$(cat "$dir/serve.err")"
  harness_expect_equal "and the frame is on its lines" \
    "$VARNEL2_FRAME_CHANGES" "$(($(harness_level_changes "$log") >= VARNEL2_FRAME_CHANGES ? VARNEL2_FRAME_CHANGES : 0))"

  # COM14 now leads to another device. The modelled lines are that device's, so that a
  # reopen that drove it would show.
  reopen_pty_gone second
  reopen_ask "$fd" "F 6060000"
  reopen_pty "$dir" third
  ln -sfn "$REOPEN_PTY" "$other"
  ln -sfn "$REOPEN_PTY" "$adapter"
  reopen_map_com14 "$other"
  : >"$log"
  reopen_ask "$fd" "F 6059000"
  harness_expect_contains "COM14 mapped to another device is not reopened" "RPRT -" \
    "$REOPEN_ANSWER"
  harness_expect_contains "and the message names both devices" \
    "not reopening serial port \"\\\\.\\COM14\": it now leads to another device (Wine's $other at \\Device\\Serial13) than the one first opened (Wine's $adapter at \\Device\\Serial13)" \
    "$(cat "$dir/serve.err")"
  harness_expect_equal "and that device's lines are left alone" 0 "$(harness_level_changes "$log")"

  # Mapped back, the port leads to the first device's name again, and is used again.
  reopen_map_com14 "$adapter"
  reopen_ask "$fd" "F 6058000"
  harness_expect_equal "mapped back to the first device, COM14 is reopened" "RPRT 0" \
    "$REOPEN_ANSWER"
  harness_expect_equal "and programmed" "$VARNEL2_FRAME_CHANGES" \
    "$(($(harness_level_changes "$log") >= VARNEL2_FRAME_CHANGES ? VARNEL2_FRAME_CHANGES : 0))"

  exec {fd}>&-
  wineserver --kill
  wait "$serve_pid" 2>/dev/null || true
  reopen_pty_gone third
  harness_map_ports "$HARNESS_PTY"
}
