// The delegate must be a loadable input plug-in and must not be this plug-in
// itself; the latter is told by the strings of the file's version resource,
// so a renamed copy of this DLL is recognised as well.
//
// A delegate from a newer host may be a Unicode plug-in: its two entries take
// wide names and a wide title buffer of its own size. Either host may speak
// to either delegate: an ANSI host's names are widened on the way in and the
// title is brought back into its buffer of kTitleChars bytes; a Unicode
// host's names reach a Unicode delegate whole, and an ANSI delegate by the
// name itself or its short name, its title widened.
#include "config/delegate.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>

#include "config/extended_info.h"
#include "config/version_strings.h"
#include "core/ansi_path.h"
#include "core/ansi_text.h"
#include "core/constants.h"
#include "core/entry_guard.h"
#include "core/host_wait.h"
#include "core/lock.h"
#include "core/state.h"
#include "core/texts.h"

namespace {

// The delegate, from Init to Quit.
PluginModule inputPlugin;

// Calls into the delegate's record that have not returned yet, on any
// thread. Its information box runs a modal loop on the host's main thread,
// from which the host may call Quit: the delegate's frame is then still on
// the stack, and releasing its DLL would pull the code from under it.
std::atomic<long> delegateCallsInProgress{0};

// A classic input plug-in is written for calls from the host's main thread
// alone, while readers ask for lengths on the converter's threads: its
// record's entries are called with this lock held across the call, so two
// threads are never in them at once. It is recursive, so the host may call
// GetFileInfo from inside the delegate's own information box.
Lock delegateLock;

// Takes the lock within kDelegateTurnMs; on the host's thread sent messages
// get through meanwhile, so a delegate that sends to the host's window from
// another thread while it holds the lock cannot hang either.
bool TakeDelegateTurn()
{
    if (delegateLock.TryEnter())
        return true;
    const bool hostThread = OnHostThread();
    const Budget budget(kDelegateTurnMs);
    while (budget.Remaining() > 0) {
        if (hostThread)
            SleepLettingSentMessagesThrough(1);
        else
            Sleep(1);
        if (delegateLock.TryEnter())
            return true;
    }
    return false;
}

In_Module* LoadedDelegate();

// One call into the delegate's record: counted from before the delegate is
// looked at, and holding the delegate's turn.
class DelegateCall {
public:
    DelegateCall() : turn_(TakeDelegateTurn()) { delegateCallsInProgress.fetch_add(1); }
    ~DelegateCall()
    {
        delegateCallsInProgress.fetch_sub(1);
        if (turn_)
            delegateLock.Leave();
    }
    DelegateCall(const DelegateCall&) = delete;
    DelegateCall& operator=(const DelegateCall&) = delete;
    bool HasTurn() const { return turn_; }
    // The delegate to call: none without the turn.
    In_Module* Delegate() const { return turn_ ? LoadedDelegate() : nullptr; }

private:
    bool turn_;
};

}  // namespace

bool PluginModule::Load(const char* path)
{
    if (loaded || !path)
        return false;
    HINSTANCE dll = LoadLibraryA(path);
    if (!dll)
        return false;
    const auto getInModule = reinterpret_cast<GetInModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, kGetInModuleExport)));
    // A DLL that hands out no record has nothing the plug-in could forward to.
    In_Module* record = getInModule ? getInModule() : nullptr;
    if (!record) {
        FreeLibrary(dll);
        return false;
    }
    module = record;
    instance = dll;
    loaded = 1;
    return true;
}

// Forgets the DLL before releasing it, so neither a second Free nor a caller
// that still asks can reach the released record.
bool PluginModule::Free()
{
    if (!loaded)
        return false;
    HINSTANCE dll = instance;
    module = nullptr;
    instance = nullptr;
    loaded = 0;
    return FreeLibrary(dll) != FALSE;
}

void PluginModule::Abandon()
{
    module = nullptr;
    instance = nullptr;
    loaded = 0;
}

namespace {

struct SelfString {
    const char* name;
    const char* value;
};

// How this plug-in's own version resource names itself (res/in_orvalle.rc).
const SelfString kSelfStrings[] = {
    {"ProductName", ORVALLE_PRODUCT_NAME},
    {"FileDescription", ORVALLE_PRODUCT_NAME},
    {"OriginalFilename", ORVALLE_ORIGINAL_FILENAME},
};

}  // namespace

