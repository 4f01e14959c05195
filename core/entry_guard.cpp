#include "core/entry_guard.h"

#include <atomic>

namespace {

// Each thread's depth of entries, and of steering ones among them, in one
// thread-local word: the low half and the high half. Nesting only happens on
// one thread (a sent message is handled by the thread it is sent to), while
// the host's other threads call the readers and the forwards beside it.
constexpr DWORD kNoSlot = TLS_OUT_OF_INDEXES;
std::atomic<DWORD> depthSlot{kNoSlot};
constexpr uintptr_t kSteeringUnit = 0x10000;

DWORD DepthSlot()
{
    DWORD slot = depthSlot.load();
    if (slot != kNoSlot)
        return slot;
    const DWORD made = TlsAlloc();
    DWORD expected = kNoSlot;
    if (!depthSlot.compare_exchange_strong(expected, made)) {
        // Another thread made one first.
        if (made != kNoSlot)
            TlsFree(made);
        return expected;
    }
    return made;
}

uintptr_t Depths()
{
    const DWORD slot = DepthSlot();
    return slot == kNoSlot ? 0 : reinterpret_cast<uintptr_t>(TlsGetValue(slot));
}

void SetDepths(uintptr_t value)
{
    const DWORD slot = DepthSlot();
    if (slot != kNoSlot)
        TlsSetValue(slot, reinterpret_cast<LPVOID>(value));
}

// Recorded requests, carried out by the host's thread that records them.
std::atomic<unsigned> nestedRequests{0};
std::atomic<unsigned long> quitCount{0};

void Nothing(DWORD) {}
NestedAction stopAction = Nothing;
NestedAction quitAction = Nothing;

}  // namespace

void SetStopAction(NestedAction stop)
{
    stopAction = stop ? stop : Nothing;
}

void SetQuitAction(NestedAction quit)
{
    quitAction = quit ? quit : Nothing;
}

EntryScope::EntryScope(EntryKind kind) : steers_(kind == EntryKind::kSteers), time_(kMainThreadBudgetMs)
{
    const uintptr_t depths = Depths();
    outerDepth_ = static_cast<unsigned>(depths & (kSteeringUnit - 1));
    outerSteering_ = static_cast<unsigned>(depths / kSteeringUnit);
    SetDepths(depths + 1 + (steers_ ? kSteeringUnit : 0));
}

EntryScope::~EntryScope()
{
    CarryOut();
    SetDepths(Depths() - 1 - (steers_ ? kSteeringUnit : 0));
}

bool EntryScope::DeferToOuter(NestedRequest request)
{
    if (!SteeringOutside())
        return false;
    if (request & kNestedQuit)
        PinThisModule();
    nestedRequests.fetch_or(request);
    return true;
}

unsigned EntryScope::CarryOut()
{
    if (carriedOut_ || !steers_ || SteeringOutside())
        return 0;
    carriedOut_ = true;
    const unsigned requests = nestedRequests.load();
    if (requests & kNestedQuit)
        QuitNow(*this, time_.Remaining());
    else if (requests & kNestedStop)
        StopNow(time_.Remaining());
    return requests;
}

void StopNow(DWORD budgetMs)
{
    stopAction(budgetMs);
    nestedRequests.fetch_and(~static_cast<unsigned>(kNestedStop));
}

void QuitNow(const EntryScope& scope, DWORD budgetMs)
{
    if (scope.Nested())
        PinThisModule();
    quitAction(budgetMs);
    // What was asked for further out is done with it.
    nestedRequests.store(0);
    quitCount.fetch_add(1);
}

bool NestedRequested(unsigned requests)
{
    return (nestedRequests.load() & requests) != 0;
}

unsigned long QuitCount()
{
    return quitCount.load();
}

unsigned EntryDepth()
{
    return static_cast<unsigned>(Depths() & (kSteeringUnit - 1));
}

bool InHostWait()
{
    return EntryDepth() != 0;
}

void ClearNestedRequests(unsigned requests)
{
    nestedRequests.fetch_and(~requests);
}

void EndEntryGuard()
{
    const DWORD slot = depthSlot.exchange(kNoSlot);
    if (slot != kNoSlot)
        TlsFree(slot);
}
