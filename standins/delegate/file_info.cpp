#include "standins/delegate/file_info.h"

#include <stdio.h>
#include <string.h>

#include "standins/delegate/last_calls.h"
#include "standins/delegate/standin_version.h"
#include "standins/delegate/track_info.h"

namespace {

StandinLastCalls lastCalls;

void CopyName(const char* file, char* target) {
    if (!file) {
        target[0] = 0;
        return;
    }
    size_t length = strnlen(file, kStandinNameCapacity - 1);
    memcpy(target, file, length);
    target[length] = 0;
}

const char* VersionName(int version) {
    return version == 10 ? "MPEG-1" : version == 20 ? "MPEG-2" : "MPEG-2.5";
}

void DescribeFormat(const TrackInfo& info, char* text, size_t capacity) {
    const MpegFacts& f = info.facts;
    if (!info.readable) {
        snprintf(text, capacity, "the file cannot be read");
    } else if (f.layer == 0) {
        snprintf(text, capacity, "no MPEG audio found");
    } else {
        static const char* const layers[] = {"", "I", "II", "III"};
        snprintf(text, capacity, "%s Layer %s, %d Hz, %s, %d kbit/s %s, %d frames (%s)",
                 VersionName(f.mpegVersion), layers[f.layer], f.sampleRate,
                 f.channels == 1 ? "mono" : "stereo", f.bitrateKbps,
                 f.variableRate ? "VBR" : "CBR", f.frameCount,
                 f.fromHeader ? "length from the VBR header" : "length from the frames");
    }
}

}  // namespace

extern "C" StandinLastCalls* __cdecl StandinGetLastCalls(void) {
    return &lastCalls;
}

void __cdecl GetFileInfo(char* file, char* title, int* lengthMs) {
    lastCalls.getFileInfoCount++;
    lastCalls.getFileInfoFilePointer = file;
    CopyName(file, lastCalls.getFileInfoFile);
    lastCalls.getFileInfoTitle = title;
    lastCalls.getFileInfoLength = lengthMs;

    if (!file || !file[0]) {
        if (title) title[0] = 0;
        if (lengthMs) *lengthMs = -1;
        return;
    }
    TrackInfo info;
    ReadTrackInfo(file, &info);
    if (title) memcpy(title, info.title, strlen(info.title) + 1);
    if (lengthMs) *lengthMs = info.facts.lengthMs;
}

int __cdecl InfoBox(char* file, HWND parent) {
    lastCalls.infoBoxCount++;
    lastCalls.infoBoxFilePointer = file;
    CopyName(file, lastCalls.infoBoxFile);
    lastCalls.infoBoxParent = parent;

    TrackInfo info;
    if (file && file[0]) {
        ReadTrackInfo(file, &info);
    } else {
        info.title[0] = 0;
        info.readable = 0;
        info.facts = MpegFacts{};
        info.facts.lengthMs = -1;
    }
    char format[256];
    DescribeFormat(info, format, sizeof format);
    char length[64];
    if (info.facts.lengthMs >= 0) {
        int seconds = info.facts.lengthMs / 1000;
        snprintf(length, sizeof length, "%d:%02d (%d ms)", seconds / 60, seconds % 60, info.facts.lengthMs);
    } else {
        snprintf(length, sizeof length, "unknown");
    }
    char text[kTitleCapacity + 1536];
    snprintf(text, sizeof text, "File: %.1000s\nTitle: %s\nLength: %s\nFormat: %s",
             file ? file : "", info.title, length, format);
    MessageBoxA(parent, text, STANDIN_DESCRIPTION, MB_OK | MB_ICONINFORMATION);
    return 0;
}