int CheckInputPluginFile(const char* path)
{
    if (!path || !PathFileExistsA(path))
        return kPluginCheckMissing;

    // Loading runs the candidate's start-up code and its winampGetInModule2;
    // nothing else of it is called, and nothing stays loaded.
    {
        PluginModule candidate;
        if (!candidate.Load(path))
            return kPluginCheckNotPlugin;
        candidate.Free();
    }

    // A file without a version resource or without a translation list
    // cannot name itself as this plug-in.
    const VersionStrings strings(path);
    if (strings.GetStatus() == VersionStrings::kReadFailed)
        return kPluginCheckVersionReadFailed;
    if (strings.GetStatus() != VersionStrings::kRead)
        return kPluginCheckUsable;
    for (const SelfString& expected : kSelfStrings) {
        const char* value = strings.Find(expected.name);
        if (!value || lstrcmpA(value, expected.value) != 0)
            return kPluginCheckUsable;
    }
    return kPluginCheckIsSelf;
}

int ValidateInputPluginPath(const char* path, HWND owner)
{
    const LocalizedText* text = nullptr;
    switch (CheckInputPluginFile(path)) {
    case kPluginCheckUsable:
        return 1;
    case kPluginCheckMissing:
        text = &kTextPluginNotFound;
        break;
    case kPluginCheckIsSelf:
        text = &kTextCannotSetSelf;
        break;
    default:
        text = &kTextNotInputPlugin;
        break;
    }
    ShowWarning(owner, *text);
    return 0;
}

// A host fills exactly these two fields of an input plug-in's record; the
// delegate's Init is never called.
int AttachInputPlugin(PluginModule& plugin, const char* path)
{
    if (!plugin.Load(path))
        return 0;
    In_Module* record = plugin.GetModule();
    record->hMainWindow = inModule.hMainWindow;
    record->hDllInstance = plugin.GetInstance();
    return 1;
}

int DetachInputPlugin(PluginModule& plugin)
{
    if (!plugin.IsLoaded())
        return 0;
    plugin.Free();
    return 1;
}

int AttachDelegate(const char* path)
{
    if (!AttachInputPlugin(inputPlugin, path))
        return 0;
    OpenExtendedInfo(inputPlugin.GetInstance());
    return 1;
}

int DetachDelegate()
{
    if (!inputPlugin.IsLoaded())
        return 0;
    const bool forwardsDone = DrainExtendedInfo();
    if (!forwardsDone || delegateCallsInProgress.load() != 0) {
        // A call still in the delegate returns through this DLL too, after
        // the host has freed it: both stay loaded until the process ends.
        inputPlugin.Abandon();
        PinThisModule();
        return 1;
    }
    return DetachInputPlugin(inputPlugin);
}

const PluginModule& Delegate()
{
    return inputPlugin;
}

long DelegateCallsInProgress()
{
    return delegateCallsInProgress.load();
}

// ---- the entries forwarded to the delegate ----

namespace {

// A Unicode record's entries are stored in fields of the char types.
template <typename Entry, typename Field>
Entry AsEntry(Field field)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(field));
}

In_Module* LoadedDelegate()
{
    return inputPlugin.IsLoaded() ? inputPlugin.GetModule() : nullptr;
}

void WideGetFileInfo(In_Module* delegate, const wchar_t* file, char* title, int* lengthMs)
{
    const auto entry = AsEntry<WideGetFileInfoFn>(delegate->GetFileInfo);
    if (!title) {
        entry(file, nullptr, lengthMs);
        return;
    }
    wchar_t wideTitle[kInModuleWideTitleChars];
    wideTitle[0] = L'\0';
    entry(file, wideTitle, lengthMs);
    wideTitle[kInModuleWideTitleChars - 1] = L'\0';
    WideToAnsiBounded(wideTitle, -1, title, kTitleChars);
}

// What a file the host knows nothing about gets: no title, unknown length.
void NoFileInfo(char* title, int* lengthMs)
{
    if (title)
        title[0] = '\0';
    if (lengthMs)
        *lengthMs = -1;
}

