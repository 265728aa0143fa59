# Shared by scripts/run and scripts/test: installs what the project needs and builds it.
# Sourced, not run.

set -euo pipefail

VARNEL2_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Every Debian package the build, the tests, the fuzzing and the run use. A fresh Debian 12 root
# (./scripts/fresh-check) is the judge of this list: our own machines come with more installed.
VARNEL2_PACKAGES=(
  cmake g++ make pkg-config clang clang-format libclang-rt-14-dev git
  qt6-base-dev qt6-serialport-dev libqt6serialport6 libftdi1-dev
  libgtest-dev libgmock-dev libbenchmark-dev umockdev libumockdev-dev
  xvfb xauth desktop-file-utils
  qt6-wayland
  appstream dpkg-dev file man-db
  libhamlib-utils
)

varnel2_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are missing, with one apt-get update before.
varnel2_install_packages() {
  local missing=()
  local package
  for package in "${VARNEL2_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    varnel2_as_root apt-get update
    varnel2_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
}

# Makes every AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer report fail the
# process that made it. The leak suppressions name only the toolkit's one-time allocations.
varnel2_sanitizer_environment() {
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$VARNEL2_ROOT/scripts/lsan.supp:print_suppressions=0"
}

# varnel2_build DIR BUILD_TYPE [extra cmake arguments...]
varnel2_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$VARNEL2_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
