#!/usr/bin/env bash
# Inside xvfb-run: boot the build's Wine prefix once, keep one wineserver for
# the whole run, run the command, then end the server.
set -u
: "${ORVALLE_WINEPREFIX:?}"
. "$(dirname "$0")/wine-env.sh"
mkdir -p "$(dirname "$WINEPREFIX")"
wineserver -p >/dev/null 2>&1 </dev/null
if [ ! -f "$WINEPREFIX/.orvalle-booted" ]; then
  wine wineboot -i >/dev/null 2>&1 </dev/null
  # Without a window manager, managed windows cost about 2 s per close; a
  # crash dialog nobody can see would hang a test until its timeout.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
  touch "$WINEPREFIX/.orvalle-booted"
else
  wine wineboot >/dev/null 2>&1 </dev/null
fi
"$@"
rc=$?
wineserver -k >/dev/null 2>&1 </dev/null
exit $rc
