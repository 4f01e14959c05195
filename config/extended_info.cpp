// Forwards pass the gate of core/call_gate.h: either a forward turns back
// or the closer waits for it.
#include "config/extended_info.h"

#include <atomic>

#include "core/ansi_path.h"
#include "core/ansi_text.h"
#include "core/call_gate.h"
#include "core/constants.h"
#include "core/host_wait.h"
#include "sdk/in_module.h"

namespace {

// Shared by the host's main thread (open, close, drain) and any number of
// the host's threads (forwards).
CallGate forwards;
std::atomic<DWORD> closedAt{0};
std::atomic<bool> closedAtSet{false};
// Written only while no forward is admitted; read by admitted forwards.
std::atomic<void*> entries[kDelegateExportCount] = {};
// The names, in DelegateExport order.
constexpr const char* kEntryNames[] = {
    kExtendedFileInfoExport,     kExtendedFileInfoWExport,     kSetExtendedFileInfoExport,
    kSetExtendedFileInfoWExport, kWriteExtendedFileInfoExport, kUseUnifiedFileInfoDlgExport,
    kAddUnifiedFileInfoPaneExport,
};
static_assert(sizeof kEntryNames / sizeof kEntryNames[0] == kDelegateExportCount, "one name an export");

// An answer of the other width is made in a buffer of its own, no larger
// than this.
constexpr int kMaxAnswerUnits = 1 << 16;

void TakeEntries(HMODULE dll)
{
    for (int i = 0; i < kDelegateExportCount; ++i)
        entries[i].store(dll ? reinterpret_cast<void*>(GetProcAddress(dll, kEntryNames[i])) : nullptr);
}

template <typename Char>
void TerminateWithin(Char* ret, int retlen)
{
    for (int i = 0; i < retlen; ++i)
        if (ret[i] == 0)
            return;
    ret[retlen - 1] = 0;
}

template <typename Char>
Char* AllocateUnits(int units)
{
    return static_cast<Char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(units) * sizeof(Char)));
}

void Release(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

int BoundedUnits(int retlen, int perUnit)
{
    return retlen > kMaxAnswerUnits / perUnit ? kMaxAnswerUnits : retlen * perUnit + 1;
}

}  // namespace

void OpenExtendedInfo(HMODULE delegate)
{
    forwards.admitting.store(false);
    TakeEntries(delegate);
    closedAtSet.store(false);
    forwards.admitting.store(true);
}

void CloseExtendedInfo()
{
    if (forwards.admitting.exchange(false)) {
        closedAt.store(GetTickCount());
        closedAtSet.store(true);
    }
}

bool DrainExtendedInfo()
{
    CloseExtendedInfo();
    const DWORD start = GetTickCount();
    DWORD bound = kForwardDrainMs;
    if (closedAtSet.load()) {
        // Unsigned differences stay right across the tick count's wrap.
        const DWORD sinceClose = start - closedAt.load();
        const DWORD left = sinceClose < kForwardDrainDeadlineMs ? kForwardDrainDeadlineMs - sinceClose : 0;
        if (left < bound)
            bound = left;
    }
    while (forwards.inProgress.load() != 0) {
        if (GetTickCount() - start >= bound) {
            // The forward still has to come back through this DLL, which the
            // host is about to unload: keep it loaded as well.
            PinThisModule();
            return false;
        }
        // On the host's main thread: messages sent to it get through.
        SleepLettingSentMessagesThrough(1);
    }
    TakeEntries(nullptr);
    return true;
}

DelegateForward::DelegateForward() : call_(forwards)
{
}

void* DelegateForward::EntryAddress(DelegateExport which) const
{
    return call_.Admitted() ? entries[which].load() : nullptr;
}

long ExtendedInfoForwardsInProgress()
{
    return forwards.inProgress.load();
}

namespace {

// What both exports share: the checks of the host's arguments, the gate that
// Quit closes, and the delegate's export of the caller's own width, asked
// directly. `other` serves a delegate that has only the other width.
template <typename Entry, typename Char, typename Other>
int Forward(const Char* file, const char* metadata, Char* ret, int retlen, DelegateExport same, Other other)
{
    if (!file || !file[0] || !metadata || !ret || retlen < 1)
        return 0;
    const DelegateForward call;
    if (!call.Admitted())
        return 0;
    if (const Entry entry = call.Entry<Entry>(same)) {
        if (!entry(file, metadata, ret, retlen))
            return 0;
        TerminateWithin(ret, retlen);
        return 1;
    }
    return other(call);
}

}  // namespace

int ForwardExtendedFileInfo(const char* file, const char* metadata, char* ret, int retlen)
{
    // A delegate with only the wide export: the name widened, the answer
    // brought back in the code page.
    return Forward<ExtendedFileInfoFn>(file, metadata, ret, retlen, kDelegateGetInfo,
                                       [&](const DelegateForward& call) {
        const auto wide = call.Entry<ExtendedFileInfoWFn>(kDelegateGetInfoW);
        if (!wide)
            return 0;
        const WideCopy name(file);
        const int units = BoundedUnits(retlen, 1);
        wchar_t* answer = AllocateUnits<wchar_t>(units);
        if (!answer)
            return 0;
        int result = 0;
        if (name.Get()[0] && wide(name.Get(), metadata, answer, units)) {
            answer[units - 1] = 0;
            WideToAnsiBounded(answer, -1, ret, retlen);
            result = 1;
        }
        Release(answer);
        return result;
    });
}

int ForwardExtendedFileInfoW(const wchar_t* file, const char* metadata, wchar_t* ret, int retlen)
{
    // A delegate with only the narrow export: a name it can open, and the
    // answer widened. A wide character needs at most three bytes.
    return Forward<ExtendedFileInfoWFn>(file, metadata, ret, retlen, kDelegateGetInfoW,
                                        [&](const DelegateForward& call) {
        const auto narrow = call.Entry<ExtendedFileInfoFn>(kDelegateGetInfo);
        if (!narrow)
            return 0;
        char name[kPathChars];
        if (!AnsiPathOf(file, name))
            return 0;
        const int bytes = BoundedUnits(retlen, 3);
        char* answer = AllocateUnits<char>(bytes);
        int result = 0;
        if (answer && narrow(name, metadata, answer, bytes)) {
            answer[bytes - 1] = 0;
            AnsiToWideBounded(answer, -1, ret, retlen);
            result = 1;
        }
        Release(answer);
        return result;
    });
}
