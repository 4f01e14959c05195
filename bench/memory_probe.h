// Memory figures of this process: the allocations one DLL makes (its import
// table's HeapAlloc/HeapFree and the C runtime's malloc family are routed
// through counters), the bytes in use on every heap of the process, and the
// process's private bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct AllocationCounts {
    long allocations = 0;   // successful HeapAlloc, malloc, calloc, realloc
    long frees = 0;         // HeapFree, free and realloc of a block to 0, non-null blocks
    uint64_t bytes = 0;     // bytes asked for by those allocations
    uint32_t largest = 0;   // largest single request since the last ResetLargest
};

// Routes module's imports of those functions through the counters; returns
// how many import slots were changed.
int HookAllocations(HMODULE module);
AllocationCounts ReadAllocationCounts();
void ResetLargest();

struct HeapUsage {
    uint64_t busyBytes = 0;
    long busyBlocks = 0;
    int heaps = 0;
};
// Walks every heap of the process (the process heap, the C runtime's, ...).
HeapUsage WalkHeaps();

struct ProcessMemory {
    // The commit charge as GetProcessMemoryInfo reports it: PrivateUsage
    // where the platform fills it, else PagefileUsage, which Windows reports
    // as the same number and Wine fills alone.
    uint64_t privateBytes = 0;
    bool privateFromPagefile = false;
    // Committed private pages, summed over a VirtualQuery walk.
    uint64_t committedPrivate = 0;
    uint64_t workingSet = 0;
    // Handles of this process in the system's handle table; -1 if unknown.
    long handles = -1;
};
ProcessMemory ReadOwnMemory();

// This process's handles by the name of their object type ("Event",
// "Process", ...), as "Type count" pairs, one per line, sorted by type.
std::string HandleTypes();
// The lines of after whose counts exceed before's, with the difference.
std::string HandleTypeGrowth(const std::string& before, const std::string& after);
