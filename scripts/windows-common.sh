# Shared by the Windows scripts (scripts/windows-toolchain, scripts/windows, scripts/windows-check):
# the packages, the cached toolchain and its keys, and the Windows build. Sourced after
# common.sh, not run.
#
# The Windows build, for the scripts that test and package it:
#
#   varnel2_windows_build [DIR]
#       Configures and builds both programs and the unit tests for Windows with the cached
#       toolchain (scripts/windows-toolchain builds it) into DIR, default build-windows/.
#       Everything lands in DIR/bin: varnel2.exe (a window program: no console), varnel2ctl.exe,
#       the test programs, and beside them what they load: Qt6Core, Qt6Gui, Qt6Widgets,
#       Qt6Network (and Qt6Test for the tests) .dll, platforms/qwindows.dll (and
#       platforms/qoffscreen.dll for the tests), styles/qwindowsvistastyle.dll and the mingw
#       runtime libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll. Programs in DIR/bin
#       run as they are, under Wine too.
#   varnel2_windows_program_files
#       Prints, one a line and relative to DIR/bin, the files an installation needs: the two
#       programs and what they load (no test program, no Qt6Test, no offscreen plugin).
#   varnel2_windows_file_list STAGE
#       Prints the installer's file lists of the folder STAGE (for makensis's FILELIST): the
#       macro VARNEL2_INSTALL_FILES, one install line per file, and VARNEL2_UNINSTALL_FILES,
#       one removal line per file, folders last, so that an uninstaller removes exactly what
#       its installer put there.
#   varnel2_windows_unit_tests DIR
#       Runs the unit tests under Wine: ctest in DIR, through CMAKE_CROSSCOMPILING_EMULATOR
#       (wine). Each test gets its own empty APPDATA, LOCALAPPDATA and HOME and no VARNEL2_*
#       variables. Set WINEPREFIX first to a prefix whose COM names all point at nothing (the
#       tests open no port by name, but a prefix maps the machine's own ports to free COM
#       names); extra arguments go to ctest.
#
# What the Windows programs do that docs/windows.md should say:
# - The window keeps init.txt in %APPDATA%\Varnel2 (created at the first start), which a user
#   may write; the installation folder under Program Files is not writable. While that folder
#   has no init.txt, an init.txt in the folder the window was started in is read at start (a
#   first-run import, the file itself is left as it is); "Save Setup" writes to %APPDATA%. The
#   format is the same as on Linux. There is no ports file and no --in-config-dir on Windows.
# - COM1..COM10 are Windows' own ports of that name (\\.\COMn); `varnel2ctl ports` lists the
#   ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and says whether FTD2XX.DLL loads. Opening
#   a port lowers RTS (EscapeCommFunction CLRRTS) before SetCommState, which lowers DTR, then
#   RTS again (no change): the bus sees no condition. After that each bus line change is one
#   EscapeCommFunction (under Wine one TIOCMGET + TIOCMSET).
# - FTD2XX.DLL is loaded at the first USB frame from the program's own folder or System32
#   (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), never from the current folder or PATH: a stand-in
#   ftd2xx.dll must sit beside the .exe or in the prefix's windows/system32. Missing, the USB
#   links show "FT_Open - Device not found..." and each later step's "Invalid handle"; the
#   serial links do not need it. FT_SetBaudRate gets 38400 as it is. um232r:SERIAL is refused
#   on Windows (choosing by serial number needs calls beyond the five).
# - Ctrl+C, Ctrl+Break and closing the console stop `serve`, and stop `upload` after the block
#   being sent (exit status 130, 149, 143, "stopped by Ctrl+C after block ...").
# - Both programs write their output as on Linux, LF line ends, no CR (binary streams).

VARNEL2_WINDOWS_PACKAGES=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  qt6-base-dev qt6-base-dev-tools googletest
  wine wine64 nsis xvfb xauth zip unzip
  icoutils librsvg2-bin imagemagick x11-utils xdotool
  fonts-dejavu-core fonts-wine
)

