// Numbers the plug-in names once: the version (shared with res/*.rc), the
// decoder's header size, the poll slice and every time bound.
#pragma once

#define ORVALLE_VERSION_MAJOR 0
#define ORVALLE_VERSION_MINOR 9
#define ORVALLE_VERSION_PATCH 0
#define ORVALLE_VERSION_BUILD 0
#define ORVALLE_STRINGIZE_(x) #x
#define ORVALLE_STRINGIZE(x) ORVALLE_STRINGIZE_(x)
// "0, 9, 0, 0" in the version resource; "0.9" where users read it.
#define ORVALLE_VERSION_STRING                                                            \
    ORVALLE_STRINGIZE(ORVALLE_VERSION_MAJOR) ", " ORVALLE_STRINGIZE(ORVALLE_VERSION_MINOR) ", " \
    ORVALLE_STRINGIZE(ORVALLE_VERSION_PATCH) ", " ORVALLE_STRINGIZE(ORVALLE_VERSION_BUILD)
#define ORVALLE_VERSION_DOTTED ORVALLE_STRINGIZE(ORVALLE_VERSION_MAJOR) "." ORVALLE_STRINGIZE(ORVALLE_VERSION_MINOR)
#define ORVALLE_PRODUCT_NAME "Orvalle"
#define ORVALLE_INTERNAL_NAME "in_orvalle"
#define ORVALLE_ORIGINAL_FILENAME "in_orvalle.dll"

#ifndef RC_INVOKED
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// Every path buffer holds MAX_PATH characters with the terminating NUL.
constexpr int kPathChars = MAX_PATH;
// A name the newer host hands a Unicode record: at most 1,040 characters,
// its own limit, held with the terminating NUL.
constexpr int kHostNameChars = 1041;
// The host lets GetFileInfo write a title of up to this many characters.
constexpr int kTitleChars = 2048;
// The decoder's command line: the formatter writes at most 1024 of these.
constexpr int kCommandLineChars = 1040;

// The decoder's WAV header: 56 bytes before the first PCM frame.
constexpr DWORD kWaveHeaderBytes = 56;
constexpr DWORD kFrameCountOffset = 44;

// Levels before the host sets any: full volume, and the pan at the centre,
// so a host that never sets the pan does not hear every track to one side.
constexpr int kInitialVolume = 255;
constexpr int kInitialPan = 0;
// The ClaimMp3 setting before Init has read it, and when plugin.ini has none.
constexpr bool kDefaultClaimMp3 = true;
// The PrestartNext setting when plugin.ini has none: the next track's
// decoder is started early in a host that can name the next entry.
constexpr bool kDefaultPrestartNext = true;

// Slice of every polling loop and wait, in ms.
constexpr DWORD pollInterval = 10;
// During the first slice of the wait for the decoder's header, the file is
// looked at this often.
constexpr DWORD kHeaderFirstLookMs = 1;
// Quit lets the retiring worker delete the finished temp files for at most
// this long; what is left goes to the next start's sweep.
constexpr DWORD kRetireQuitMs = 1000;

// Bounds on waits made on the host's main thread. The platform calls a window
// "not responding" after 5 s, so no entry may keep the host longer in all.
constexpr DWORD kMainThreadBudgetMs = 5000;
// Stop: the decoder's close.
constexpr DWORD kDecoderCloseWaitMs = 2000;
// A decoder that is terminated is waited for this long more.
constexpr DWORD kDecoderKillWaitMs = 1000;
// How long a tag write of the playing file waits, at most, for the decoder
// to let go of it before the playback is stopped and started again.
constexpr DWORD kTagWriteDecoderWaitMs = 1500;
// Of the host's bound, what that write keeps for the readers of the file,
// and for starting the playback again (Play, the seek) once it has stopped
// it.
constexpr DWORD kTagWriteReadersMs = 1000;
constexpr DWORD kTagWriteRestartMs = 2000;
// A seek that the streaming thread has begun to serve is waited for this
// long more, within the seek's own bound.
constexpr DWORD kSeekServiceWaitMs = 500;
// Quit keeps this much of its bound for releasing the delegate and the
// temp file after ending a playback the host did not stop.
constexpr DWORD kQuitReleaseReserveMs = 500;
// A private copy of a file the decoder cannot be given by name leaves this
// much of its entry's budget for starting the decoder and ending it.
constexpr DWORD kPrivateCopyReserveMs = 1500;
// Play keeps this much of its budget for ending a decoder that must be
// terminated after a failed start.
constexpr DWORD kPlayEndReserveMs = 500;
// Init asks the host's main window for its settings folder; a window of
// another thread that does not answer within this is taken as no answer.
constexpr DWORD kHostQueryTimeoutMs = 1000;
// An early session (playback/early_session.h) waits this long after a Stop
// for the Play that takes it over; the host's next Play comes within
// moments of its Stop, a user who stopped the player does not want a
// decoder left behind.
constexpr DWORD kEarlyKeepAfterStopMs = 2000;

// The host's output accepts at most this many bytes per Write; output and
// visualisation are fed in blocks of at least this many frames.
constexpr int kMaxWriteBytes = 8192;
constexpr int kMinWriteFrames = 576;
// A chunk is the output's free space at start, within these bounds (the Disk
// Writer reports about 666 MB, which a 32-bit process cannot double).
constexpr int kMinChunkFrames = kMinWriteFrames;
// ... and never less than this fraction of a second of audio (a quarter).
constexpr uint32_t kMinChunkPerSecond = 4;
// The widest format the stream hands on: 7.1 sound, and the highest rate of
// any output the host knows. The visualisation reads 576 frames of this
// width from the write position.
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMaxSampleRate = 768000;
constexpr int kMaxChunkBytes = 1 << 20;
// A streaming thread that runs pass after pass without sleeping (a
// conversion) yields the processor this often, in microseconds.
constexpr uint64_t kStreamYieldEveryUs = 2000;
// An output that frees more than this many slices' worth of audio during
// one sleep is drained faster than it plays (by a thread of its own); for
// it, passes that find nothing to do look again, giving way to other
// threads, for this many microseconds after the last one that moved
// something, before the thread sleeps a slice.
constexpr uint64_t kStreamFastDrainSlices = 4;
constexpr uint64_t kStreamIdleLookUs = 1000;
// Exit code given to a decoder that is still running after the close wait,
// so it can be told from one that ended by itself.
constexpr UINT kDecoderTerminatedExitCode = ERROR_PROCESS_ABORTED;
#endif