void NoFileInfo(wchar_t* title, int* lengthMs)
{
    if (title)
        title[0] = L'\0';
    if (lengthMs)
        *lengthMs = -1;
}

// The name an ANSI delegate is given for a wide one: the name itself or its
// short name, never a private copy (a title would be made from its name).
// An empty name stays empty. False when neither will do.
bool NameForAnsiDelegate(const wchar_t* file, char (&name)[kPathChars])
{
    name[0] = '\0';
    return !file[0] || AnsiPathOf(file, name);
}

}  // namespace

// A missing name means the file being played.
void __cdecl GetFileInfo(char* file, char* title, int* lengthMs)
{
    // Counted before the delegate is looked at: a reader calls from another
    // thread, and a Quit that finds the count raised keeps the delegate. A
    // call that does not get its turn in time (the information box is open)
    // answers as for a file nobody knows.
    const EntryScope scope;
    const DelegateCall call;
    In_Module* delegate = call.Delegate();
    if (!delegate || !delegate->GetFileInfo) {
        NoFileInfo(title, lengthMs);
        return;
    }
    const bool playing = !file || !file[0];
    if (IsUnicodeInModule(delegate)) {
        const WideCopy name(playing ? nullptr : file);
        WideGetFileInfo(delegate, playing ? currentFile : name.Get(), title, lengthMs);
        return;
    }
    char playingName[kPathChars];
    if (playing) {
        if (!NameForAnsiDelegate(currentFile, playingName)) {
            NoFileInfo(title, lengthMs);
            return;
        }
        file = playingName;
    }
    delegate->GetFileInfo(file, title, lengthMs);
}

void __cdecl GetFileInfoW(const wchar_t* file, wchar_t* title, int* lengthMs)
{
    // The Unicode record's entry, and the readers' question on their own
    // threads: the same guard and the same one turn as the narrow entry.
    const EntryScope scope;
    const DelegateCall call;
    In_Module* delegate = call.Delegate();
    if (!delegate || !delegate->GetFileInfo) {
        NoFileInfo(title, lengthMs);
        return;
    }
    if (!file || !file[0])
        file = currentFile;
    if (IsUnicodeInModule(delegate)) {
        // The delegate's title reaches the host as it wrote it, within the
        // host's buffer.
        wchar_t wideTitle[kInModuleWideTitleChars];
        wideTitle[0] = L'\0';
        AsEntry<WideGetFileInfoFn>(delegate->GetFileInfo)(file, title ? wideTitle : nullptr, lengthMs);
        if (title) {
            wideTitle[kInModuleWideTitleChars - 1] = L'\0';
            lstrcpynW(title, wideTitle, kInModuleWideTitleChars);
        }
        return;
    }
    char name[kPathChars];
    if (!NameForAnsiDelegate(file, name)) {
        NoFileInfo(title, lengthMs);
        return;
    }
    char ansiTitle[kTitleChars];
    ansiTitle[0] = '\0';
    delegate->GetFileInfo(name, title ? ansiTitle : nullptr, lengthMs);
    if (title) {
        ansiTitle[kTitleChars - 1] = '\0';
        AnsiToWideBounded(ansiTitle, -1, title, kInModuleWideTitleChars);
    }
}

int __cdecl InfoBox(char* file, HWND parent)
{
    const EntryScope scope;
    const DelegateCall call;
    In_Module* delegate = call.Delegate();
    if (!delegate || !delegate->InfoBox)
        return 1;
    if (IsUnicodeInModule(delegate)) {
        const WideCopy name(file);
        return AsEntry<WideInfoBoxFn>(delegate->InfoBox)(name.Get(), parent);
    }
    return delegate->InfoBox(file, parent);
}

int __cdecl InfoBoxW(const wchar_t* file, HWND parent)
{
    const EntryScope scope;
    const DelegateCall call;
    In_Module* delegate = call.Delegate();
    if (!delegate || !delegate->InfoBox)
        return 1;
    if (!file)
        file = L"";
    if (IsUnicodeInModule(delegate))
        return AsEntry<WideInfoBoxFn>(delegate->InfoBox)(file, parent);
    char name[kPathChars];
    if (!NameForAnsiDelegate(file, name))
        return 1;
    return delegate->InfoBox(name, parent);
}
