# The ExtIO DLL under Wine, 32-bit and 64-bit, driven by a host program of our own
# (extio_host.c) that does what an ExtIO host does. Sourced by scripts/windows-check after
# harness.sh and checks.sh, not run. The expected frames come from the Linux varnel2ctl.

# The names a host looks up; the first eight are the ones it cannot do without.
VARNEL2_EXTIO_EXPORTS="InitHW OpenHW StartHW StopHW CloseHW SetHWLO GetStatus SetCallback
GetHWLO VersionInfo ExtIoGetSetting ExtIoSetSetting ShowGUI HideGUI SetHWLO64 GetHWLO64"

# extio_harness_build OUT: the host program and the stand-in ftd2xx.dll for both widths, in
# OUT/extio32 and OUT/extio64.
extio_harness_build() {
  local out="$1" width triple
  local flags=(-Wall -Wextra -Werror -O2)
  for width in 32 64; do
    triple="$(varnel2_windows_extio_triple "$width")"
    mkdir -p "$out/extio$width"
    "$triple-w64-mingw32-gcc-posix" "${flags[@]}" -static-libgcc -o "$out/extio$width/extio_host.exe" \
      "$VARNEL2_HARNESS_SOURCE/extio_host.c"
    # Plain names, as the vendor's DLL has them (a 32-bit stdcall export is decorated).
    "$triple-w64-mingw32-gcc-posix" "${flags[@]}" -shared -static-libgcc -Wl,--kill-at \
      -o "$out/extio$width/ftd2xx.dll" "$VARNEL2_HARNESS_SOURCE/ftd2xx_standin.c"
  done
}

# The prefix's system folder for programs of the width: where FTD2XX.DLL is looked for.
extio_system_folder() {
  if [ "$1" = 32 ]; then
    printf '%s\n' "$WINEPREFIX/drive_c/windows/syswow64"
  else
    printf '%s\n' "$WINEPREFIX/drive_c/windows/system32"
  fi
}

extio_local_folder() {
  printf '%s\n' "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Varnel2"
}

# extio_run WORK NAME WIDTH BUILD STEP...: the host program of that width with that width's
# DLL; its output in WORK/NAME.out and .err, the DLL's log in WORK/NAME.log.
extio_run() {
  local work="$1" name="$2" width="$3" build="$4"
  shift 4
  local dll
  dll="$(varnel2_windows_extio_dll "$build" "$width")"
  rm -f "$(extio_local_folder)/extio.log"
  run_wine "$work/$name" "$VARNEL2_HARNESS_BIN/extio$width/extio_host.exe" \
    "$(harness_windows_path "$dll")" "$@"
  cp "$(extio_local_folder)/extio.log" "$work/$name.log" 2>/dev/null || : >"$work/$name.log"
  sed -i 's/\r$//' "$work/$name.log"
}

# extio_frames HOST_CTL LINK SETTING...: the frames varnel2ctl set sends for the settings, one
# after the other, as pin images.
extio_frames() {
  local host_ctl="$1" link="$2" setting
  shift 2
  for setting in "$@"; do "$host_ctl" frame "$setting" --link "$link"; done | paste -sd' '
}

# check_extio_exports BUILD: every entry point under its plain name, in both DLLs, and nothing
# of Qt or of the compiler's runtime needed beside them.
check_extio_exports() {
  local build="$1" width dll exports name missing
  echo "The ExtIO DLL's exports (objdump)"
  for width in 32 64; do
    dll="$(varnel2_windows_extio_dll "$build" "$width")"
    exports="$(objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      awk '/\[/ && NR > 1 { print $NF }')"
    missing=""
    for name in $VARNEL2_EXTIO_EXPORTS; do
      grep -qx "$name" <<<"$exports" || missing+="$name "
    done
    harness_expect_equal "$width-bit: every entry point is exported under its plain name" "" \
      "$missing"
    harness_expect_equal "$width-bit: no name is decorated (stdcall's @N, a leading _)" "" \
      "$(grep -E '@|^_' <<<"$exports")"
    harness_expect_equal "$width-bit: it needs only the system's DLLs (no Qt, no mingw runtime)" "" \
      "$(objdump -p "$dll" | awk '/DLL Name:/ { print $3 }' |
        grep -viE '^(kernel32|user32|gdi32|shell32|ws2_32|winmm|msvcrt|advapi32|setupapi)\.dll$')"
  done
  harness_expect_contains "the 32-bit DLL is a 32-bit one" "pei-i386" \
    "$(objdump -f "$(varnel2_windows_extio_dll "$build" 32)")"
  harness_expect_contains "the 64-bit DLL is a 64-bit one" "pei-x86-64" \
    "$(objdump -f "$(varnel2_windows_extio_dll "$build" 64)")"
}

# The host's steps of the serial check: the start, both ends of the range, a frequency the
# module cannot give exactly (status 101, then the host asks for what GetHWLO says), and two
# requests beyond the range. The settings varnel2ctl set gets for the same frames.
VARNEL2_EXTIO_STEPS=(start:7050000 wait:1500 lo:20000 wait:1500 lo:30000000 wait:1500
  lo:8063000 wait101:5000 get lo:8062500 wait:1500 get lo:19999 lo:30000001 stop)
