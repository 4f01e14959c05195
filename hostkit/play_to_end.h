// Playing a track to its end as a host does: pump the main window's
// messages until the end-of-stream message has come, within a bound.
#pragma once

#include <windows.h>

#include "hostkit/host_window.h"

namespace hostkit {

// Pumps until the window has seen one more end-of-stream message than
// endsBefore (true) or timeoutMs has passed (false).
bool PlayToEnd(HostWindow& window, int endsBefore, DWORD timeoutMs);

}  // namespace hostkit
