/*
 * Measures this process's memory and handles in three separate ways. HookAllocations swaps import
 * slots of one module for the Counted functions, which forward to the saved originals and update
 * shared atomic totals that ReadAllocationCounts copies out. WalkHeaps and ReadOwnMemory keep no
 * state and ask the system afresh on each call. HandleTypes turns the system's handle table into
 * lines of text, and HandleTypeGrowth parses two such texts to find the increases. The allocation
 * totals stay at zero until HookAllocations has run, and they cover just the calls that go through
 * the changed slots.
 */
#include "bench/memory_probe.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Atomic because the hooked module may allocate from several threads at once. The first three only
// grow, so the cost of a stretch of work is the difference of two readings.
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<uint64_t> bytes{0};
std::atomic<uint32_t> largest{0};

using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);
using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);

// Filled by HookAllocations through the hooks table; a Counted function can run only once its slot
// is changed, and by then its pointer is set.
HeapAllocFn realHeapAlloc;
HeapFreeFn realHeapFree;
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;

// Takes the result of the real call, so a failed request (null) leaves all totals alone.
void Counted(const void* block, size_t size)
{
    if (!block)
        return;
    allocations++;
    bytes += size;
    // The largest request is kept in 32 bits, so a bigger one is clamped: 5 GiB is recorded as
    // 4,294,967,295, while bytes still gets the full size.
    const uint32_t asked = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    uint32_t seen = largest.load();
    // A failed exchange reloads seen, so a larger value from another thread is never overwritten.
    // With asked 500 and seen 300, if another thread stores 600 first, seen becomes 600 and the
    // loop ends.
    while (asked > seen && !largest.compare_exchange_weak(seen, asked)) {
    }
}

LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    LPVOID block = realHeapAlloc(heap, flags, size);
    Counted(block, size);
    return block;
}

BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    if (block)
        frees++;
    return realHeapFree(heap, flags, block);
}

void* __cdecl CountedMalloc(size_t size)
{
    void* block = realMalloc(size);
    Counted(block, size);
    return block;
}

void* __cdecl CountedCalloc(size_t count, size_t size)
{
    void* block = realCalloc(count, size);
    Counted(block, count * size);
    return block;
}

void* __cdecl CountedRealloc(void* old, size_t size)
{
    void* block = realRealloc(old, size);
    // The old pointer tells the cases apart. With a block and size 0 the runtime frees it, so only
    // a free is counted. A null result for a nonzero size means the old block still stands, so
    // nothing is counted. A null old pointer acts as malloc. Growing a block from 100 to 300 bytes
    // adds 300 to bytes, not 200.
    if (old && size == 0) {
        frees++;
    } else if (block) {
        // A move counts as a new allocation and the release of the old one.
        if (old)
            frees++;
        Counted(block, size);
    }
    return block;
}

void __cdecl CountedFree(void* block)
{
    if (block)
        frees++;
    realFree(block);
}

// One function to reroute: where it is exported, what takes its place, and the address of the real
// pointer that its replacement calls.
struct Hook {
    const char* dll;
    const char* name;
    void* replacement;
    void** original;
};

Hook hooks[] = {
    {"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(CountedHeapAlloc), reinterpret_cast<void**>(&realHeapAlloc)},
    {"kernel32.dll", "HeapFree", reinterpret_cast<void*>(CountedHeapFree), reinterpret_cast<void**>(&realHeapFree)},
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(CountedMalloc), reinterpret_cast<void**>(&realMalloc)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(CountedCalloc), reinterpret_cast<void**>(&realCalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(CountedRealloc), reinterpret_cast<void**>(&realRealloc)},
    {"msvcrt.dll", "free", reinterpret_cast<void*>(CountedFree), reinterpret_cast<void**>(&realFree)},
};

}  // namespace

// Only this module's own slots change. The C runtime's internal HeapAlloc calls go through other
// slots, so a malloc made by the module is not counted a second time as a heap allocation.
int HookAllocations(HMODULE module)
{
    // Looked up first so that a function that cannot be found leaves a null pointer, which makes
    // the loop below pass over its hook.
    for (Hook& hook : hooks)
        *hook.original = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(hook.dll), hook.name));

    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return 0;
    int changed = 0;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name;
         ++import) {
        const char* dllName = reinterpret_cast<const char*>(base + import->Name);
        // The loader has overwritten FirstThunk with addresses, so the function names can be read
        // only from this second array.
        if (!import->OriginalFirstThunk)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        // Both arrays run in step: entry n of names describes the function whose address is in
        // slot n. A zero entry ends them.
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries a number instead of a name, so there is nothing to
            // compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (Hook& hook : hooks) {
                if (!*hook.original || lstrcmpiA(dllName, hook.dll) != 0 ||
                    strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0)
                    continue;
                DWORD protection = 0;
                // Import slots are usually read-only once the module is loaded, and writing
                // without this would fault. A slot that cannot be made writable keeps its function
                // and is not counted as changed.
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                    continue;
                // Calls go on to whatever the slot held.
                *hook.original = reinterpret_cast<void*>(slots->u1.Function);
                // Comes after the original is saved, because another thread may call through the
                // slot as soon as it changes.
                slots->u1.Function = reinterpret_cast<DWORD_PTR>(hook.replacement);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
                ++changed;
            }
        }
    }
    return changed;
}

AllocationCounts ReadAllocationCounts()
{
    AllocationCounts counts;
    counts.allocations = allocations.load();
    counts.frees = frees.load();
    counts.bytes = bytes.load();
    counts.largest = largest.load();
    return counts;
}

void ResetLargest()
{
    largest = 0;
}

