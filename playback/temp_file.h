// The decoded-audio temp file: the decoder writes it through its own handle,
// the plug-in reads it back through `tempFile` while it grows. The position
// of `tempFile` is the streaming position. Created by Init; every Play that
// finds it used hands it to the retiring worker (playback/retire.h) and
// takes a fresh one; Quit retires the last. The forms that take a decode session work on that
// session's file (a reader's, created by its open and deleted by its close);
// the others on the playback's.
#pragma once

#include <windows.h>

#include <cstdint>

struct DecodeSession;

// Creates a new uniquely named file ("orv" prefix) in the platform's temp
// folder, after deleting the stale files of that prefix there
// (DeleteStaleTempFiles), stores its long-form path in the ANSI code page in
// `tempPath` (the short form of a folder that the code page cannot name) and
// opens it, shared for reading and writing and not inheritable, into
// `tempFile`. When no name can be made or given in the code page, or the
// open fails, `tempFile` stays INVALID_HANDLE_VALUE, `tempPath` empty and no
// file is left.
void CreateTempFile();
// The same into the session; the stale files are deleted first only when
// asked (Init does, a reader need not).
void CreateTempFile(DecodeSession& session, bool deleteStale);

// Deletes the files in the temp folder that the platform made for this
// prefix and that no running instance holds open: those of hosts that ended
// without Quit.
void DeleteStaleTempFiles();

// The platform's temp folder with its trailing backslash, into kPathChars;
// false when there is none or it does not fit.
bool GetTempFolder(wchar_t* folder);
// Calls make(name, context) with fresh names of this prefix's form in
// folder ("orv", 1 to 4 hex digits, ".tmp", then extension if given),
// numbered from the tick count on, until it returns ERROR_SUCCESS (true,
// the name in made, kPathChars) or an error other than an existing name.
bool MakeUniqueTempName(const wchar_t* folder, const wchar_t* extension, DWORD (*make)(const wchar_t*, void*),
                        void* context, wchar_t* made);
// An extension a private name may carry: one of MPEG audio (".mp3", ".mp2",
// ".mp1", ".mpa", in any case). The clean-up of stale files takes such
// names and no others.
bool IsPrivateExtension(const wchar_t* extension);

// Empties the file: position 0, end of file there.
void TruncateTempFile();

// Gives the session an empty file for a new decoder: one that holds
// nothing stays; one that holds a finished decode is retired and a new one
// made in its place (no sweep), so freeing the old audio is never waited
// for; a session whose file went with its last decoder gets a new one.
// When no new file can be made, a held one is emptied and serves again.
// False when no file is held afterwards.
bool RenewTempFile(DecodeSession& session);

// Size in bytes, or -1 when no file is held or the query fails.
int64_t TempFileSize();
int64_t TempFileSize(const DecodeSession& session);

// Current position, or -1 when no file is held or the query fails.
// The frame count as the decoder has written it into the session's file,
// read through a handle of its own, so the position that another thread
// reads at stays; 0 while the decoder writes, or when it cannot be read.
uint32_t FrameCountOnDisk(const DecodeSession& session);
int64_t TempFilePosition();
int64_t TempFilePosition(const DecodeSession& session);

// Reads the part of the 56-byte header from *bytesRead on into `waveHeader`,
// advancing *bytesRead by what arrived. True once all 56 bytes are in; the
// position is then 56. False while some are missing (a read that returns
// nothing leaves *bytesRead as it was).
bool ReadWaveHeader(DWORD* bytesRead);
bool ReadWaveHeader(DecodeSession& session, DWORD* bytesRead);

// Re-reads the frame count at offset 44 into `waveHeader` and puts the
// position back where it was.
void RefreshFrameCount();
void RefreshFrameCount(DecodeSession& session);

// File offset of a frame, in 64 bits: 56 + frame x block align.
uint64_t FrameOffset(uint32_t frame, uint32_t blockAlign);

// Moves the position to the given frame of `waveHeader`'s format.
void SeekTempFile(uint32_t frame);

// The end-of-data rule, asked after a read that returned 0 bytes: the
// decoder has set a frame count and the position has reached the end of
// those frames. While the frame count is 0 the decoder is still writing.
bool DataHasEnded();
bool DataHasEnded(const DecodeSession& session);

// Closes `tempFile` and deletes the file at `tempPath`, each only if held,
// and resets both markers, so a second call does nothing.
void DeleteTempFile();
void DeleteTempFile(DecodeSession& session);