VARNEL2_WINDOWS_CACHE="${VARNEL2_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel2/windows}"
VARNEL2_WINDOWS_TOOLCHAIN_FILE="$VARNEL2_ROOT/cmake/mingw-w64-x86_64.cmake"

# What Qt is built with. Every system library is left out or bundled (nothing of the host may
# leak into a Windows DLL). Tablet events need wintab, which Debian's +dfsg source drops.
# OpenGL is switched off through its input, not its feature: the feature alone leaves the
# dynamic OpenGL of the windows plugin half on. Direct2D stays on: the plugin's DirectWrite
# font database comes with it.
VARNEL2_WINDOWS_QT_FLAGS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_pkg_config=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
  -DFEATURE_sql=OFF -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_zstd=OFF
  -DFEATURE_glib=OFF -DFEATURE_tabletevent=OFF -DINPUT_opengl=no
  -DFEATURE_testlib=ON
)

varnel2_windows_install_packages() {
  varnel2_release_packages
  varnel2_install_missing "${VARNEL2_WINDOWS_PACKAGES[@]}"
}

# The Qt source must be the version of the host's Qt tools (moc, rcc, uic), which the cross
# build runs; Debian's qt6-base-dev names it.
varnel2_windows_qt_version() {
  dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null
}

varnel2_windows_key() {
  {
    printf '%s\n' "$@"
    cat "$VARNEL2_WINDOWS_TOOLCHAIN_FILE"
    x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || true
  } | sha256sum | cut -c1-12
}

varnel2_windows_set_prefixes() {
  local qt_version gtest_version
  qt_version="$(varnel2_windows_qt_version)"
  gtest_version="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null)"
  VARNEL2_WINDOWS_QT_VERSION="$qt_version"
  VARNEL2_WINDOWS_QT_KEY="qt-${qt_version%%+*}-$(varnel2_windows_key "$qt_version" \
    "${VARNEL2_WINDOWS_QT_FLAGS[@]}")"
  VARNEL2_WINDOWS_QT_PREFIX="$VARNEL2_WINDOWS_CACHE/$VARNEL2_WINDOWS_QT_KEY"
  VARNEL2_WINDOWS_GTEST_PREFIX="$VARNEL2_WINDOWS_CACHE/googletest-${gtest_version%%-*}-$(
    varnel2_windows_key "$gtest_version")"
}

varnel2_windows_toolchain_ready() {
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || return 1
  varnel2_windows_set_prefixes
  [ -n "$VARNEL2_WINDOWS_QT_VERSION" ] || return 1
  [ -f "$VARNEL2_WINDOWS_QT_PREFIX/.complete" ] && [ -f "$VARNEL2_WINDOWS_GTEST_PREFIX/.complete" ]
}

varnel2_windows_elapsed() {
  local seconds=$(($1))
  printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
}

# Fetches Debian's qt6-base source of the host's version through a private apt configuration
# with deb-src lines made from the system's own sources, which stay untouched.
varnel2_windows_fetch_qt_source() {
  local source_dir="$1" version="$2"
  local apt_dir="$VARNEL2_WINDOWS_CACHE/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
    "$VARNEL2_WINDOWS_CACHE/src"
  : >"$apt_dir/sources.list"
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n 's/^deb /deb-src /p' "$file" >>"$apt_dir/sources.list"
  done
  rm -f "$apt_dir/sources.list.d/"*
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  local apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
  )
  echo "Fetching Debian's qt6-base $version source ..."
  apt-get "${apt_options[@]}" -q update
  local work="$VARNEL2_WINDOWS_CACHE/src/download"
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get "${apt_options[@]}" -q source --download-only "qt6-base=$version")
  local dsc
  dsc="$(ls "$work"/qt6-base_*.dsc)"
  rm -rf "$source_dir.partial"
  dpkg-source --no-check -x "$dsc" "$source_dir.partial" >/dev/null
  mv "$source_dir.partial" "$source_dir"
  rm -rf "$work"
}

