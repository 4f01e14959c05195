// Play: empty the temp file, start the decoder, wait for its header, open the
// output and start the streaming thread.
#pragma once

#include <windows.h>

#include <cstdint>

// 0 playing; -1 the file cannot be opened; 1 the decoder cannot be started or
// produced nothing usable; 2 the output cannot be opened; 3 no streaming
// thread.
int __cdecl Play(char* file);
// The same for a wide name (the Unicode record's Play, and the narrow one's
// name widened): the name is kept whole in currentFile and the decoder is
// given a name it can open (playback/decoder_name.h).
int __cdecl PlayWide(const wchar_t* file);
// Play's start within budgetMs, without an entry of its own: for a steering
// entry that holds the guard already and does more in one entry.
int PlayWithin(const wchar_t* file, DWORD budgetMs);

// kbit/s for the host's display: bytes per millisecond (an integer division)
// times 8; 0 when the length is unknown.
int BitRateFor(uint64_t fileBytes, uint32_t trackMs);
