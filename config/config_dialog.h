// The configuration dialog (resource 101): the decoder's and the delegate's
// paths, each with browse and default buttons.
#pragma once

#include <windows.h>
#include <commdlg.h>

void __cdecl Config(HWND parent);
INT_PTR ShowConfigDialog(HWND parent);
INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// 0 both paths accepted and stored; 1 the decoder path failed its check; 2
// the delegate path failed its check; 3 the settings could not be stored
// (the user has been told).
int ApplyConfigDialog(HWND dialog);

// The browse buttons' open-file record as last used, and its buffer.
const OPENFILENAMEA& BrowseRecord();
const char* BrowseBuffer();
