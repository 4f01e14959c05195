// What the stand-in's entries last received, for tests that check what a
// host or the plug-in forwards to its delegate. Read it through the export
// StandinGetLastCalls; a test may clear it between cases.
#pragma once

#include <windows.h>

constexpr int kStandinNameCapacity = MAX_PATH;

// The Unicode build (in_mp3w.dll) receives wide names and a wide title
// buffer: it keeps the names as received in the wide fields and, converted
// to the ANSI code page, in the char ones, so both builds can be asked alike.
struct StandinLastCalls {
    // GetFileInfo(file, title, lengthMs)
    int getFileInfoCount;
    const void* getFileInfoFilePointer;           // as passed, may be null
    char getFileInfoFile[kStandinNameCapacity];   // copy, cut to fit; "" for null
    void* getFileInfoTitle;
    int* getFileInfoLength;

    // InfoBox(file, parent)
    int infoBoxCount;
    const void* infoBoxFilePointer;
    char infoBoxFile[kStandinNameCapacity];
    HWND infoBoxParent;

    // Unicode build only; empty in the ANSI one.
    wchar_t getFileInfoFileW[kStandinNameCapacity];
    wchar_t infoBoxFileW[kStandinNameCapacity];

    // Calls of GetFileInfo and InfoBox inside the stand-in right now, on any
    // thread, and the most that were ever inside at once. With
    // ORVALLE_DELEGATE_CALL_MS set, GetFileInfo takes that long, so calls
    // that overlap show.
    volatile LONG callsInside;
    volatile LONG mostCallsInside;
};

using StandinGetLastCallsFn = StandinLastCalls* (__cdecl*)(void);
constexpr const char kStandinGetLastCallsExport[] = "StandinGetLastCalls";
