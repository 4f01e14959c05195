// Play: empty the temp file, start the decoder, wait for its header, open the
// output and start the streaming thread.
#pragma once

// 0 playing; -1 the file cannot be opened; 1 the decoder cannot be started or
// produced nothing usable; 2 the output cannot be opened; 3 no streaming
// thread.
int __cdecl Play(char* file);
