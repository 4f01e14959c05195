#!/usr/bin/env bash
# One front door for the project on a Debian machine.
#   ./orvalle.sh play [files...]  set up, build, and convert a sample MP3 through the plug-in
#   ./orvalle.sh test [ctest args] set up, build, and run every test under Wine
#   ./orvalle.sh build             set up and build only
#   ./orvalle.sh release           build the zip and the installer
#   ./orvalle.sh fuzz [--seconds N] [--seed S]  random host sequences against the DLL (default 300 s)
# Each command installs what is missing (apt-get) and rebuilds only what is stale.
# ORVALLE_BUILD names the build folder (default: build).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build="$top/${ORVALLE_BUILD:-build}"
case "${ORVALLE_BUILD:-build}" in /*) build="$ORVALLE_BUILD" ;; esac
export ORVALLE_WINEPREFIX="$build/wineprefix"

packages=(g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth cmake make
          googletest lame sox mpg123 nsis zip fonts-ipafont-gothic fonts-wine locales)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Wine takes the ANSI code page 932 from LC_ALL=ja_JP.UTF-8, and can only
# create files with non-ASCII names when that locale really exists. The
# tests of the texts run once more under en_US.UTF-8 (code page 1252), the
# names table under en_US.UTF-8 and hi_IN.UTF-8 (code page 65001, UTF-8).
ensure_locale() {
  local name
  for name in ja_JP en_US hi_IN; do
    locale -a 2>/dev/null | grep -qix "$name.utf8" && continue
    echo "Generating the $name.UTF-8 locale"
    as_root localedef -i "$name" -f UTF-8 "$name.UTF-8"
  done
}

configure_and_build() {
  if [ ! -f "$build/Makefile" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-i686.cmake" >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" -- --no-print-directory
}

# Runs "$@" inside one Wine session on a virtual display. The wineserver is
# started inside the same xvfb-run (a server without a display breaks every
# later window) and killed at the end so nothing is left behind.
in_wine_session() {
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$top/cmake/wine-session.sh" "$@"
}

cmd=${1:-test}; shift || true
install_missing
ensure_locale
configure_and_build
case "$cmd" in
  build) ;;
  test)
    in_wine_session ctest --test-dir "$build" --no-tests=error --output-on-failure \
      -j "${ORVALLE_TEST_JOBS:-4}" --timeout 300 "$@" ;;
  play)
    in_wine_session bash "$top/host/play.sh" "$build" "$@" ;;
  release)
    bash "$top/release/make-release.sh" "$build" ;;
  fuzz)
    fuzz_args=(campaign)
    case " $* " in *" --seconds "*|*" --seeds "*) ;; *) fuzz_args+=(--seconds 300) ;; esac
    in_wine_session bash "$top/cmake/wine-run.sh" "$build/bin/random_host.exe" "${fuzz_args[@]}" "$@" ;;
  *) echo "usage: $0 {play|test|build|release|fuzz}" >&2; exit 2 ;;
esac
