// The playback's decoder and the MP3 it reads. A tag writer rewrites that
// file while it plays, and a decoder that holds it without write sharing
// makes the save fail; a decoder that has ended holds nothing.
#pragma once

#include <windows.h>

// Waits, at most waitMs on the host's main thread (letting sent messages
// through), until the playback's decoder has ended. One that has finished
// decoding (its frame count is in the temp file) is asked to close through
// its window: the playback goes on from the temp file. True when no decoder
// runs any more; false when it still does, or when the host asked for a
// Stop or Quit from inside the wait. The decoder's handles stay for Stop.
bool AwaitDecoderLetsGoOfInput(DWORD waitMs);
