#!/bin/sh
# Runs a Windows program under the build's own Wine prefix, with the settings
# every test and tool shares (cmake/wine-env.sh).
here=$(cd "$(dirname "$0")" && pwd)
: "${ORVALLE_WINEPREFIX:=$here/../build/wineprefix}"
. "$here/wine-env.sh"
exec wine "$@"
