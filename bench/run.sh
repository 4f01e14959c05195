#!/usr/bin/env bash
# Runs the benchmarks against a build and writes docs/performance.md.
#   bash bench/run.sh <build-dir>
# ORVALLE_BENCH_BASELINE=<in_orvalle.dll> names the plug-in as it was (a build
# of main, say): the cost-while-playing benchmark then runs it and this one
# in turns and compares their wake-ups.
# Starts its own Wine session (xvfb-run, one wineserver for the whole run,
# the build's prefix) and runs every benchmark in it, one after the other,
# on a machine that should otherwise be quiet. Takes about fifteen minutes. The
# long MP3 sample is made here with sox and lame, inside the build folder.
# docs/performance.md gets the figures, the commands and the machine; the
# notes below its generated part are kept as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=$(realpath -m -- "${1:?usage: bench/run.sh <build-dir>}")
bin="$build/bin"
work="$build/bench-run"
doc="$top/docs/performance.md"

if [ "${ORVALLE_BENCH_SESSION:-}" != "$build" ]; then
  for f in in_orvalle.dll aa_mp3dec.exe in_mp3.dll orvalle_host.exe \
           bench_convert.exe bench_cpu.exe bench_latency.exe bench_memory.exe bench_outputs.exe \
           bench_track_change.exe bench_early_start.exe; do
    if [ ! -f "$bin/$f" ]; then
      echo "run.sh: $bin/$f is missing; build first (ORVALLE_BUILD=$(basename "$build") ./orvalle.sh build)" >&2
      exit 2
    fi
  done
  for tool in sox lame xvfb-run wine; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
  done
  export ORVALLE_WINEPREFIX="$build/wineprefix"
  export ORVALLE_BENCH_SESSION="$build"
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$top/cmake/wine-session.sh" bash "$here/run.sh" "$build"
fi

# ---- inside the Wine session ----------------------------------------------
began=$(date +%s)
mkdir -p "$work/plugins"

