// The stand-in host run as a user runs it: a child process whose output is
// captured, every wait bounded so a fault fails the test instead of hanging
// it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

constexpr DWORD kHostTimeoutMs = 90000;

struct HostRun {
    bool finished = false;  // false: killed at the time limit
    DWORD exitCode = 0;
    std::string output;     // standard output and standard error together
};

// Looks at the host's output so far while it runs; returns true once it has
// done what it came for (it is then not called again).
using HostWatcher = std::function<bool(const Child& host, const std::string& output)>;

// Runs the host program (orvalle_host.exe, or orvalle_host_2_95.exe as an
// older host) of the bin folder with the arguments; a run that passes the
// limit is killed. A watcher, when given, sees the output as it comes, and
// the host gets a console of its own (that Ctrl+C can reach).
// A plug-ins folder for a host: the built plug-in and a plugin.ini naming
// the stand-in decoder and the delegate (by default the stand-in's ANSI
// build). False when one cannot be written.
bool PreparePluginsFolder(const std::string& folder, const std::string& delegate = "");

// With utf8, the arguments are UTF-8 and reach the host whole.
HostRun RunHostProgram(const std::string& program, const std::vector<std::string>& args,
                       DWORD timeoutMs = kHostTimeoutMs, const HostWatcher& watcher = nullptr, bool utf8 = false);
