// Which record the host gets: the Unicode one only where the host process is
// known to take it, the ANSI one everywhere else.
//
// The loader of the host product accepts a Unicode record from version 5.3
// on; an older one refuses it and frees the DLL. winampGetInModule2 runs
// before the host sets hMainWindow, so the host cannot be asked by message:
// the choice is read from the version resource of the process's executable,
// once, and every doubt keeps the ANSI record.
#pragma once

enum class HostRecord {
    kAnsi,
    kUnicode,
};

// The record for a host whose executable is at path (an ANSI path): Unicode
// when its version resource names the host product ("Winamp", in any case,
// as ProductName, FileDescription or InternalName) and its numeric file
// version is 5.3 or later.
HostRecord RecordForHostExecutable(const char* path);

// The record for this process's host, chosen at the first call and the same
// ever after.
HostRecord RecordForThisHost();

// The end of the About box's last line: which record this host got.
const char* HostRecordNote(HostRecord record);
