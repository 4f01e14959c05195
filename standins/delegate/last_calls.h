// What the stand-in's entries last received, for tests that check what a
// host or the plug-in forwards to its delegate. Read it through the export
// StandinGetLastCalls; a test may clear it between cases.
#pragma once

#include <windows.h>

constexpr int kStandinNameCapacity = MAX_PATH;

struct StandinLastCalls {
    // GetFileInfo(file, title, lengthMs)
    int getFileInfoCount;
    const char* getFileInfoFilePointer;           // as passed, may be null
    char getFileInfoFile[kStandinNameCapacity];   // copy, cut to fit; "" for null
    char* getFileInfoTitle;
    int* getFileInfoLength;

    // InfoBox(file, parent)
    int infoBoxCount;
    const char* infoBoxFilePointer;
    char infoBoxFile[kStandinNameCapacity];
    HWND infoBoxParent;
};

using StandinGetLastCallsFn = StandinLastCalls* (__cdecl*)(void);
constexpr const char kStandinGetLastCallsExport[] = "StandinGetLastCalls";
