// What a process holds, counted from outside the plug-in: kernel handles,
// private memory, child processes and files. The soak and fault tests compare
// these before and after playback to find anything left behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Kernel handles open in this process. Where the platform's own count is
// unavailable (Wine reports 0), every handle value up to the highest slot
// in use is asked for its information, which only an open handle answers.
int OpenHandleCount();

// The values of the handles open now, in ascending order, found by asking
// every value up to the highest slot in use (see OpenHandleCount).
std::vector<uintptr_t> OpenHandleValues();
// The kinds of the handles open now that are not in before, for a failure
// message: "Event x2, File x1", or "none".
std::string DescribeHandlesSince(const std::vector<uintptr_t>& before);

// How many handles one WaitForInputIdle leaves open in the caller, found by
// waiting on a window program started from commandLine; -1 when it cannot
// be started. Wine 8 hands out a new handle to the child's idle event on
// every call and never closes it; Windows leaves none. Every Play waits once,
// so a count of handles over many playbacks must allow for this.
int HandlesLeftPerIdleWait(const std::string& commandLine);

// The process's private bytes (committed memory no other process shares);
// under Wine, which reports none, its anonymous resident and swapped memory;
// 0 when the platform reports neither.
uint64_t PrivateBytes();

// Ids of the live processes named exeName (case-insensitive) whose parent
// is parentId.
std::vector<DWORD> ChildProcessIds(DWORD parentId, const char* exeName);

// Ids of the threads of this process.
std::set<DWORD> OwnThreadIds();

// Names of the files in folder that match pattern ("orv*.tmp").
std::vector<std::string> FilesMatching(const std::string& folder, const char* pattern);
// How many files in folder match pattern once their count is expected, or
// after boundMs when it never gets there: the plug-in deletes a finished
// temp file on a worker of its own, a moment after the call that ended it.
size_t FilesMatchingOnceSettled(const std::string& folder, const char* pattern, size_t expected,
                                DWORD boundMs = 3000);

// Points TMP and TEMP at folder for as long as it lives, so the temp file
// that Init creates and Quit deletes can be seen; puts back what was there.
class TempFolderOverride {
public:
    explicit TempFolderOverride(const std::string& folder);
    // A folder whose name the ANSI code page may not hold.
    explicit TempFolderOverride(const std::wstring& folder);
    ~TempFolderOverride();
    TempFolderOverride(const TempFolderOverride&) = delete;
    TempFolderOverride& operator=(const TempFolderOverride&) = delete;

private:
    struct Saved {
        const wchar_t* name;
        bool present;
        std::wstring value;
    };
    std::vector<Saved> saved_;
};