varnel2_windows_build_qt() {
  varnel2_windows_set_prefixes
  local prefix="$VARNEL2_WINDOWS_QT_PREFIX"
  if [ -f "$prefix/.complete" ]; then
    echo "Qt for Windows: cached in $prefix"
    return 0
  fi
  local version="$VARNEL2_WINDOWS_QT_VERSION"
  if [ -z "$version" ]; then
    echo "scripts/windows-toolchain: the host's Qt tools are not installed (Debian package" \
      "qt6-base-dev)" >&2
    exit 1
  fi
  local source_dir="$VARNEL2_WINDOWS_CACHE/src/qt6-base-$version"
  local build_dir="$VARNEL2_WINDOWS_CACHE/build/$VARNEL2_WINDOWS_QT_KEY"
  local started=$SECONDS part=$SECONDS
  if [ ! -d "$source_dir" ]; then
    varnel2_windows_fetch_qt_source "$source_dir" "$version"
    echo "Qt source fetched and unpacked in $(varnel2_windows_elapsed SECONDS-part)"
  fi
  part=$SECONDS
  if [ ! -f "$build_dir/build.ninja" ]; then
    echo "Configuring Qt $version for x86_64-w64-mingw32 in $build_dir ..."
    rm -rf "$build_dir"
    mkdir -p "$(dirname "$build_dir")"
    cmake -S "$source_dir" -B "$build_dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$VARNEL2_WINDOWS_TOOLCHAIN_FILE" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${VARNEL2_WINDOWS_QT_FLAGS[@]}" \
      >"$build_dir.configure.log" 2>&1 || {
      tail -40 "$build_dir.configure.log" >&2
      echo "scripts/windows-toolchain: configuring Qt failed; the whole log is" \
        "$build_dir.configure.log" >&2
      exit 1
    }
    echo "Qt configured in $(varnel2_windows_elapsed SECONDS-part)"
  fi
  part=$SECONDS
  echo "Building Qt (about 80 CPU-minutes the first time; an interrupted build resumes here) ..."
  NINJA_STATUS="[%f/%t, %e s] " cmake --build "$build_dir" --parallel "$(varnel2_jobs)"
  echo "Qt built in $(varnel2_windows_elapsed SECONDS-part)"
  part=$SECONDS
  cmake --install "$build_dir" >/dev/null
  touch "$prefix/.complete"
  echo "Qt installed in $prefix in $(varnel2_windows_elapsed SECONDS-part);" \
    "Qt took $(varnel2_windows_elapsed SECONDS-started) in all"
}

varnel2_windows_build_gtest() {
  varnel2_windows_set_prefixes
  local prefix="$VARNEL2_WINDOWS_GTEST_PREFIX"
  if [ -f "$prefix/.complete" ]; then
    echo "GoogleTest for Windows: cached in $prefix"
    return 0
  fi
  local build_dir="$VARNEL2_WINDOWS_CACHE/build/$(basename "$prefix")"
  local started=$SECONDS
  rm -rf "$build_dir"
  # Static libraries: nothing more to ship next to the test programs.
  cmake -S /usr/src/googletest -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$VARNEL2_WINDOWS_TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build_dir" --parallel "$(varnel2_jobs)" >/dev/null
  cmake --install "$build_dir" >/dev/null
  touch "$prefix/.complete"
  echo "GoogleTest for Windows built in $(varnel2_windows_elapsed SECONDS-started)"
}

varnel2_windows_build() {
  local dir="${1:-$VARNEL2_ROOT/build-windows}"
  if ! varnel2_windows_toolchain_ready; then
    echo "The Windows toolchain is not built yet: run scripts/windows-toolchain first" >&2
    return 1
  fi
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$VARNEL2_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$VARNEL2_WINDOWS_TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$VARNEL2_WINDOWS_QT_PREFIX;$VARNEL2_WINDOWS_GTEST_PREFIX" \
    -DCMAKE_FIND_ROOT_PATH="$VARNEL2_WINDOWS_QT_PREFIX;$VARNEL2_WINDOWS_GTEST_PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DVARNEL2_BUILD_TESTS=ON -DVARNEL2_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null &&
    cmake --build "$dir" --parallel "$(varnel2_jobs)"
}

