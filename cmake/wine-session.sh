#!/usr/bin/env bash
# On a display (DISPLAY): make or boot the Wine prefix of every locale the
# run uses (ORVALLE_SESSION_LOCALES, default the one of ORVALLE_LOCALE),
# keep one wineserver each for the whole run, run the command, then end the
# servers. The command's exit code is the session's.
set -u
: "${ORVALLE_WINEPREFIX:?}"
here=$(cd "$(dirname "$0")" && pwd)

# A new prefix is made under its own locale, with the fonts of Debian's
# fonts-wine (Tahoma, the caption buttons' Marlett), which Wine does not look
# for outside the prefix's Fonts folder.
boot_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineserver -p >/dev/null 2>&1 </dev/null
  if [ ! -f "$WINEPREFIX/.orvalle-booted" ]; then
    echo "Making the Wine prefix for $LC_ALL in $WINEPREFIX (once; a few seconds)" >&2
    wine wineboot -i >/dev/null 2>&1 </dev/null
    # Without a window manager, managed windows cost about 2 s per close; a
    # crash dialog nobody can see would hang a test until its timeout.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
    touch "$WINEPREFIX/.orvalle-booted"
  else
    wine wineboot >/dev/null 2>&1 </dev/null
  fi
  if [ -d /usr/share/wine/fonts ] && [ -d "$WINEPREFIX/drive_c/windows/Fonts" ]; then
    cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
  fi
}

locales=${ORVALLE_SESSION_LOCALES:-${ORVALLE_LOCALE:-ja_JP.UTF-8}}
for locale in $locales; do
  (ORVALLE_LOCALE=$locale; . "$here/wine-env.sh"; boot_prefix)
done
. "$here/wine-env.sh"
"$@"
rc=$?
for locale in $locales; do
  (ORVALLE_LOCALE=$locale; . "$here/wine-env.sh"; wineserver -k >/dev/null 2>&1 </dev/null)
done
exit $rc
