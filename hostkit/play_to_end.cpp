/*
 * Pumps messages until the end-of-stream count rises above the caller's earlier reading.
 */
#include "hostkit/play_to_end.h"

namespace hostkit {

bool PlayToEnd(HostWindow& window, int endsBefore, DWORD timeoutMs)
{
    return window.PumpUntil([&] { return window.EndOfStreamCount() > endsBefore; }, timeoutMs);
}

}  // namespace hostkit
