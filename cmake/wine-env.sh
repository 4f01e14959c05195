# The Wine environment that every test, tool and session of the build shares:
# the build's own prefix, quiet Wine, no Mono/Gecko prompts, and the locale
# (Wine takes the ANSI code page and the user's language from LC_ALL).
# Sourced, not run.
# The caller names the prefix in ORVALLE_WINEPREFIX; ORVALLE_LOCALE names
# the locale (default ja_JP.UTF-8, code page 932). Each locale has a prefix
# of its own, made under that locale, so that its fonts draw that language:
# the Japanese one is ORVALLE_WINEPREFIX itself, any other
# ORVALLE_WINEPREFIX-<locale>.
: "${ORVALLE_WINEPREFIX:?the caller names the Wine prefix}"
export LC_ALL="${ORVALLE_LOCALE:-ja_JP.UTF-8}"
case "$LC_ALL" in
  ja_JP.UTF-8) export WINEPREFIX="$ORVALLE_WINEPREFIX" ;;
  *) export WINEPREFIX="$ORVALLE_WINEPREFIX-$LC_ALL" ;;
esac
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
