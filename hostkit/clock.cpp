/*
 * Wraps the performance counter, whose raw ticks are scaled to milliseconds for reporting.
 */
#include "hostkit/clock.h"

namespace hostkit {

LONGLONG Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

LONGLONG TicksPerSecond()
{
    // The frequency is fixed while the system runs, so one query serves all later calls.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return frequency;
}

double TicksToMs(LONGLONG ticks)
{
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(TicksPerSecond());
}

double NowMs()
{
    return TicksToMs(Ticks());
}

}  // namespace hostkit
