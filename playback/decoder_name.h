// The name the decoder is given for a file. The decoder is an ANSI program:
// it reads its command line in the system's code page, so a name with a
// character outside it would reach it with a '?' and fail. In this order it
// gets:
//   1. the name itself, when it converts without loss and is shorter than
//      MAX_PATH;
//   2. else its short (8.3) name, when the volume keeps one that converts
//      and fits;
//   3. else a private name in the temp folder, ASCII with the file's own
//      extension: a hard link to the file where the temp folder is on the
//      same volume, otherwise a copy, made within the caller's budget. It
//      lives as long as the decode session and goes with it; one left by a
//      host that died goes with the stale temp files at the next Init.
#pragma once

#include <windows.h>

#include "core/constants.h"
#include "core/host_wait.h"

struct DecodeSession;

// How the name in the last successful PrepareDecoderName was found.
enum class DecoderNameKind {
    kOwn,
    kShort,
    kLink,
    kCopy,
};

// The name for file (a full path, wide, any length up to the host's) into
// name. False, nothing left behind, when there is none: the file is missing
// or unreadable, or a copy could not be finished within what budget has
// before kPrivateCopyReserveMs. A private name is kept in the session.
bool PrepareDecoderName(DecodeSession& session, const wchar_t* file, const Budget& budget, char (&name)[kPathChars],
                        DecoderNameKind* kind = nullptr);

// Closes and deletes the session's private name, if it has one; a second
// call does nothing. Only after the decoder has let go of it.
void ReleaseDecoderName(DecodeSession& session);