winpath() {
  local p
  p=$(realpath -m -- "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# The long sample: ten minutes of 44.1 kHz stereo, a sweep on the left and
# pink noise on the right (so the encoder spends real bits), 128 kbit/s CBR.
long="$work/long-10min.mp3"
if [ ! -s "$long" ]; then
  echo "Making the 10-minute sample $long"
  sox -R -n -r 44100 -b 16 -c 2 "$work/long.wav" synth 600 sine 110-7000 pinknoise vol 0.4
  lame --quiet --nohist -b 128 --cbr "$work/long.wav" "$long"
  rm -f "$work/long.wav"
fi
short="$top/tests/media/stereo-44k-cbr128.mp3"
# The same kind of sample with Replay Gain tags as a scanner writes them (a
# peak of 2, so that normalising gives a factor of exactly 0.5).
tagged="$work/long-10min-replaygain.mp3"
if [ ! -s "$tagged" ]; then
  echo "Making the tagged 10-minute sample $tagged"
  sox -R -n -r 44100 -b 16 -c 2 "$work/long.wav" synth 600 sine 110-7000 pinknoise vol 0.4
  lame --quiet --nohist -b 128 --cbr --tv "TXXX=REPLAYGAIN_TRACK_GAIN=-6.02 dB" \
    --tv "TXXX=REPLAYGAIN_TRACK_PEAK=2.000000" "$work/long.wav" "$tagged"
  rm -f "$work/long.wav"
fi
# The track-change samples, the same kind of sound: one minute, and sixty
# (made here, never committed: about 58 MB, 40 s of encoding).
make_sample() { # seconds file
  if [ ! -s "$2" ]; then
    echo "Making the $(( $1 / 60 ))-minute sample $2"
    sox -R -n -r 44100 -b 16 -c 2 -t wav - synth "$1" sine 110-7000 pinknoise vol 0.4 |
      lame --quiet --nohist -b 128 --cbr - "$2"
  fi
}
minute="$work/track-1min.mp3"
hour="$work/track-60min.mp3"
make_sample 60 "$minute"
make_sample 3600 "$hour"

# The plug-in with a plugin.ini that names the stand-in decoder and
# delegate, as host/play.sh lays it out.
cp -f "$bin/in_orvalle.dll" "$work/plugins/"
printf '[Orvalle]\r\nDecoderPath=%s\r\nInputPlugin(MP3)DllPath=%s\r\n' \
  "$(winpath "$bin/aa_mp3dec.exe")" "$(winpath "$bin/in_mp3.dll")" >"$work/plugins/plugin.ini"
dll=$(winpath "$work/plugins/in_orvalle.dll")

# The baseline plug-in, in a folder of its own with the same plugin.ini.
baseline_args=()
if [ -n "${ORVALLE_BENCH_BASELINE:-}" ]; then
  mkdir -p "$work/baseline"
  cp -f "$ORVALLE_BENCH_BASELINE" "$work/baseline/in_orvalle.dll"
  cp -f "$work/plugins/plugin.ini" "$work/baseline/plugin.ini"
  baseline_args=("--baseline=$(winpath "$work/baseline/in_orvalle.dll")")
fi

run_bench() { # name program args...
  local name=$1; shift
  local shown="cmake/wine-run.sh ${1#$top/}"
  local a
  for a in "${@:2}"; do shown+=" '$a'"; done
  echo "== $name: $shown" >&2
  local rc=0
  "$top/cmake/wine-run.sh" "$@" >"$work/$name.out" || rc=$?
  tr -d '\r' <"$work/$name.out" >"$work/$name.md"
  # The shell command goes under the section's title.
  shown="$shown" awk 'NR == 1 { print; print ""; print "Command: `" ENVIRON["shown"] "`"; next } { print }' \
    "$work/$name.md" >"$work/$name.section"
  grep -v '^@summary ' "$work/$name.section" >&2 || true
  [ $rc -eq 0 ] || echo "run.sh: $name exited with $rc" >&2
}

run_bench convert "$bin/bench_convert.exe" "--decoder=$(winpath "$bin/aa_mp3dec.exe")" \
  "--host=$(winpath "$bin/orvalle_host.exe")" "--plugins=$(winpath "$work/plugins")" \
  "--input=$(winpath "$long")" "--short=$(winpath "$short")" "--work=$(winpath "$work")" --runs=5
run_bench convert-read "$bin/bench_convert.exe" --read=yes "--decoder=$(winpath "$bin/aa_mp3dec.exe")" \
  "--host=$(winpath "$bin/orvalle_host.exe")" "--plugins=$(winpath "$work/plugins")" \
  "--input=$(winpath "$long")" "--work=$(winpath "$work")" --runs=5
run_bench outputs "$bin/bench_outputs.exe" "--plugin=$dll" "--decoder=$(winpath "$bin/aa_mp3dec.exe")" \
  "--input=$(winpath "$long")" "--work=$(winpath "$work")" --runs=11
run_bench cpu "$bin/bench_cpu.exe" "--plugin=$dll" "--input=$(winpath "$long")" --window=60 --settle=3 \
  ${baseline_args[@]+"${baseline_args[@]}"}
run_bench cpu-replaygain "$bin/bench_cpu.exe" "--plugin=$dll" "--input=$(winpath "$tagged")" --replaygain=yes \
  --window=60 --settle=3
run_bench latency "$bin/bench_latency.exe" "--plugin=$dll" "--input=$(winpath "$long")" \
  "--log=$(winpath "$work/decoder.log")" --samples=150
run_bench memory "$bin/bench_memory.exe" "--plugin=$dll" "--input=$(winpath "$short")" \
  "--decoder=$(winpath "$bin/aa_mp3dec.exe")" "--scratch=$(winpath "$work/control.wav")" --playbacks=1000
run_bench track-change "$bin/bench_track_change.exe" "--plugin=$dll" \
  "--decoder=$(winpath "$bin/aa_mp3dec.exe")" "--short=$(winpath "$minute")" "--long=$(winpath "$hour")" \
  "--work=$(winpath "$work")" --tracks=10 --rounds=3 --long-runs=5 --closes=5
run_bench early-start "$bin/bench_early_start.exe" "--plugin=$dll" \
  "--decoder=$(winpath "$bin/aa_mp3dec.exe")" "--input=$(winpath "$minute")" "--work=$(winpath "$work")" \
  --runs=7 --speed=30
rm -f "$work/alone.wav" "$work/plugin.wav" "$work/control.wav" "$work/outputs-reference.wav"

elapsed=$(( $(date +%s) - began ))
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
marker='<!-- End of the part that bench/run.sh writes; the notes below are kept. -->'
notes=""
if [ -f "$doc" ] && grep -qF "$marker" "$doc"; then
  notes=$(awk -v m="$marker" 'kept { print } $0 == m { kept = 1 }' "$doc")
fi
{
  echo "# Performance"
  echo ""
  echo "Written by \`bash bench/run.sh $(basename "$build")\` (after \`ORVALLE_BUILD=$(basename "$build") ./orvalle.sh build\`),"
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), in ${elapsed} s. Each benchmark measures its figures side by side in one"
  echo "run; the command of each is given with it."
  echo ""
  echo "Machine: $(nproc) processors (nproc), CPU \"$cpu\" (/proc/cpuinfo), $(wine --version),"
  echo "Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the run (a shared machine)."
  echo ""
  echo "| Figure | Goal | Measured | Verdict |"
  echo "|---|---|---|---|"
  for name in convert convert-read outputs cpu cpu-replaygain latency memory track-change early-start; do
    sed -n 's/^@summary //p' "$work/$name.section"
  done
  for name in convert convert-read outputs cpu cpu-replaygain latency memory track-change early-start; do
    echo ""
    grep -v '^@summary ' "$work/$name.section"
  done
  echo ""
  echo "$marker"
  printf '%s\n' "$notes"
} >"$doc"
echo "Wrote $doc in ${elapsed} s" >&2