HeapUsage WalkHeaps()
{
    HeapUsage usage;
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    if (count > 256)
        count = 256;
    usage.heaps = static_cast<int>(count);
    for (DWORD i = 0; i < count; ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked adds no blocks but is still included in usage.heaps.
        if (!HeapLock(heaps[i]))
            continue;
        // HeapWalk starts at the beginning when the entry is zeroed and then continues from the
        // entry it last filled, so each heap needs a fresh one.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            // The walk also returns free ranges and region records; only blocks in use are summed,
            // without their overhead.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                usage.busyBytes += entry.cbData;
                usage.busyBlocks++;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return usage;
}

namespace {

// The system's handle table (NtQuerySystemInformation class 16), whose
// entries name their process; GetProcessHandleCount reports 0 under Wine.
struct HandleEntry {
    // The fields must match the system's record in order and size, since the table is read by
    // casting the raw buffer.
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct HandleTable {
    ULONG count;
    // Declared with one element, but count entries follow one another in the buffer.
    HandleEntry entries[1];
};
using QuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;

bool ReadHandleTable(std::vector<char>& buffer)
{
    auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return false;
    buffer.resize(1 << 20);
    // The table's size is not known beforehand, so a failed query is repeated with a buffer four
    // times as large: 1, 4, 16 and then 64 MiB.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        if (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) == 0)
            return true;
        buffer.resize(buffer.size() * 4);
    }
    return false;
}

long CountOwnHandles()
{
    std::vector<char> buffer;
    if (!ReadHandleTable(buffer))
        return -1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    long count = 0;
    for (ULONG i = 0; i < table->count; ++i)
        if (table->entries[i].processId == GetCurrentProcessId())
            ++count;
    return count;
}

// NtQueryObject's ObjectTypeInformation starts with the type's name.
using QueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kObjectTypeInformation = 2;

std::string TypeName(HANDLE handle)
{
    auto query = reinterpret_cast<QueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    alignas(8) char info[1024];
    ULONG got = 0;
    // The handle may have been closed since the table was read; it then counts under "?" instead
    // of ending the listing.
    if (!query || query(handle, kObjectTypeInformation, info, sizeof info, &got) != 0)
        return "?";
    struct CountedString {
        USHORT length;
        USHORT maximum;
        PWSTR buffer;
    };
    const auto* name = reinterpret_cast<const CountedString*>(info);
    char text[128] = "";
    // The length is in bytes, so "Event" has length 10 and 5 characters. Given an explicit length,
    // the conversion writes no terminator; the zeroed array and the byte held back supply it.
    WideCharToMultiByte(CP_UTF8, 0, name->buffer, name->length / 2, text, sizeof text - 1, nullptr, nullptr);
    return text[0] ? text : "?";
}

uint64_t CommittedPrivateBytes()
{
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* address = nullptr;
    // Steps from region to region, starting at address zero, until the query fails beyond the last
    // one. A region at 0x10000 of 0x3000 bytes leads on to 0x13000.
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the sum wraps round at the top of the address space, which would
        // otherwise start it over.
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

}  // namespace

ProcessMemory ReadOwnMemory()
{
    ProcessMemory memory;
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        memory.privateBytes = counters.PrivateUsage;
        if (memory.privateBytes == 0) {
            memory.privateBytes = counters.PagefileUsage;
            memory.privateFromPagefile = true;
        }
        memory.workingSet = counters.WorkingSetSize;
    }
    // Read before the handles are counted, because the handle table's buffer, 1 MiB or more, is
    // private memory of this process too.
    memory.committedPrivate = CommittedPrivateBytes();
    memory.handles = CountOwnHandles();
    return memory;
}

std::string HandleTypes()
{
    std::vector<char> buffer;
    if (!ReadHandleTable(buffer))
        return std::string();
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    std::vector<std::pair<std::string, int>> counts;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].processId != GetCurrentProcessId())
            continue;
        const std::string type = TypeName(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(table->entries[i].handle)));
        bool found = false;
        for (auto& entry : counts)
            if (entry.first == type) {
                ++entry.second;
                found = true;
            }
        if (!found)
            counts.emplace_back(type, 1);
    }
    // Pairs compare by their first member, so this sorts by type name and gives the same order
    // whatever the order of the table.
    std::sort(counts.begin(), counts.end());
    std::string text;
    for (const auto& entry : counts)
        text += entry.first + " " + std::to_string(entry.second) + "\n";
    return text;
}

namespace {

int CountIn(const std::string& lines, const std::string& type)
{
    size_t at = 0;
    while ((at = lines.find(type + " ", at)) != std::string::npos) {
        // A match must begin a line, since one type name can end another. In "KeyedEvent 2\nEvent
        // 5\n" the search for "Event " first hits position 5, is rejected, and then finds the line
        // at 13, giving 5.
        if (at == 0 || lines[at - 1] == '\n')
            return atoi(lines.c_str() + at + type.size() + 1);
        at += type.size();
    }
    return 0;
}

}  // namespace

std::string HandleTypeGrowth(const std::string& before, const std::string& after)
{
    std::string growth;
    size_t start = 0;
    while (start < after.size()) {
        const size_t end = after.find('\n', start);
        const std::string line = after.substr(start, end - start);
        start = end == std::string::npos ? after.size() : end + 1;
        // The last space is the separator, so a type name may itself contain spaces.
        const size_t space = line.rfind(' ');
        if (space == std::string::npos)
            continue;
        const std::string type = line.substr(0, space);
        // A type absent from before counts as 0 there, so all its handles are growth. "Event 5"
        // followed by "Event 7" gives "Event +2"; types that shrank or stayed level are left out.
        const int more = atoi(line.c_str() + space + 1) - CountIn(before, type);
        if (more > 0)
            growth += (growth.empty() ? "" : ", ") + type + " +" + std::to_string(more);
    }
    return growth.empty() ? "none" : growth;
}
