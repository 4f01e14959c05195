#!/usr/bin/env bash
# Regenerates the sample media in this folder (Debian packages: sox, lame,
# perl). The output is deterministic: running it again gives the same bytes
# with the same tool versions (SoX 14.4.2, LAME 3.100).
#   bash tests/media/make-media.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Source signals: sine sweeps, different in each channel so that a swapped
# or merged channel shows in a comparison, faded to avoid clicks. -R keeps
# sox from seeding anything with the time.
sweep() { # rate channels seconds out
  local rate=$1 ch=$2 secs=$3 out=$4
  local top=$((rate * 2 / 5))
  if [ "$ch" = 2 ]; then
    sox -R -n -r "$rate" -b 16 -c 2 "$out" synth "$secs" \
      sine 220-$((top / 2)) sine $((top * 3 / 4))-330 vol 0.5 fade t 0.05 "$secs" 0.05
  else
    sox -R -n -r "$rate" -b 16 -c 1 "$out" synth "$secs" \
      sine 150-$((top * 3 / 4)) vol 0.5 fade t 0.05 "$secs" 0.05
  fi
}

encode() { # source.wav target.mp3 lame-options...
  local src=$1 dst=$2; shift 2
  lame --quiet --nohist "$@" "$src" "$here/$dst"
}

sweep 44100 2 3 "$work/s44.wav"
sweep 22050 1 2 "$work/m22.wav"
sweep 48000 2 2 "$work/s48.wav"
sweep 16000 2 2 "$work/s16.wav"
sweep 8000 1 2 "$work/m8.wav"
sweep 44100 1 2 "$work/m44.wav"
sweep 32000 2 2 "$work/s32.wav"

# MPEG-1 Layer III, 44.1 kHz stereo, constant 128 kbit/s.
encode "$work/s44.wav" stereo-44k-cbr128.mp3 -b 128 --cbr
# MPEG-2, 22.05 kHz mono, constant 48 kbit/s.
encode "$work/m22.wav" mono-22k-cbr48.mp3 -b 48 --cbr -m m
# MPEG-1, 48 kHz stereo, variable bit rate.
encode "$work/s48.wav" stereo-48k-vbr.mp3 -V 4 --vbr-new
# MPEG-2, 16 kHz joint stereo, constant 32 kbit/s.
encode "$work/s16.wav" stereo-16k-mpeg2.mp3 -b 32 --cbr
# MPEG-2.5, 8 kHz mono, constant 16 kbit/s.
encode "$work/m8.wav" mono-8k-mpeg25.mp3 -b 16 --cbr -m m
# A 2 KiB-padded ID3v2 tag in front of the audio.
encode "$work/m44.wav" id3v2-tagged.mp3 -b 96 --cbr -m m --id3v2-only \
  --pad-id3v2-size 2048 --tt "Orvalle Sample Title" --ta "Orvalle Tests" \
  --tl "Sample Media" --ty 2024 --tn 3
# An ID3v1 tag (the last 128 bytes) only, 32 kHz.
encode "$work/s32.wav" id3v1-tagged.mp3 -b 96 --cbr --id3v1-only \
  --tt "Orvalle ID3v1 Title" --ta "Orvalle Tests" --tl "Sample Media" --ty 2024

# Tags for the host's library, written by perl in front of an untagged
# encode so that each frame's encoding is the one named: an ID3v2.3 tag whose
# text frames are UTF-16 with a byte-order mark (Japanese text), and one whose
# frames are ISO-8859-1 (letters of Western European languages).
sweep 22050 1 1 "$work/m22s.wav"
lame --quiet --nohist -b 32 --cbr -m m "$work/m22s.wav" "$work/plain22.mp3"
id3v2_tag() { # utf16|latin1 audio.mp3 target.mp3 then ID=text pairs (COMM=text for a comment)
  local encoding=$1 audio=$2 target=$3; shift 3
  perl -CA -MEncode -e '
    my ($encoding, @pairs) = @ARGV;
    my ($byte, $text) = $encoding eq "utf16"
      ? ("\x01", sub { my $s = shift; "\xFF\xFE" . encode("UTF-16LE", $s) })
      : ("\x00", sub { my $s = shift; encode("iso-8859-1", $s, Encode::FB_CROAK) });
    my $nul = $encoding eq "utf16" ? "\0\0" : "\0";
    my $body = "";
    for my $pair (@pairs) {
      my ($id, $value) = split /=/, $pair, 2;
      my $content = $id eq "COMM"
        ? $byte . "eng" . $text->("") . $nul . $text->($value)
        : $byte . $text->($value);
      $body .= $id . pack("N", length $content) . "\0\0" . $content;
    }
    $body .= "\0" x 256;  # padding
    my $n = length $body;
    my $size = pack("C4", ($n >> 21) & 0x7F, ($n >> 14) & 0x7F, ($n >> 7) & 0x7F, $n & 0x7F);
    print "ID3\x03\x00\x00", $size, $body;
  ' "$encoding" "$@" >"$here/$target"
  cat "$audio" >>"$here/$target"
}
id3v2_tag utf16 "$work/plain22.mp3" id3v2-japanese.mp3 \
  "TIT2=夜明けの表示" "TPE1=東京ソフト楽団" "TALB=日本の音" "TYER=2024" "TCON=J-Pop" \
  "COMM=テスト用の日本語タグ" "TRCK=5/12" "TPE2=表示アーティスト"
id3v2_tag latin1 "$work/plain22.mp3" id3v2-latin1.mp3 \
  "TIT2=Café Müller" "TPE1=Ærøskøbing Ensemble" "TALB=Señor Niño" "TYER=1999" "TCON=(8)" \
  "COMM=Grüße aus Köln" "TRCK=7" "TPE2=Les Élèves"

# PCM with known samples for byte-exact checks: 8 kHz mono 16-bit, 4000
# frames; frame i holds (i * 257 + 1) mod 65536 as a signed 16-bit value, so
# every byte value occurs in both the low and the high byte.
perl -e '
  my $n = 4000; my $data = "";
  for my $i (0 .. $n - 1) { $data .= pack("v", ($i * 257 + 1) & 0xFFFF); }
  my $fmt = pack("vvVVvv", 1, 1, 8000, 16000, 2, 16);
  print "RIFF", pack("V", 4 + 8 + 16 + 8 + length $data), "WAVE",
        "fmt ", pack("V", 16), $fmt, "data", pack("V", length $data), $data;
' > "$here/ramp-mono16.wav"

ls -l "$here"/*.mp3 "$here"/*.wav
