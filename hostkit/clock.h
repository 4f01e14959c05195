// The performance counter, the one steady clock every part of the kit and
// its users measure with, comparable across threads.
#pragma once

#include <windows.h>

namespace hostkit {

LONGLONG Ticks();
LONGLONG TicksPerSecond();
double TicksToMs(LONGLONG ticks);
// Milliseconds on the same clock.
double NowMs();

}  // namespace hostkit
