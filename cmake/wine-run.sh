#!/bin/sh
# Runs a Windows program under the build's own Wine prefix, with the settings
# every test and tool shares (the ANSI code page 932, no Mono/Gecko prompts).
# ORVALLE_WINEPREFIX is set by orvalle.sh; the default is the build folder's.
here=$(cd "$(dirname "$0")" && pwd)
: "${ORVALLE_WINEPREFIX:=$here/../build/wineprefix}"
export WINEPREFIX="$ORVALLE_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=ja_JP.UTF-8
exec wine "$@"
