#!/usr/bin/env bash
# ./orvalle.sh release: the release files in <build>/release/:
#   in_orvalle-<version>.zip        in_orvalle.dll and USER-GUIDE.txt
#   in_orvalle-<version>-setup.exe  the installer (built by the build's
#                                   orvalle_installer target, with NSIS)
#   bash release/make-release.sh <build-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m -- "${1:?usage: make-release.sh <build-dir>}")

dll="$build/bin/in_orvalle.dll"
out="$build/release"

if [ ! -f "$build/Makefile" ]; then
  echo "make-release.sh: $build is not a configured build; run ./orvalle.sh build first" >&2
  exit 2
fi
# The version is named once, in the plug-in's constants header; the build
# reads it from there (release/CMakeLists.txt) and keeps it in its cache.
version=$(sed -n 's/^ORVALLE_RELEASE_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "make-release.sh: the build knows no release version (is makensis installed?)" >&2
  exit 2
fi
zipfile="$out/in_orvalle-$version.zip"
setup="$out/in_orvalle-$version-setup.exe"
if ! command -v makensis >/dev/null 2>&1; then
  echo "make-release.sh: makensis is missing (Debian package nsis)" >&2
  exit 2
fi
# Builds the DLL too, if it is stale.
cmake --build "$build" --target orvalle_installer -- --no-print-directory >/dev/null
[ -f "$dll" ] && [ -f "$setup" ] || { echo "make-release.sh: the build made no $dll or $setup" >&2; exit 2; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$dll" "$stage/in_orvalle.dll"
# The guide is read on Windows: CRLF lines, UTF-8 with a byte-order mark so
# that Notepad shows its Japanese lines.
{ printf '\357\273\277'; sed 's/$/\r/' "$here/USER-GUIDE.txt"; } >"$stage/USER-GUIDE.txt"
touch -r "$dll" "$stage/USER-GUIDE.txt"
mkdir -p "$out"
rm -f "$zipfile"
(cd "$stage" && zip -q -X -9 "$zipfile" in_orvalle.dll USER-GUIDE.txt)

echo "Release $version:"
for f in "$zipfile" "$setup"; do
  printf '  %s  (%s bytes)\n' "$f" "$(stat -c %s "$f")"
done
echo "  the zip holds: $(unzip -Z1 "$zipfile" | tr '\n' ' ')"
