// Readers: the host's tools (format converter, Replay Gain scanner, CD
// burner) pull an MP3's decoded PCM through them as fast as the decoder
// makes it, with no output, visualisation or DSP. Each reader has a decode
// session of its own (decoder, job, temp file, header) beside the
// playback's, which it never touches, and may be used from any thread.
//
// The host holds a reader by a handle that is checked against the table
// here, never taken back as a pointer: a stale or made-up handle finds
// nothing and gets 0. One call works on a reader at a time; a second call
// on the same reader meanwhile gets 0.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "core/file_identity.h"

// The decoded format and the PCM byte count of an opened reader: exact once
// the decoder has set the frame count, else estimated from the delegate's
// track length, -1 when neither is known.
struct ReaderFormat {
    int bitsPerSample = 0;
    int channels = 0;
    int sampleRate = 0;
    int size = -1;
};

// Readers open at the same time, at most.
constexpr int kMaxReaders = 64;
// A decoder that writes nothing for this long while alive has ended, so a
// conversion never hangs.
constexpr DWORD kReaderStallMs = 10000;
// What Quit gives the readers of its bound: their calls in progress end
// within two slices, and their decoders are asked to close for this long
// before they are terminated.
constexpr DWORD kReaderQuitMs = 2000;
constexpr DWORD kReaderQuitCloseWaitMs = 500;

// Lets OpenReader admit readers (Init, of a plug-in that is enabled).
void AdmitReaders();
// Ends every reader: admits no more calls, makes the calls in progress
// return (within two slices) and waits for them, at most budgetMs and
// letting sent messages through on the host's main thread, then ends each
// reader's decoder and deletes its temp file. Every handle is stale
// afterwards. For Quit, and for an uninstall.
void EndAllReaders(DWORD budgetMs = kReaderQuitMs);

// A new reader of file (an ANSI path) and its format; 0, nothing started or
// left, for a missing or unreadable file, a plug-in that admits no readers,
// a decoder that cannot be started, ends without a header, writes a header
// that the playback would refuse, or shows none within the host's 5 s.
intptr_t OpenReader(const char* file, ReaderFormat* format);
// The same for a wide name (the newer host's openW): the decoder is given a
// name it can open (playback/decoder_name.h), a private one going with the
// reader.
intptr_t OpenReader(const wchar_t* file, ReaderFormat* format);
// Copies whole frames of PCM into dest until len (rounded down to whole
// frames) is filled, the data ends, or *killswitch turns non-zero (looked at
// every poll slice; null is never). The bytes copied; 0 at the end, on a
// kill, or for a bad call.
size_t ReadFromReader(intptr_t handle, char* dest, size_t len, const volatile int* killswitch);
// Moves the reading position to the frame at ms, waiting (bounded) until the
// decoder has written that far: 1 when moved, 0 past the end, for a bad
// handle or a negative time.
int SeekReader(intptr_t handle, int ms);
// Ends the reader: its decoder, temp file and private name go to the
// retiring worker, which ends the decoder (through its window, then
// terminated, with Stop's bounds) and deletes the files a moment later. A
// bad handle does nothing. A call in progress on the reader is marked and
// ends it as it returns (one on another thread is awaited, a slice plus the
// decoder's close). Gives the reader's reference to this DLL when this
// close ended it: the caller drops it as the very last thing it does, since
// the host may have freed the DLL while the reader kept it loaded.
HMODULE CloseReader(intptr_t handle);

// Ends every reader that decodes this file (its decoder may hold the file
// against a tag writer), within budgetMs: as CloseReader ends one, and its
// handle finds nothing from then on, so the host's next call on it fails as
// on a file that went away. The readers ended.
int EndReadersOf(const FileIdentity& file, DWORD budgetMs);

// Readers in the table now: for tests, and for the uninstall, which leaves
// the DLL to the next start while one is still ending.
int OpenReaderCount();
