#!/usr/bin/env bash
# Makes docs/config-dialog.png: the configuration dialog as Wine draws it on a
# virtual display, opened through the record's Config entry with the defaults
# in both fields; the Japanese dialog (a Japanese user's) on the left, the
# English one (everyone else's) on the right.
#   docs/make-screenshot.sh
# ORVALLE_BUILD names the build folder (default: build), as for orvalle.sh.
#
# The picture has a Wine prefix of its own (in the build folder). For the
# Japanese dialog the dialog's font maps to MS UI Gothic as on a Japanese
# system, and IPAPGothic from Debian's fonts-ipafont-gothic stands in for
# that, so that the note and the cancel button read as they would there; the
# English dialog, drawn under an English locale, gets Tahoma (Wine's own), as
# on a Western system. The plug-in is placed where a host would keep it,
# C:\Program Files\Winamp\Plugins, so the default delegate path shown is that
# folder's in_mp3.dll.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/${ORVALLE_BUILD:-build}"
case "${ORVALLE_BUILD:-build}" in /*) build="$ORVALLE_BUILD" ;; esac
picture="$top/docs/config-dialog.png"

export ORVALLE_WINEPREFIX="$build/screenshot-wineprefix"
plugins="$ORVALLE_WINEPREFIX/drive_c/Program Files/Winamp/Plugins"

# Runs inside the Wine session, on the virtual display (this script calls
# itself there with --inside).
# The dialog's font becomes $1.
use_dialog_font() {
  local font
  for font in "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v "$font" /d "$1" /f >/dev/null 2>&1 </dev/null
  done
}

take_picture() {
  # As on a Japanese system: the dialog font is MS UI Gothic, which
  # IPAPGothic, its proportional look-alike, stands in for.
  use_dialog_font "MS UI Gothic"
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" /d IPAPGothic /f \
    >/dev/null 2>&1 </dev/null
  # Wine draws the caption's close button with its Marlett font (fonts-wine),
  # which it does not look for outside the prefix's Fonts folder; the same
  # holds for its Tahoma.
  cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf \
    "$ORVALLE_WINEPREFIX/drive_c/windows/Fonts/"
  mkdir -p "$plugins"
  cp "$build/bin/in_orvalle.dll" "$plugins/in_orvalle.dll"
  local shown=0 japanese="$build/config-dialog-japanese.png"
  rm -f "$japanese"
  "$top/cmake/wine-run.sh" "$build/bin/show_config.exe" \
    'C:\Program Files\Winamp\Plugins\in_orvalle.dll' "$(winepath -w "$japanese")" || shown=$?
  if [ "$shown" = 0 ]; then
    # The English locale has a Wine prefix of its own (cmake/wine-env.sh).
    export ORVALLE_LOCALE=en_US.UTF-8
    . "$top/cmake/wine-env.sh"
    local english_plugins="$WINEPREFIX/drive_c/Program Files/Winamp/Plugins"
    use_dialog_font Tahoma
    mkdir -p "$english_plugins"
    cp "$build/bin/in_orvalle.dll" "$english_plugins/in_orvalle.dll"
    "$top/cmake/wine-run.sh" "$build/bin/show_config.exe" \
      'C:\Program Files\Winamp\Plugins\in_orvalle.dll' "$(winepath -w "$picture")" \
      "$(winepath -w "$japanese")" || shown=$?
    rm -f "$english_plugins/in_orvalle.dll" "$english_plugins/plugin.ini"
  fi
  rm -f "$plugins/in_orvalle.dll" "$plugins/plugin.ini" "$japanese"
  return $shown
}
if [ "${1:-}" = --inside ]; then
  take_picture
  exit
fi

# Installs what is missing and builds the plug-in and the picture-taking host.
"$top/orvalle.sh" build
if ! dpkg-query -W -f='${Status}' fonts-wine 2>/dev/null | grep -q 'ok installed'; then
  if [ "$(id -u)" = 0 ]; then as_root=(); else as_root=(sudo); fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends fonts-wine
fi
if [ ! -f "$build/bin/show_config.exe" ]; then
  echo "show_config.exe was not built: tools/screenshot is not part of the build" >&2
  exit 1
fi
rm -f "$picture"
# -a picks a free display number.
ORVALLE_SESSION_LOCALES="ja_JP.UTF-8 en_US.UTF-8" xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" \
  bash "$top/cmake/wine-session.sh" bash "$top/docs/make-screenshot.sh" --inside

[ -s "$picture" ] || { echo "no picture was made" >&2; exit 1; }
echo "wrote $picture"
