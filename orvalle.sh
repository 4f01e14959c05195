#!/usr/bin/env bash
# One front door for the project on a Debian machine.
#   ./orvalle.sh play [files...]  set up, build, and convert a sample MP3 through the plug-in
#   ./orvalle.sh test [ctest args] set up, build, and run every test under Wine
#   ./orvalle.sh build             set up and build only
#   ./orvalle.sh release           build the zip and the installer
#   ./orvalle.sh fuzz [--seconds N] [--seed S]  random host sequences against the DLL (default 300 s)
# Each command installs what is missing (apt-get) and rebuilds only what is stale.
# ORVALLE_BUILD names the build folder (default: build).
# play speaks the language of LC_ALL / LC_MESSAGES / LANG (ORVALLE_LOCALE overrides them).
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: ./orvalle.sh COMMAND [arguments]
  play [options] [FILE...]   build what playing needs and convert a sample MP3 (or FILEs)
                             through the plug-in; ./orvalle.sh play --help lists the options
  test [ctest arguments]     build everything and run every test under Wine
  build                      build everything
  release                    build the zip and the installer
  fuzz [--seconds N] [--seed S]  random host sequences against the DLL (default 300 s)
Each installs what is missing (apt-get) and rebuilds only what is stale.
ORVALLE_BUILD names the build folder (default: build). play speaks the
language of LC_ALL, LC_MESSAGES or LANG; ORVALLE_LOCALE overrides them.
USAGE
}
case "${1:-}" in
  -h|--help|help) usage; exit 0 ;;
  ""|play|test|build|release|fuzz) ;;
  *) usage >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")" && pwd)
build="$top/${ORVALLE_BUILD:-build}"
case "${ORVALLE_BUILD:-build}" in /*) build="$ORVALLE_BUILD" ;; esac
export ORVALLE_WINEPREFIX="$build/wineprefix"

packages=(g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth x11-utils cmake make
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

# The locale play runs under: ORVALLE_LOCALE, else the user's language
# (LC_ALL, LC_MESSAGES, LANG), always in its UTF-8 form; English when none
# names a language.
play_locale() {
  local name=${ORVALLE_LOCALE:-${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}}
  name=${name%%.*}
  name=${name%%@*}
  case "$name" in ""|C|POSIX) name=en_US ;; esac
  printf '%s.UTF-8' "$name"
}

# Wine takes the ANSI code page and the user's language from LC_ALL, and can
# only create files with non-ASCII names when that locale really exists.
# The tests run under ja_JP.UTF-8 (code page 932), those of the texts once
# more under en_US.UTF-8 (code page 1252), the names table under
# en_US.UTF-8 and hi_IN.UTF-8 (code page 65001, UTF-8).
ensure_locale() {
  local name
  for name in "$@"; do
    locale -a 2>/dev/null | grep -qix "${name%%.*}.utf8" && continue
    echo "Generating the $name locale"
    as_root localedef -i "${name%%.*}" -f UTF-8 "$name"
  done
}

configure() {
  if [ ! -f "$build/Makefile" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-i686.cmake" >/dev/null
  fi
}

configure_and_build() {
  configure
  cmake --build "$build" -j "$(nproc)" -- --no-print-directory
}

# play builds only the plug-in, the stand-ins and the host, and shows the
# build's lines only when something is rebuilt (or fails).
build_for_play() {
  configure
  cmake --build "$build" -j "$(nproc)" --target in_orvalle aa_mp3dec in_mp3 orvalle_host \
    -- --no-print-directory 2>&1 | { grep -Ev '^\[ *[0-9]+%\] Built target |^Consolidate compiler' || true; }
}

# The display the Windows programs draw on: a virtual one of our own (the
# tests, the fuzz run, and play when the user has none), made in a session
# of its own so that an interrupt from the terminal reaches the host alone;
# it is ended when this script ends.
private_display=
start_private_display() {
  local number_file i
  number_file=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" </dev/null >/dev/null 2>&1 &
  private_display=$!
  for i in $(seq 200); do
    [ -s "$number_file" ] && break
    kill -0 "$private_display" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$number_file" ]; then
    rm -f "$number_file"
    echo "orvalle.sh: the virtual display (Xvfb) did not start" >&2
    exit 2
  fi
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}
end_private_display() {
  if [ -n "$private_display" ]; then
    kill "$private_display" 2>/dev/null || true
    wait "$private_display" 2>/dev/null || true
    private_display=
  fi
}
trap end_private_display EXIT

# A display the user sees: DISPLAY names one that answers.
user_display() {
  [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1
}

# Runs "$@" inside one Wine session (cmake/wine-session.sh) on the display
# in DISPLAY; the wineservers it starts are ended when it ends.
in_wine_session() {
  bash "$top/cmake/wine-session.sh" "$@"
}

cmd=${1:-test}; shift || true
install_missing
case "$cmd" in
  build)
    ensure_locale ja_JP.UTF-8 en_US.UTF-8
    configure_and_build ;;
  test)
    ensure_locale ja_JP.UTF-8 en_US.UTF-8 hi_IN.UTF-8
    configure_and_build
    start_private_display
    ORVALLE_SESSION_LOCALES="ja_JP.UTF-8 en_US.UTF-8 hi_IN.UTF-8 ${ORVALLE_LOCALE:-}" \
      in_wine_session ctest --test-dir "$build" --no-tests=error --output-on-failure \
      -j "${ORVALLE_TEST_JOBS:-4}" --timeout 300 "$@" ;;
  play)
    ORVALLE_LOCALE=$(play_locale)
    export ORVALLE_LOCALE
    seen=no
    user_display && seen=yes
    if [ $seen = no ]; then
      # Nobody would see a box: the host prints each and answers it.
      for a in "$@"; do
        [ "$a" = -- ] && break
        if [ "$a" = --config ]; then
          echo "orvalle.sh play: --config opens the configuration dialog for you to fill in, and needs a display" >&2
          echo "you can see: DISPLAY is not set, or its display does not answer" >&2
          exit 1
        fi
      done
      export ORVALLE_NO_DISPLAY=1
    fi
    ensure_locale "$ORVALLE_LOCALE"
    build_for_play
    [ $seen = yes ] || start_private_display
    in_wine_session bash "$top/host/play.sh" "$build" "$@" ;;
  release)
    ensure_locale ja_JP.UTF-8 en_US.UTF-8
    configure_and_build
    bash "$top/release/make-release.sh" "$build" ;;
  fuzz)
    ensure_locale ja_JP.UTF-8 en_US.UTF-8
    configure_and_build
    start_private_display
    fuzz_args=(campaign)
    case " $* " in *" --seconds "*|*" --seeds "*) ;; *) fuzz_args+=(--seconds 300) ;; esac
    in_wine_session bash "$top/cmake/wine-run.sh" "$build/bin/random_host.exe" "${fuzz_args[@]}" "$@" ;;
esac
