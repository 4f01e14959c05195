// The host's own file-information dialog (from version 5): the host asks
// the plug-in that claims a file whether to show it, and then for the panes
// the plug-in adds. Both are the delegate's, forwarded when it exports
// them, through the gate of config/extended_info.h; without them the host
// falls back to the record's InfoBox.
#pragma once

#include <windows.h>
#include <stddef.h>

// Non-zero when the delegate wants the host's dialog for the file; 0 for
// a null or empty name, no delegate or no such export, or the gate closed.
int ForwardUseUnifiedFileInfoDlg(const wchar_t* file);
// The delegate's pane n for the file, a child of parent, its tab's name in
// name (terminated within namelen); null, name untouched, when there is none.
HWND ForwardAddUnifiedFileInfoPane(int n, const wchar_t* file, HWND parent, wchar_t* name, size_t namelen);
