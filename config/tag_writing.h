// Tag writing, forwarded to the delegate's exports of the same name: the
// host's media library (edits, star ratings) and its Replay Gain scanner
// stage fields with Set and commit them with Write, through the plug-in
// that claims the file. The calls come from any of the host's threads and
// pass the gate of config/extended_info.h, as the reads do; a narrow call
// reaches a delegate that has only the wide export, and the reverse.
#pragma once

#include <windows.h>

// 1 when the delegate staged the field; 0, nothing staged, for a null or
// empty name or field, a null value, no delegate or no such export, the
// gate closed, or the delegate refusing.
int ForwardSetExtendedFileInfo(const char* file, const char* metadata, const char* value);
int ForwardSetExtendedFileInfoW(const wchar_t* file, const char* metadata, const wchar_t* value);
// 1 when the delegate wrote what was staged; 0 otherwise.
int ForwardWriteExtendedFileInfo();

// The file the last staged field named, in UTF-16, into name (capacity wide
// characters); false, name empty, when nothing is staged or it does not fit.
// Write is about this file.
bool StagedTagFile(wchar_t* name, int capacity);
// Forgets that file: the delegate that staged for it is gone (Quit).
void ForgetStagedTagFile();
