#include "bench/bench_plugin.h"

#include <tlhelp32.h>

#include "bench/bench_output.h"
#include "sdk/messages.h"

namespace {

const char kWindowClass[] = "OrvalleBenchHost";
BenchPlugin* current = nullptr;

void __cdecl SAVSAInit(int, int) {}
void __cdecl SAVSADeInit(void) {}
void __cdecl SAAddPCMData(void*, int, int, int) {}
int __cdecl SAGetMode(void) { return 0; }
void __cdecl SAAdd(void*, int, int) {}
void __cdecl VSAAddPCMData(void*, int, int, int) {}
int __cdecl VSAGetMode(int* spectrum, int* wave)
{
    if (spectrum)
        *spectrum = 0;
    if (wave)
        *wave = 0;
    return 0;
}
void __cdecl VSAAdd(void*, int) {}
void __cdecl VSASetInfo(int, int) {}
int __cdecl DspIsActive(void) { return 0; }
int __cdecl DspDoSamples(short*, int frames, int, int, int) { return frames; }
void __cdecl EQSet(int, char*, int) {}
void __cdecl SetInfo(int, int, int, int) {}

}  // namespace

BenchPlugin::~BenchPlugin()
{
    Unload();
    if (window_)
        DestroyWindow(window_);
}

bool BenchPlugin::Load(const std::string& dllPath)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
    window_ = CreateWindowA(kWindowClass, "Orvalle bench host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window_)
        return false;
    current = this;

    module_ = LoadLibraryA(dllPath.c_str());
    if (!module_)
        return false;
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, kGetInModuleExport)));
    record_ = get ? get() : nullptr;
    if (!record_)
        return false;
    record_->hMainWindow = window_;
    record_->hDllInstance = module_;
    record_->SAVSAInit = SAVSAInit;
    record_->SAVSADeInit = SAVSADeInit;
    record_->SAAddPCMData = SAAddPCMData;
    record_->SAGetMode = SAGetMode;
    record_->SAAdd = SAAdd;
    record_->VSAAddPCMData = VSAAddPCMData;
    record_->VSAGetMode = VSAGetMode;
    record_->VSAAdd = VSAAdd;
    record_->VSASetInfo = VSASetInfo;
    record_->dsp_isactive = DspIsActive;
    record_->dsp_dosamples = DspDoSamples;
    record_->EQSet = EQSet;
    record_->SetInfo = SetInfo;
    record_->outMod = BenchOutput();
    return true;
}

void BenchPlugin::Init()
{
    if (record_)
        record_->Init();
}

void BenchPlugin::Unload()
{
    if (record_)
        record_->Quit();
    record_ = nullptr;
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
}

int BenchPlugin::Play(const std::string& file)
{
    std::string copy = file;
    return record_->Play(&copy[0]);
}

LRESULT CALLBACK BenchPlugin::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WA_MPEG_EOF && current) {
        ++current->endCount_;
        if (current->record_)
            current->record_->Stop();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void BenchPlugin::Pump(DWORD ms)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

bool BenchPlugin::PlayToEnd(DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    const int before = endCount_;
    while (endCount_ == before && GetTickCount64() < end)
        Pump(10);
    return endCount_ != before;
}

size_t SnapshotOwnThreads(DWORD* ids, size_t capacity)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    size_t count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && count < capacity)
            ids[count++] = entry.th32ThreadID;
    CloseHandle(snapshot);
    return count;
}

std::string ThreadIdsText(const DWORD* ids, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char one[16];
        wsprintfA(one, "%s%lu", i ? ", " : "", ids[i]);
        text += one;
    }
    return text.empty() ? "none" : text;
}

DWORD ChildProcessId(const char* exeName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD found = 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiA(entry.szExeFile, exeName) == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}