varnel2_windows_program_files() {
  printf '%s\n' varnel2.exe varnel2ctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
}

varnel2_windows_file_list() {
  local stage="$1" dir file relative folder
  echo '!macro VARNEL2_INSTALL_FILES'
  (cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort) | while read -r dir; do
    relative="${dir#./}"
    echo "  CreateDirectory \"\$INSTDIR\\${relative//\//\\}\""
  done
  (cd "$stage" && find . -type f | LC_ALL=C sort) | while read -r file; do
    relative="${file#./}"
    folder="$(dirname "$relative")"
    [ "$folder" = . ] && folder="" || folder="\\${folder//\//\\}"
    echo "  SetOutPath \"\$INSTDIR$folder\""
    echo "  File \"$stage/$relative\""
  done
  echo '!macroend'
  echo '!macro VARNEL2_UNINSTALL_FILES'
  (cd "$stage" && find . -type f | LC_ALL=C sort) | while read -r file; do
    relative="${file#./}"
    echo "  Delete \"\$INSTDIR\\${relative//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while read -r dir; do
    relative="${dir#./}"
    echo "  RMDir \"\$INSTDIR\\${relative//\//\\}\""
  done
  echo '!macroend'
}

varnel2_windows_unit_tests() {
  local dir="$1"
  shift
  (cd "$dir" && WINEDEBUG=-all ctest --output-on-failure "$@")
}

# --- The ExtIO DLL, 32-bit and 64-bit ----------------------------------------------------------
# ExtIO hosts (HDSDR, the Winrad family) are 32-bit programs on most installations, so the DLL
# is built for both widths, each alone (VARNEL2_EXTIO_ONLY: the layers under the DLL, no Qt),
# and tested under Wine's 32-bit side too, whose programs need the i386 packages and whose
# processes need a 32-bit build of the modem-line shim (gcc-multilib).
#
#   varnel2_windows_install_extio_packages
#       Adds the i386 architecture when it is missing and installs what the 32-bit build and
#       Wine's 32-bit side need.
#   varnel2_windows_build_extio DIR
#       Builds DIR/extio-i686/bin/ExtIO_Varnel2.dll and DIR/extio-x86_64/bin/ExtIO_Varnel2.dll.
#   varnel2_windows_extio_dll DIR 32|64
#       Prints the path of that width's DLL.

VARNEL2_WINDOWS_EXTIO_PACKAGES=(g++-mingw-w64-i686-posix gcc-multilib wine32:i386)

varnel2_windows_install_extio_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture (for Wine's 32-bit side, where the 32-bit ExtIO DLL runs)"
    varnel2_as_root dpkg --add-architecture i386
    varnel2_as_root apt-get update
  fi
  varnel2_install_missing "${VARNEL2_WINDOWS_EXTIO_PACKAGES[@]}"
}

varnel2_windows_extio_triple() {
  case "$1" in
    32) echo i686 ;;
    64) echo x86_64 ;;
    *)
      echo "varnel2_windows_extio: 32 or 64, not '$1'" >&2
      return 2
      ;;
  esac
}

varnel2_windows_extio_dll() {
  printf '%s/extio-%s/bin/ExtIO_Varnel2.dll\n' "$1" "$(varnel2_windows_extio_triple "$2")"
}

varnel2_windows_build_extio() {
  local dir="${1:-$VARNEL2_ROOT/build-windows}" width triple
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  for width in 32 64; do
    triple="$(varnel2_windows_extio_triple "$width")"
    cmake -S "$VARNEL2_ROOT" -B "$dir/extio-$triple" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$VARNEL2_ROOT/cmake/mingw-w64-$triple.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DVARNEL2_EXTIO_ONLY=ON -DVARNEL2_BUILD_TESTS=OFF \
      -DVARNEL2_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null &&
      cmake --build "$dir/extio-$triple" --parallel "$(varnel2_jobs)" --target ExtIO_Varnel2 ||
      return 1
  done
}
