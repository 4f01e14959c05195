#include "playback/play.h"

int __cdecl Play(char* /*file*/) { return -1; }
