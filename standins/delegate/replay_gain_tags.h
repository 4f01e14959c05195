// The Replay Gain values of an MP3 file as a scanner writes them: ID3v2
// TXXX frames (TXX in v2.2) whose description is the field's name, in any
// case ("REPLAYGAIN_TRACK_GAIN", "replaygain_album_peak"), the value text
// such as "-6.54 dB" or "0.987654321".
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// True when the field is one of replaygain_track_gain, _track_peak,
// _album_gain, _album_peak (any case). Its value then goes into text (cut to
// capacity - 1 characters): empty when the file has no such frame, as the
// host's scanner expects of a file it has still to measure.
bool ReplayGainField(const uint8_t* data, size_t size, const char* field, wchar_t* text, int capacity);
