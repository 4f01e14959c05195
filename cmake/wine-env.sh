# The Wine environment that every test, tool and session of the build shares:
# the build's own prefix, quiet Wine, no Mono/Gecko prompts, and the ANSI
# code page 932 (which Wine takes from LC_ALL). Sourced, not run.
# The caller names the prefix in ORVALLE_WINEPREFIX; ORVALLE_LOCALE names
# another locale for the tests that run under an English one as well.
: "${ORVALLE_WINEPREFIX:?the caller names the Wine prefix}"
export WINEPREFIX="$ORVALLE_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL="${ORVALLE_LOCALE:-ja_JP.UTF-8}"
