/*
 * Answers a delegating plug-in's requests for a track's title and length and for its information
 * box, and keeps a record of those calls. STANDIN_UNICODE chooses between a narrow and a wide pair
 * of entries with the same steps. Each entry first counts itself in, then notes its arguments in
 * the shared lastCalls, and only then checks the name and reads the track. The box turns the facts
 * read into text through the Describe helpers. StandinGetLastCalls hands out the address of the
 * live record, not a copy, so a reader sees it change as calls come in.
 */
#include "standins/delegate/file_info.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "standins/delegate/last_calls.h"
#include "standins/delegate/standin_version.h"
#include "standins/delegate/track_info.h"

namespace {

// Static storage starts every counter at zero and every pointer at null. Pointers are kept just as
// the caller passed them and may dangle after the call; the names are copied so that they stay
// readable.
StandinLastCalls lastCalls;

#ifndef STANDIN_UNICODE
// target needs kStandinNameCapacity bytes. A longer name is cut to leave room for the NUL, and a
// null one is recorded as empty.
void CopyName(const char* file, char* target) {
    if (!file) {
        target[0] = 0;
        return;
    }
    size_t length = strnlen(file, kStandinNameCapacity - 1);
    memcpy(target, file, length);
    target[length] = 0;
}
#endif

// Every value but 10 and 20 reads as MPEG-2.5, even 0, so this is asked only once a layer has been
// found.
const char* VersionName(int version) {
    return version == 10 ? "MPEG-1" : version == 20 ? "MPEG-2" : "MPEG-2.5";
}

// The order of the tests matters: an unreadable file also has no layer when InfoBox fills in empty
// facts, and it must be reported as unreadable. The last branch uses the layer as an index, so it
// must be 1 to 3 there.
void DescribeFormat(bool readable, const MpegFacts& f, char* text, size_t capacity) {
    if (!readable) {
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

// Minutes are not split into hours: 185250 ms gives "3:05 (185250 ms)" and 3600000 ms gives "60:00
// (3600000 ms)". Any negative length means unknown.
void DescribeLength(int lengthMs, char* text, size_t capacity) {
    if (lengthMs >= 0) {
        int seconds = lengthMs / 1000;
        snprintf(text, capacity, "%d:%02d (%d ms)", seconds / 60, seconds % 60, lengthMs);
    } else {
        snprintf(text, capacity, "unknown");
    }
}

#ifdef STANDIN_UNICODE

void CopyNameW(const wchar_t* file, wchar_t* wide, char* ansi) {
    wide[0] = 0;
    ansi[0] = 0;
    if (!file) return;
    size_t length = wcsnlen(file, kStandinNameCapacity - 1);
    memcpy(wide, file, length * sizeof(wchar_t));
    wide[length] = 0;
    // An explicit length means that no NUL is written, so n places it. A name needing more than
    // kStandinNameCapacity - 1 bytes makes the call return 0, and the ANSI copy is then empty
    // while the wide one is kept.
    int n = length == 0 ? 0
        : WideCharToMultiByte(CP_ACP, 0, wide, int(length), ansi, kStandinNameCapacity - 1, nullptr, nullptr);
    ansi[n] = 0;
}

// Appends ASCII or ANSI text to a wide buffer, bounded.
void AppendW(wchar_t* text, size_t capacity, const wchar_t* part) {
    // text must already end in a NUL, since its end is searched for on each call. Whatever does
    // not fit is dropped silently.
    size_t used = wcslen(text);
    while (*part && used + 1 < capacity) text[used++] = *part++;
    text[used] = 0;
}

void AppendAnsiW(wchar_t* text, size_t capacity, const char* part) {
    wchar_t wide[512];
    // Text that needs more than 512 characters with its NUL fails to convert and adds nothing.
    // InfoBox passes buffers of 64 and 256 bytes, which fit.
    int n = MultiByteToWideChar(CP_ACP, 0, part, -1, wide, 512);
    if (n <= 0) wide[0] = 0;
    wide[511] = 0;
    AppendW(text, capacity, wide);
}

#endif

// Counts a call in from its start to its end, noting the most at once.
class CallInside {
public:
    CallInside() {
        const LONG now = InterlockedIncrement(&lastCalls.callsInside);
        LONG most = lastCalls.mostCallsInside;
        // Raises the maximum without a lock and never lowers it. If this thread has 2 and read 1,
        // but another has stored 3 meanwhile, the exchange fails and returns 3, and the loop ends
        // because 2 is not above 3.
        while (now > most) {
            const LONG seen = InterlockedCompareExchange(&lastCalls.mostCallsInside, now, most);
            if (seen == most) break;
            most = seen;
        }
    }
    ~CallInside() { InterlockedDecrement(&lastCalls.callsInside); }
};

// The time GetFileInfo is told to take, in ms; 0 unless asked.
void TakeTheCallTime() {
    char text[16] = "";
    if (GetEnvironmentVariableA("ORVALLE_DELEGATE_CALL_MS", text, sizeof text) == 0) return;
    const int ms = atoi(text);
    // Text that is no number becomes 0 in atoi and causes no wait. Values of 10000 and more are
    // ignored, not shortened.
    if (ms > 0 && ms < 10000) Sleep(static_cast<DWORD>(ms));
}

}  // namespace

extern "C" StandinLastCalls* __cdecl StandinGetLastCalls(void) {
    return &lastCalls;
}

#ifndef STANDIN_UNICODE

void __cdecl GetFileInfo(char* file, char* title, int* lengthMs) {
    // Declared first, so it is destroyed last and the call counts as inside through the wait and
    // the reading.
    const CallInside inside;
    TakeTheCallTime();
    lastCalls.getFileInfoCount++;
    lastCalls.getFileInfoFilePointer = file;
    CopyName(file, lastCalls.getFileInfoFile);
    lastCalls.getFileInfoTitle = title;
    lastCalls.getFileInfoLength = lengthMs;

    // The call is already recorded here, so one without a name shows up in lastCalls too. Both
    // outputs are optional.
    if (!file || !file[0]) {
        if (title) title[0] = 0;
        if (lengthMs) *lengthMs = -1;
        return;
    }
    TrackInfo info;
    ReadTrackInfo(file, &info);
    // The copy has no bound of its own: the caller's buffer must take the whole title and its NUL.
    if (title) memcpy(title, info.title, strlen(info.title) + 1);
    if (lengthMs) *lengthMs = info.facts.lengthMs;
}

int __cdecl InfoBox(char* file, HWND parent) {
    const CallInside inside;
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
        // Zero facts with a length of -1 make the box say "unknown" and "the file cannot be read".
        info.facts = MpegFacts{};
        info.facts.lengthMs = -1;
    }
    char format[256];
    DescribeFormat(info.readable != 0, info.facts, format, sizeof format);
    char length[64];
    DescribeLength(info.facts.lengthMs, length, sizeof length);
    // The 1536 covers all but the title: 1000 of name, 63 of length, 255 of format and 32 of
    // labels make 1350.
    char text[kTitleCapacity + 1536];
    snprintf(text, sizeof text, "File: %.1000s\nTitle: %s\nLength: %s\nFormat: %s",
             file ? file : "", info.title, length, format);
    // The box is modal, so the call stays counted as inside until the user closes it.
    MessageBoxA(parent, text, STANDIN_DESCRIPTION, MB_OK | MB_ICONINFORMATION);
    return 0;
}

#else

void __cdecl GetFileInfo(const wchar_t* file, wchar_t* title, int* lengthMs) {
    const CallInside inside;
    TakeTheCallTime();
    lastCalls.getFileInfoCount++;
    lastCalls.getFileInfoFilePointer = file;
    CopyNameW(file, lastCalls.getFileInfoFileW, lastCalls.getFileInfoFile);
    lastCalls.getFileInfoTitle = title;
    lastCalls.getFileInfoLength = lengthMs;

    if (!file || !file[0]) {
        if (title) title[0] = 0;
        if (lengthMs) *lengthMs = -1;
        return;
    }
    TrackInfoW info;
    ReadTrackInfoW(file, &info);
    if (title) memcpy(title, info.title, (wcslen(info.title) + 1) * sizeof(wchar_t));
    if (lengthMs) *lengthMs = info.facts.lengthMs;
}

int __cdecl InfoBox(const wchar_t* file, HWND parent) {
    const CallInside inside;
    lastCalls.infoBoxCount++;
    lastCalls.infoBoxFilePointer = file;
    CopyNameW(file, lastCalls.infoBoxFileW, lastCalls.infoBoxFile);
    lastCalls.infoBoxParent = parent;

    TrackInfoW info;
    if (file && file[0]) {
        ReadTrackInfoW(file, &info);
    } else {
        info.title[0] = 0;
        info.readable = 0;
        info.facts = MpegFacts{};
        info.facts.lengthMs = -1;
    }
    char format[256];
    DescribeFormat(info.readable != 0, info.facts, format, sizeof format);
    char length[64];
    DescribeLength(info.facts.lengthMs, length, sizeof length);

    // The same text as the ANSI build's box, the name cut at 1000 characters.
    wchar_t name[1001] = L"";
    if (file) {
        size_t n = wcsnlen(file, 1000);
        memcpy(name, file, n * sizeof(wchar_t));
        name[n] = 0;
    }
    wchar_t text[kTitleCapacity + 1536];
    text[0] = 0;
    // Counted in characters, as AppendW expects; the size in bytes would let it write past the
    // end.
    const size_t capacity = sizeof text / sizeof text[0];
    AppendW(text, capacity, L"File: ");
    AppendW(text, capacity, name);
    AppendW(text, capacity, L"\nTitle: ");
    AppendW(text, capacity, info.title);
    AppendW(text, capacity, L"\nLength: ");
    AppendAnsiW(text, capacity, length);
    AppendW(text, capacity, L"\nFormat: ");
    AppendAnsiW(text, capacity, format);
    MessageBoxW(parent, text, STANDIN_DESCRIPTION_W, MB_OK | MB_ICONINFORMATION);
    return 0;
}

#endif
