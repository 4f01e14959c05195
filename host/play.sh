#!/usr/bin/env bash
# ./orvalle.sh play [--realtime] [host options] [files...], inside the Wine
# session: lays out <build>/plugins/ (the plug-in and its plugin.ini naming
# the stand-in decoder and delegate), then runs the stand-in host. Without
# files it converts a sample MP3 of the repository to WAV; with files it
# converts them into <build>/converted/, plays them with --realtime, or with
# --info prints their tags and plays nothing; --set=FIELD=VALUE writes one.
#   bash host/play.sh <build-dir> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${1:?usage: play.sh <build-dir> [args...]}
shift
build=$(realpath -m -- "$build")
bin="$build/bin"
plugins="$build/plugins"
converted="$build/converted"
sample="$top/tests/media/stereo-44k-cbr128.mp3"

# Windows path of a Unix path as the programs under Wine see it: /x/y is Z:\x\y.
winpath() {
  local p
  p=$(realpath -m -- "$1")
  printf 'Z:%s' "${p//\//\\}"
}

for f in in_orvalle.dll aa_mp3dec.exe in_mp3.dll orvalle_host.exe; do
  if [ ! -f "$bin/$f" ]; then
    echo "play.sh: $bin/$f is missing; build first (./orvalle.sh build)" >&2
    exit 2
  fi
done

mkdir -p "$plugins" "$converted"
cp -f "$bin/in_orvalle.dll" "$plugins/"
# plugin.ini is read in the ANSI code page (932 in our Wine session).
ini=$(printf '[Orvalle]\r\nDecoderPath=%s\r\nInputPlugin(MP3)DllPath=%s\r\n' \
  "$(winpath "$bin/aa_mp3dec.exe")" "$(winpath "$bin/in_mp3.dll")")
if command -v iconv >/dev/null 2>&1 && printf '%s' "$ini" | iconv -f UTF-8 -t CP932 >/dev/null 2>&1; then
  printf '%s' "$ini" | iconv -f UTF-8 -t CP932 >"$plugins/plugin.ini"
else
  printf '%s' "$ini" >"$plugins/plugin.ini"
fi

host=("$top/cmake/wine-run.sh" "$bin/orvalle_host.exe")
# On a display nobody sees, the host prints each box and answers it.
[ "${ORVALLE_NO_DISPLAY:-}" = 1 ] && host+=(--no-display)

if [ $# -eq 0 ]; then
  wav="$converted/$(basename "${sample%.*}").wav"
  echo "Converting the sample $sample through in_orvalle.dll"
  rc=0
  "${host[@]}" "--plugins=$(winpath "$plugins")" "--convert=$(winpath "$wav")" "$(winpath "$sample")" || rc=$?
  [ $rc -eq 0 ] && echo "The WAV file is $wav"
  exit $rc
fi

# --help: what play does by default, then the host's options with the
# defaults that play gives them.
for a in "$@"; do
  [ "$a" = -- ] && break
  [ "$a" = --help ] || continue
  cat <<USAGE
usage: ./orvalle.sh play [options] [FILE...]
Without FILE, converts the sample $sample.
FILEs (Unix paths) are converted into $converted/<name>.wav,
unless --realtime (play at their own rate), --info (print their tags), --convert or --out-dir.
The plug-ins are those of $plugins/: in_orvalle.dll, with a plugin.ini
naming the stand-in decoder and MP3 input plug-in. Without a display you can see
(DISPLAY), the host prints each box the plug-in opens and answers it (--no-display).
Options of the stand-in host:
USAGE
  "${host[@]}" --help | tail -n +2 |
    sed -e "s|(default: Plugins beside the host)|(default here: $plugins/)|" \
        -e 's|(the default without --convert or --out-dir)|(converting is the default here)|'
  exit 0
done

# Options pass through, with the paths in their values made Windows paths;
# every other argument is a file to play.
args=()
mode=convert
own_plugins=no
files_only=no
for a in "$@"; do
  if [ $files_only = no ]; then
    case "$a" in
      --) files_only=yes; args+=("$a"); continue ;;
      --realtime) mode=realtime; args+=("$a"); continue ;;
      --info|--set=*) mode=info; args+=("$a"); continue ;;
      --convert=*|--out-dir=*) mode=given; args+=("${a%%=*}=$(winpath "${a#*=}")"); continue ;;
      --plugins=*|--plugin=*) own_plugins=yes; args+=("${a%%=*}=$(winpath "${a#*=}")"); continue ;;
      --*) args+=("$a"); continue ;;
    esac
  fi
  args+=("$(winpath "$a")")
  files_given=yes
done
# Options alone (--read) convert the sample, as no arguments do.
if [ "${files_given:-no}" = no ] && [ $mode = convert ]; then
  args+=("$(winpath "$sample")")
fi
[ $own_plugins = no ] && args=("--plugins=$(winpath "$plugins")" "${args[@]}")
if [ $mode = convert ]; then
  echo "Converting into $converted/"
  args=("--out-dir=$(winpath "$converted")" "${args[@]}")
fi
exec "${host[@]}" "${args[@]}"