VARNEL2_EXTIO_FRAMES=(7050 20 30000 8063)

# extio_expect_host_calls WIDTH OUT: what every run of the steps above must show.
extio_expect_host_calls() {
  local width="$1" out
  out="$(cat "$2")"
  harness_expect_contains "$width-bit: the host finds every entry point" "found every entry point" "$out"
  harness_expect_contains "$width-bit: InitHW gives type 4 and a short name" \
    "InitHW 1 name=Varnel-2 model=Varnel-2 type=4 name-length=8" "$out"
  harness_expect_contains "$width-bit: StartHW takes no samples from the DLL" "StartHW 7050000 -> 0" "$out"
  harness_expect_equal "$width-bit: both ends of the range are taken" \
    "SetHWLO 20000 -> 0"$'\n'"SetHWLO 30000000 -> 0" \
    "$(grep -E '^SetHWLO (20000|30000000) ' <<<"$out" | sed 's/ (.*//')"
  harness_expect_contains "$width-bit: below the range, -lowest" "SetHWLO 19999 -> -20000" "$out"
  harness_expect_contains "$width-bit: above it, +highest" "SetHWLO 30000001 -> 30000000" "$out"
  harness_expect_contains "$width-bit: 8063000 Hz ends with status 101" "status 101 came" "$out"
  harness_expect_equal "$width-bit: and GetHWLO is the LO the module gives, before and after asking for it" \
    "GetHWLO 8062500 GetHWLO64 8062500 GetStatus 0
GetHWLO 8062500 GetHWLO64 8062500 GetStatus 0" "$(grep '^GetHWLO' <<<"$out")"
  harness_expect_equal "$width-bit: the cdecl callback got status 101 once, count -1, no data" \
    "callback -1 101 0 null" "$(grep '^callback' <<<"$out")"
  local slowest
  slowest="$(awk '/^(SetHWLO|StartHW) / { gsub(/[()]/, "", $5); if ($5 > m) m = $5 } END { print m + 0 }' <<<"$out")"
  # A call that waited for a frame would take its 10 ms pause at least; under Wine on a loaded
  # machine one wake-up of the worker can take a few ms.
  if awk -v m="$slowest" 'BEGIN { exit !(m < 10) }'; then
    harness_pass "$width-bit: no SetHWLO waited for a frame (the slowest took $slowest ms)"
  else
    harness_fail "$width-bit: no SetHWLO waited for a frame" "the slowest took $slowest ms"
  fi
  # Link, trim, offset, owner port, reference; then ExtIoGetSetting says there are no more.
  harness_expect_equal "$width-bit: the settings loop gives the five settings in order" \
    "0 1 2 3 4" "$(awk '/^setting / { printf "%s%s", (n++ ? " " : ""), $2 }' <<<"$out")"
}

# check_extio_serial WORK BUILD HOST_CTL: the frames on COM1's lines, for each width; the 32-bit
# DLL takes COM1 from the window's init.txt (no link stored), the 64-bit one from the host's
# stored setting over an init.txt that names another link.
check_extio_serial() {
  local work="$1" build="$2" host_ctl="$3" width log expected settings_dir
  settings_dir="$(settings_folder_of_prefix)"
  mkdir -p "$settings_dir"
  local frames_expected first rest
  frames_expected="$(extio_frames "$host_ctl" um232r "${VARNEL2_EXTIO_FRAMES[@]}")"
  # On the port, the first frame begins from the lines the open left low (serial_lines_of).
  first="$("$host_ctl" frame "${VARNEL2_EXTIO_FRAMES[0]}")"
  rest="${frames_expected:${#first}}"
  expected="$(serial_lines_of "$first")$rest"
  local frame_changes=$((VARNEL2_FRAME_CHANGES * ${#VARNEL2_EXTIO_FRAMES[@]}))
  for width in 32 64; do
    echo "The ExtIO DLL, $width-bit, over COM1"
    log="$work/extio$width-com1-lines.log"
    local setting=()
    if [ "$width" = 32 ]; then
      printf '30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n0\r\n127\r\n1\r\n' \
        >"$settings_dir/init.txt"
    else
      printf '30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n0\r\n127\r\n11\r\n' \
        >"$settings_dir/init.txt"
      setting=(setting:0=COM1)
    fi
    harness_on_lines "$log" extio_run "$work" "extio$width-com1" "$width" "$build" "${setting[@]}" \
      setting:3=0 "${VARNEL2_EXTIO_STEPS[@]}"
    harness_expect_equal "$width-bit over COM1: the host program ends well" 0 "$run_status"
    [ "$run_status" = 0 ] || tail -5 "$work/extio$width-com1.err" >&2
    extio_expect_host_calls "$width" "$work/extio$width-com1.out"
    local changes images
    changes="$(harness_level_changes "$log")"
    images="$(harness_line_images "$log" | tr ' ' '\n' | tail -n "$frame_changes" | paste -sd' ')"
    if [ "$((changes - frame_changes))" -ge 0 ] &&
      [ "$((changes - frame_changes))" -le "$VARNEL2_MOST_OPEN_CHANGES" ]; then
      harness_pass "$width-bit over COM1: four frames on the lines ($changes level changes)"
    else
      harness_fail "$width-bit over COM1: four frames on the lines" \
        "$changes level changes for $frame_changes"
    fi
    harness_expect_equal "$width-bit over COM1: exactly the frames of varnel2ctl set ${VARNEL2_EXTIO_FRAMES[*]}" \
      "$expected" "$images"
    harness_expect_equal "$width-bit over COM1: decoded, the module gives 8062.5 kHz" \
      "frequency: 8062.500 kHz" "$("$host_ctl" decode <<<"$images" 2>&1 | tail -1)"
    harness_expect_contains "$width-bit over COM1: the log says the route" "tuning through the link COM1" \
      "$(cat "$work/extio$width-com1.log")"
  done
  rm -f "$settings_dir/init.txt"

  echo "The ExtIO DLL over COM1: a burst of 100 SetHWLO in a second, frames on the lines meanwhile"
  log="$work/extio32-burst-lines.log"
  harness_on_lines "$log" extio_run "$work" "extio32-burst" 32 "$build" setting:0=COM1 \
    setting:3=0 start:7050000 burst:7051000:1000:100:10 wait:3000 get stop
  local out longest duration decoded
  out="$(cat "$work/extio32-burst.out")"
  longest="$(sed -n 's/^burst .*longest \([0-9.]*\) ms$/\1/p' <<<"$out")"
  duration="$(sed -n 's/^burst .* in \([0-9]*\) ms:.*/\1/p' <<<"$out")"
  if [ -n "$longest" ] && awk -v m="$longest" 'BEGIN { exit !(m < 10) }'; then
    harness_pass "the burst's slowest SetHWLO took $longest ms (a frame takes 10 ms and more)"
  else
    harness_fail "no SetHWLO of the burst waits for a frame" "$out"
  fi
  # The changes at the open come first; every frame has the same length.
  local open_changes=$(($(harness_level_changes "$log") % VARNEL2_FRAME_CHANGES))
  decoded="$("$host_ctl" decode <<<"$(harness_line_images "$log" | tr ' ' '\n' |
    tail -n +"$((open_changes + 1))" | paste -sd' ')" 2>&1 || true)"
  harness_expect_equal "the burst ends on its last request" "frequency: 7150.000 kHz" \
    "$(tail -1 <<<"$decoded")"
  # A frame lasts 10 ms at least (its pause): the link carries no more than that allows.
  local sent carried
  sent="$(($(harness_level_changes "$log") / VARNEL2_FRAME_CHANGES))"
  carried=$((${duration:-0} / 10 + 1))
  if [ "$sent" -ge 2 ] && [ "$sent" -le "$carried" ] && [ "$sent" -lt 101 ]; then
    harness_pass "the burst of ${duration} ms sent $sent frames for 101 requests (at most $carried fit)"
  else
    harness_fail "the burst sends no more frames than the link carries" \
      "$sent frames in ${duration:-?} ms"
  fi
  harness_expect_contains "and GetHWLO says the last" "GetHWLO 7150000" "$out"
}

# check_extio_d2xx WORK BUILD HOST_CTL: the frames through the stand-in FTD2XX.DLL of each width.
check_extio_d2xx() {
  local work="$1" build="$2" host_ctl="$3" width link record
  for width in 32 64; do
    for link in um232r usb-ftdi; do
      echo "The ExtIO DLL, $width-bit, over $link through the stand-in ftd2xx.dll"
      record="$work/extio$width-$link.d2xx"
      : >"$record"
      cp "$VARNEL2_HARNESS_BIN/extio$width/ftd2xx.dll" "$(extio_system_folder "$width")/ftd2xx.dll"
      FTD2XX_STANDIN_LOG="$(harness_windows_path "$record")" extio_run "$work" \
        "extio$width-$link" "$width" "$build" "setting:0=$link" setting:3=0 \
        "${VARNEL2_EXTIO_STEPS[@]}"
      rm -f "$(extio_system_folder "$width")/ftd2xx.dll"
      harness_expect_equal "$width-bit over $link: the host program ends well" 0 "$run_status"
      extio_expect_host_calls "$width" "$work/extio$width-$link.out"
      # Each frame as varnel2ctl set writes it; after the first, the first image goes on from
      # the pins the frame before left (set starts from all pins high, as the window does at
      # its start, and every later frame of the window's goes on likewise).
      local expected="" setting frame previous_end=""
      for setting in "${VARNEL2_EXTIO_FRAMES[@]}"; do
        frame="$("$host_ctl" frame "$setting" --link "$link")"
        if [ -n "$previous_end" ]; then
          # The frame's first change is the clock's: the data bit is still the one left.
          frame="$(printf '%02X' $(((0x${frame:0:2} & ~0x10 & 0xFF) | (0x$previous_end & 0x10))))${frame:2}"
        fi
        previous_end="${frame: -2}"
        expected+="FT_Open 0
FT_SetBitMode open 0x15 1
FT_SetBaudRate open 38400
FT_Write open 317 $frame
FT_Close open
"
      done
      harness_expect_equal "$width-bit over $link: each frame opened, written as varnel2ctl set writes it, closed" \
        "${expected%$'\n'}" "$(cat "$record")"
    done
  done

  echo "The ExtIO DLL with no adapter: the failure in the host's status and the user's log"
  cp "$VARNEL2_HARNESS_BIN/extio32/ftd2xx.dll" "$(extio_system_folder 32)/ftd2xx.dll"
  FTD2XX_STANDIN_FAIL=FT_Open=2 extio_run "$work" "extio32-absent" 32 "$build" \
    setting:0=um232r setting:3=0 start:7050000 wait:1500 get stop
  rm -f "$(extio_system_folder 32)/ftd2xx.dll"
  harness_expect_contains "GetStatus says the frame failed" "GetStatus 1" "$(cat "$work/extio32-absent.out")"
  harness_expect_contains "the log in %LOCALAPPDATA%\\Varnel2 names the failing call" \
    "failed: FT_Open - Device not found" "$(cat "$work/extio32-absent.log")"
}

# check_extio_sim WORK BUILD HOST_CTL: the virtual module as the link, without any hardware.
check_extio_sim() {
  local work="$1" build="$2" width
  for width in 32 64; do
    echo "The ExtIO DLL, $width-bit, on the virtual module"
    extio_run "$work" "extio$width-sim" "$width" "$build" setting:0=sim setting:3=0 \
      "${VARNEL2_EXTIO_STEPS[@]}"
    extio_expect_host_calls "$width" "$work/extio$width-sim.out"
    harness_expect_contains "$width-bit on sim: the log shows what the module received" \
      "virtual module: frequency: 8062.500 kHz" "$(cat "$work/extio$width-sim.log")"
  done
}

# check_extio_owner WORK BUILD HOST_CTL: where a program already owns the module (here the Linux
# varnel2ctl serve on the virtual module, on the loopback address Wine shares), the DLL tunes
# through it and opens no link of its own (its link setting names COM1, whose lines must stay
# still).
check_extio_owner() {
  local work="$1" build="$2" host_ctl="$3" width port serve_pid
  for width in 32 64; do
    echo "The ExtIO DLL, $width-bit, through the owner of the module (varnel2ctl serve)"
    # Any free port; the server says which.
    "$host_ctl" serve --link sim --listen 127.0.0.1:0 >"$work/extio$width-owner.serve" 2>&1 &
    serve_pid=$!
    local i
    port=""
    for ((i = 0; i < 100; i++)); do
      port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/extio$width-owner.serve")"
      [ -n "$port" ] && break
      sleep 0.1
    done
    harness_on_lines "$work/extio$width-owner-lines.log" extio_run "$work" "extio$width-owner" \
      "$width" "$build" setting:0=COM1 "setting:3=$port" "${VARNEL2_EXTIO_STEPS[@]}"
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    extio_expect_host_calls "$width" "$work/extio$width-owner.out"
    harness_expect_contains "$width-bit through the owner: the log names it" \
      "tuning through the owner on 127.0.0.1:$port" "$(cat "$work/extio$width-owner.log")"
    harness_expect_equal "$width-bit through the owner: COM1 is left alone" 0 \
      "$(harness_level_changes "$work/extio$width-owner-lines.log")"
    harness_expect_contains "$width-bit through the owner: the module it owns got 8062.5 kHz" \
      "frequency: 8062.500 kHz" "$(cat "$work/extio$width-owner.serve")"
  done
}

# check_extio_install WORK PACKAGE_DIR: the installer in a fresh prefix where HDSDR is (a host
# program of ours under HDSDR's name and uninstall entry, of each width in turn): it installs
# both DLLs, copies the one of HDSDR's width beside it when told to (/EXTIO=yes), HDSDR's copy
# loads and tunes, and the uninstaller removes the copy.
check_extio_install() {
  local work="$1" package_dir="$2" installer width
  installer="$(ls "$package_dir"/varnel2-setup-*.exe)"
  harness_prefix "$work/prefix-extio-install"
  harness_map_ports
  local program_dir="$WINEPREFIX/drive_c/Program Files/Varnel-2"
  for width in 32 64; do
    echo "The installer beside a $width-bit HDSDR"
    local folder="Program Files (x86)" windows_folder='C:\Program Files (x86)\HDSDR'
    if [ "$width" = 64 ]; then folder="Program Files" windows_folder='C:\Program Files\HDSDR'; fi
    mkdir -p "$WINEPREFIX/drive_c/$folder/HDSDR"
    cp "$VARNEL2_HARNESS_BIN/extio$width/extio_host.exe" "$WINEPREFIX/drive_c/$folder/HDSDR/HDSDR.exe"
    run_wine "$work/extio-hdsdr-key" reg add \
      'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HDSDR_is1' /v InstallLocation \
      /d "$windows_folder\\" /f /reg:32
    run_wine "$work/extio-install-$width" "$installer" /S /EXTIO=yes
    wineserver --wait
    harness_expect_equal "$width-bit HDSDR: the installer runs" 0 "$run_status"
    local other=64
    [ "$width" = 64 ] && other=32
    harness_expect_equal "$width-bit HDSDR: both DLLs are installed" "yes yes" \
      "$([ -f "$program_dir/ExtIO/32-bit/ExtIO_Varnel2.dll" ] && echo yes) $(
        [ -f "$program_dir/ExtIO/64-bit/ExtIO_Varnel2.dll" ] && echo yes)"
    harness_expect_equal "$width-bit HDSDR: the $width-bit one is copied beside it" same \
      "$(cmp -s "$program_dir/ExtIO/$width-bit/ExtIO_Varnel2.dll" \
        "$WINEPREFIX/drive_c/$folder/HDSDR/ExtIO_Varnel2.dll" && echo same)"
    run_wine "$work/extio-hdsdr-$width" "$windows_folder\\HDSDR.exe" \
      "$windows_folder\\ExtIO_Varnel2.dll" setting:0=sim setting:3=0 start:7050000 \
      lo:8063000 wait101:5000 get stop
    harness_expect_contains "$width-bit HDSDR: its copy loads and tunes the virtual module" \
      "GetHWLO 8062500" "$(cat "$work/extio-hdsdr-$width.out")"
    run_wine "$work/extio-uninstall-$width" 'C:\Program Files\Varnel-2\uninstall.exe' /S
    wineserver --wait
    harness_expect_equal "$width-bit HDSDR: the uninstaller removes the copy, HDSDR stays" \
      "HDSDR.exe" "$(ls "$WINEPREFIX/drive_c/$folder/HDSDR")"
    rm -rf "$WINEPREFIX/drive_c/$folder/HDSDR"
    run_wine "$work/extio-hdsdr-key-gone" reg delete \
      'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HDSDR_is1' /f /reg:32
  done
  echo "The installer where no HDSDR is"
  run_wine "$work/extio-install-none" "$installer" /S /EXTIO=yes
  wineserver --wait
  harness_expect_equal "without HDSDR the installer copies the DLL nowhere" "" \
    "$(find "$WINEPREFIX/drive_c" -name ExtIO_Varnel2.dll -not -path "$program_dir/*")"
}

# check_extio_panel WORK BUILD: the settings panel (ShowGUI) under Xvfb, used as a user would:
# a link typed in and applied reaches the settings the host keeps; a wrong one is refused in the
# panel and changes nothing.
check_extio_panel() {
  local work="$1" build="$2" display_file="$1/extio-xvfb-display" xvfb_pid
  echo "The ExtIO DLL's settings panel (ShowGUI) under Xvfb"
  # Wine's desktop process, started by the checks before without a display, would keep every
  # window off the screen: Wine starts again with the display.
  harness_stop_wine
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$work/extio-xvfb.log" &
  xvfb_pid=$!
  harness_wait_for_file "$display_file" 10 || true
  local display=":$(cat "$display_file")" width
  for width in 32 64; do
    DISPLAY="$display" HARNESS_WINE_TIMEOUT=120 harness_wine \
      "$VARNEL2_HARNESS_BIN/extio$width/extio_host.exe" \
      "$(harness_windows_path "$(varnel2_windows_extio_dll "$build" "$width")")" setting:0=COM1 \
      setting:3=0 panel:COM14 panel:COM0 >"$work/extio$width-panel.out" 2>"$work/extio$width-panel.err"
    sed -i 's/\r$//' "$work/extio$width-panel.out"
    local out
    out="$(cat "$work/extio$width-panel.out")"
    harness_expect_equal "$width-bit: ShowGUI shows the panel, HideGUI hides it" \
      "ShowGUI: panel shown
HideGUI: panel hidden
ShowGUI: panel shown
HideGUI: panel hidden" "$(grep -E '^(ShowGUI|HideGUI):' <<<"$out")"
    harness_expect_equal "$width-bit: a link applied in the panel is what the host keeps" \
      "panel says: Applied." "$(grep '^panel says' <<<"$out" | head -1)"
    harness_expect_contains "$width-bit: a wrong one is refused in the panel" \
      'panel says: unknown link "COM0"' "$(grep '^panel says' <<<"$out" | tail -1)"
    harness_expect_contains "$width-bit: and the settings keep the one applied" "setting 0 COM14 " \
      "$out"

    # Unloaded without CloseHW while its panel exists: the panel still answers.
    DISPLAY="$display" HARNESS_WINE_TIMEOUT=120 harness_wine \
      "$VARNEL2_HARNESS_BIN/extio$width/extio_host.exe" \
      "$(harness_windows_path "$(varnel2_windows_extio_dll "$build" "$width")")" setting:0=sim \
      setting:3=0 start:7050000 panel:sim unload wait:2500 loaded poke \
      >"$work/extio$width-panel-unload.out" 2>"$work/extio$width-panel-unload.err" ||
      echo "exit status $?" >>"$work/extio$width-panel-unload.out"
    sed -i 's/\r$//' "$work/extio$width-panel-unload.out"
    out="$(cat "$work/extio$width-panel-unload.out")"
    harness_expect_equal "$width-bit: unloaded without CloseHW, the panel keeps the DLL loaded and answers" \
      "the DLL is loaded
poke: the panel says: Applied." "$(grep -E '^(the DLL is|poke:)' <<<"$out")"
    harness_expect_equal "$width-bit: and the host ends well" "" "$(grep '^exit status' <<<"$out")"
  done
  harness_stop_wine
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}

# check_extio_unload WORK BUILD HOST_CTL: a host that unloads the DLL (FreeLibrary) without
# CloseHW, with a frame on COM1's lines at that moment, then loads it again and tunes. The
# worker holds the DLL until its frame is done and it has gone quiet, and then lets go, so the
# DLL really goes; the host neither crashes nor waits, and the frames after the new load are
# right.
check_extio_unload() {
  local work="$1" build="$2" host_ctl="$3" width name out last
  last="$(serial_lines_of "$("$host_ctl" frame 6063)")"
  for width in 32 64; do
    echo "The ExtIO DLL, $width-bit: unloaded without CloseHW, then loaded again"
    name="extio$width-unload"
    harness_on_lines "$work/$name-lines.log" extio_run "$work" "$name" "$width" "$build" \
      setting:0=COM1 setting:3=0 start:7050000 lo:8063000 unload loaded wait:4000 loaded \
      reload start:6063000 wait:1500 get stop
    out="$(cat "$work/$name.out")"
    harness_expect_equal "$width-bit: the host ends well, nothing crashed" 0 "$run_status"
    [ "$run_status" = 0 ] || tail -5 "$work/$name.err" >&2
    harness_expect_contains "$width-bit: FreeLibrary without CloseHW returns" \
      "FreeLibrary without CloseHW done" "$out"
    harness_expect_equal "$width-bit: the worker holds the DLL while its frame is on the bus, then lets go" \
      "the DLL is loaded
the DLL is unloaded" "$(grep '^the DLL is' <<<"$out")"
    harness_expect_contains "$width-bit: the frame of the unloaded DLL went out whole (the log)" \
      "the module gives 8062500 Hz" "$(cat "$work/$name.log")"
    harness_expect_contains "$width-bit: loaded again, it tunes" \
      "GetHWLO 6063291 GetHWLO64 6063291 GetStatus 0" "$out"
    harness_expect_equal "$width-bit: and the new load's frame is exact on COM1 (its port opened again)" \
      "$last" "$(harness_line_images "$work/$name-lines.log" | tr ' ' '\n' |
        tail -n "$VARNEL2_FRAME_CHANGES" | paste -sd' ')"

    echo "The ExtIO DLL, $width-bit: unloaded without CloseHW and loaded again at once"
    name="extio$width-reload"
    extio_run "$work" "$name" "$width" "$build" setting:0=sim setting:3=0 start:7050000 \
      lo:8063000 unload reload start:6063000 wait:1500 get stop
    harness_expect_equal "$width-bit: the host ends well" 0 "$run_status"
    harness_expect_contains "$width-bit: the DLL still held by its worker tunes on" \
      "GetHWLO 6063291 GetHWLO64 6063291 GetStatus 0" "$(cat "$work/$name.out")"
  done
}

# check_extio_user_folders WORK BUILD HOST_CTL: users whose folders are outside the ANSI code
# page (Cyrillic, CJK): the DLL reads the window's init.txt and the ports file from
# %APPDATA%\Varnel2 there (init.txt chooses COM3, the ports file maps COM3 to COM1), writes its
# log and the link's record into %LOCALAPPDATA%\Varnel2 there, and the frames on COM1 are
# those of the serial check. A damaged reference file there is named as it is named.
check_extio_user_folders() {
  local work="$1" build="$2" host_ctl="$3" width user profile roaming local_folder name
  local frames_expected first expected
  frames_expected="$(extio_frames "$host_ctl" um232r "${VARNEL2_EXTIO_FRAMES[@]}")"
  first="$("$host_ctl" frame "${VARNEL2_EXTIO_FRAMES[0]}")"
  expected="$(serial_lines_of "$first")${frames_expected:${#first}}"
  for user in Дмитрий 李明; do
    profile="$WINEPREFIX/drive_c/users/$user"
    roaming="C:\\users\\$user\\AppData\\Roaming"
    local_folder="C:\\users\\$user\\AppData\\Local"
    for width in 32 64; do
      echo "The ExtIO DLL, $width-bit, for the user $user"
      rm -rf "$profile"
      mkdir -p "$profile/AppData/Roaming/Varnel2" "$profile/AppData/Local"
      printf '30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n0\r\n127\r\n3\r\n' \
        >"$profile/AppData/Roaming/Varnel2/init.txt"
      printf 'COM3=COM1\r\n' >"$profile/AppData/Roaming/Varnel2/ports.conf"
      name="extio$width-user"
      run_status=0
      harness_on_lines "$work/$name-lines.log" run_wine "$work/$name" \
        "$VARNEL2_HARNESS_BIN/with_environment.exe" "APPDATA=$roaming" \
        "LOCALAPPDATA=$local_folder" -- \
        "$(harness_windows_path "$VARNEL2_HARNESS_BIN/extio$width/extio_host.exe")" \
        "$(harness_windows_path "$(varnel2_windows_extio_dll "$build" "$width")")" \
        setting:3=0 "${VARNEL2_EXTIO_STEPS[@]}"
      harness_expect_equal "$width-bit, $user: the host program ends well" 0 "$run_status"
      extio_expect_host_calls "$width" "$work/$name.out"
      local log="$profile/AppData/Local/Varnel2/extio.log"
      harness_expect_contains "$width-bit, $user: the log is in %LOCALAPPDATA%\\Varnel2 there, with the link of init.txt" \
        "tuning through the link COM3" "$(cat "$log" 2>/dev/null)"
      harness_expect_equal "$width-bit, $user: COM3 of the ports file there reaches COM1: the frames exact" \
        "$expected" "$(harness_line_images "$work/$name-lines.log" | tr ' ' '\n' |
          tail -n "$((VARNEL2_FRAME_CHANGES * ${#VARNEL2_EXTIO_FRAMES[@]}))" | paste -sd' ')"
      # Named as varnel2ctl names it, the C written as %43 (COM3 would be the device).
      harness_expect_contains "$width-bit, $user: COM3's record is kept there" "aim_hz=8062500" \
        "$(cat "$profile/AppData/Local/Varnel2/last-frequency/%43OM3" 2>/dev/null)"
    done

    # A reference file the DLL cannot use stops its tuning, named with the user's folder.
    printf 'reference_hz=nonsense\r\n' >"$profile/AppData/Roaming/Varnel2/reference.conf"
    name="extio32-user-reference"
    run_wine "$work/$name" "$VARNEL2_HARNESS_BIN/with_environment.exe" "APPDATA=$roaming" \
      "LOCALAPPDATA=$local_folder" -- \
      "$(harness_windows_path "$VARNEL2_HARNESS_BIN/extio32/extio_host.exe")" \
      "$(harness_windows_path "$(varnel2_windows_extio_dll "$build" 32)")" setting:0=sim \
      setting:3=0 start:7050000 wait:1500 get stop
    harness_expect_contains "$user: a damaged reference file there fails the tuning" "GetStatus 1" \
      "$(cat "$work/$name.out")"
    harness_expect_contains "$user: and the log names it as it is named" \
      "the reference file \"$roaming\\Varnel2\\reference.conf\" is not used" \
      "$(cat "$profile/AppData/Local/Varnel2/extio.log" 2>/dev/null)"
    rm -rf "$profile"
  done
}

# check_extio_d2xx_serial WORK BUILD CTL_EXE: with two adapters plugged in (the stand-in lists
# A1 and B2), the DLL chooses the one varnel2ctl chooses for the same settings: by the link's
# serial number, by the ports file's ftdi-serial, and not at all while the ports file may have
# named another one.
check_extio_d2xx_serial() {
  local work="$1" build="$2" ctl="$3" width settings_dir record
  settings_dir="$(settings_folder_of_prefix)"
  mkdir -p "$settings_dir"
  # extio_d2xx_serial_run NAME WIDTH LINK: the DLL over LINK; the stand-in's record in
  # WORK/NAME.d2xx.
  extio_d2xx_serial_run() {
    record="$work/$1.d2xx"
    : >"$record"
    cp "$VARNEL2_HARNESS_BIN/extio$2/ftd2xx.dll" "$(extio_system_folder "$2")/ftd2xx.dll"
    FTD2XX_STANDIN_LOG="$(harness_windows_path "$record")" extio_run "$work" "$1" "$2" \
      "$build" "setting:0=$3" setting:3=0 start:7050000 wait:1500 get stop
    rm -f "$(extio_system_folder "$2")/ftd2xx.dll"
  }
  for width in 32 64; do
    echo "The ExtIO DLL, $width-bit, with two adapters (A1 and B2)"
    rm -f "$settings_dir/ports.conf"
    extio_d2xx_serial_run "extio$width-b2" "$width" um232r:B2
    harness_expect_equal "$width-bit: um232r:B2 lists the adapters and opens B2 by its serial number" \
      "FT_CreateDeviceInfoList
FT_GetDeviceInfoDetail 0
FT_GetDeviceInfoDetail 1
FT_OpenEx B2 1" "$(grep -E '^FT_(CreateDeviceInfoList|GetDeviceInfoDetail|OpenEx|Open)( |$)' \
      "$work/extio$width-b2.d2xx")"
    harness_expect_contains "$width-bit: and tunes through it" "GetStatus 0" \
      "$(cat "$work/extio$width-b2.out")"
    extio_d2xx_serial_run "extio$width-a1" "$width" usb-ftdi:A1
    harness_expect_equal "$width-bit: usb-ftdi:A1 opens A1" "FT_OpenEx A1 1" \
      "$(grep -E '^FT_(OpenEx|Open) ' "$work/extio$width-a1.d2xx")"
    extio_d2xx_serial_run "extio$width-c3" "$width" um232r:C3
    harness_expect_equal "$width-bit: a serial number no adapter has opens nothing" "" \
      "$(grep -E '^FT_(OpenEx|Open) ' "$work/extio$width-c3.d2xx")"
    harness_expect_contains "$width-bit: and says so in the host's status and the log" \
      "GetStatus 1" "$(cat "$work/extio$width-c3.out")"
    harness_expect_contains "$width-bit: with the adapters there are" "lists A1, B2" \
      "$(cat "$work/extio$width-c3.log")"

    # The same ports file as varnel2ctl's: the same adapter.
    printf 'ftdi-serial=B2\r\n' >"$settings_dir/ports.conf"
    extio_d2xx_serial_run "extio$width-file" "$width" um232r
    d2xx_run "$work" "extio$width-file-ctl" "" "$ctl" set 6063 --link um232r
    harness_expect_equal "$width-bit: with ftdi-serial=B2, plain um232r opens B2, as varnel2ctl does" \
      "FT_OpenEx B2 1 FT_OpenEx B2 1" "$(grep -h '^FT_OpenEx' "$work/extio$width-file.d2xx" \
        "$work/extio$width-file-ctl.d2xx" | paste -sd' ')"
    printf 'nonsense\r\n' >"$settings_dir/ports.conf"
    extio_d2xx_serial_run "extio$width-refused" "$width" um232r
    harness_expect_equal "$width-bit: a ports file not understood: no adapter is opened" "" \
      "$(grep -E '^FT_' "$work/extio$width-refused.d2xx")"
    harness_expect_contains "$width-bit: and the log says why" \
      "cannot use the adapter of link um232r: " "$(cat "$work/extio$width-refused.log")"
  done
  rm -f "$settings_dir/ports.conf"
}

# extio_reopen_wait FILE PATTERN COUNT: until FILE has COUNT lines matching PATTERN, at most a
# minute; false then.
extio_reopen_wait() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ -f "$1" ] && [ "$(grep -c -- "$2" "$1")" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

# check_extio_reopen_same_device WORK BUILD: the DLL on COM14 while its device goes away and
# another takes the port, as check_reopen_same_device does for serve. COM14 leads to a name of
# its own that leads to a pseudo-terminal; that one goes (the frame fails); COM14 mapped to
# another name is another device, refused without touching its lines; mapped back, the port is
# opened again and programmed. The host waits at gates between its steps while this changes the
# mapping. Leaves the prefix with COM1 on the pseudo-terminal again.
check_extio_reopen_same_device() {
  local work="$1" build="$2" width
  for width in 32 64; do
    local dir="$work/extio$width-reopen"
    local log="$dir/lines.log" adapter="$dir/adapter" other="$dir/other" out="$dir/host.out"
    local dll gates
    echo "The ExtIO DLL, $width-bit: a reopened COM port is the same device"
    rm -rf "$dir"
    mkdir -p "$dir"
    dll="$(varnel2_windows_extio_dll "$build" "$width")"
    gates="$(harness_windows_path "$dir")"
    rm -f "$(extio_local_folder)/extio.log"
    reopen_pty "$dir" first
    ln -sfn "$REOPEN_PTY" "$adapter"
    harness_map_ports "$adapter" 14
    : >"$log"
    MODEM_SHIM_DEVICE="$adapter" MODEM_SHIM_LOG="$log" DISPLAY='' HARNESS_WINE_TIMEOUT=300 \
      harness_wine "$VARNEL2_HARNESS_BIN/extio$width/extio_host.exe" \
      "$(harness_windows_path "$dll")" setting:0=COM14 setting:3=0 start:7050000 wait:2000 get \
      "gate:$gates\\gate-gone" lo:7051000 wait:2000 get "gate:$gates\\gate-remapped" \
      lo:7052000 wait:2000 get "gate:$gates\\gate-back" lo:7053000 wait:3000 get stop \
      >"$out" 2>"$dir/host.err" &
    local host_pid=$!

    extio_reopen_wait "$out" '^GetHWLO' 1 || true
    harness_expect_contains "$width-bit: the DLL programs COM14's device" "GetStatus 0" \
      "$(grep '^GetHWLO' "$out" | sed -n 1p)"
    reopen_pty_gone first
    : >"$dir/gate-gone"
    extio_reopen_wait "$out" '^GetHWLO' 2 || true
    harness_expect_contains "$width-bit: with the device gone the frame fails" "GetStatus 1" \
      "$(grep '^GetHWLO' "$out" | sed -n 2p)"

    # COM14 now leads to another device. The modelled lines are that device's, so that a reopen
    # that drove it would show.
    reopen_pty "$dir" third
    ln -sfn "$REOPEN_PTY" "$other"
    ln -sfn "$REOPEN_PTY" "$adapter"
    reopen_map_com14 "$other"
    : >"$log"
    : >"$dir/gate-remapped"
    extio_reopen_wait "$out" '^GetHWLO' 3 || true
    harness_expect_contains "$width-bit: COM14 mapped to another device is not reopened" \
      "GetStatus 1" "$(grep '^GetHWLO' "$out" | sed -n 3p)"
    harness_expect_equal "$width-bit: and that device's lines are left alone" 0 \
      "$(harness_level_changes "$log")"

    # Mapped back, the port leads to the first device's name again, and is used again.
    reopen_map_com14 "$adapter"
    : >"$dir/gate-back"
    wait "$host_pid" 2>/dev/null
    local status=$?
    sed 's/\r$//' "$(extio_local_folder)/extio.log" >"$dir/extio.log" 2>/dev/null || : >"$dir/extio.log"
    harness_expect_contains "$width-bit: the log names both devices" \
      "not reopening serial port COM14: it now leads to another device (Wine's $other at \\Device\\Serial13) than the one first opened (Wine's $adapter at \\Device\\Serial13)" \
      "$(cat "$dir/extio.log")"
    harness_expect_equal "$width-bit: mapped back to the first device, COM14 is reopened" \
      "0 GetStatus 0" "$status $(grep '^GetHWLO' "$out" | sed -n 4p | grep -o 'GetStatus [0-9]*')"
    harness_expect_equal "$width-bit: and programmed" "$VARNEL2_FRAME_CHANGES" \
      "$(($(harness_level_changes "$log") >= VARNEL2_FRAME_CHANGES ? VARNEL2_FRAME_CHANGES : 0))"

    wineserver --kill
    reopen_pty_gone third
    harness_map_ports "$HARNESS_PTY"
  done
}
