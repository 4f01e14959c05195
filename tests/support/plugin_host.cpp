#include "plugin_host.h"

#include <cstring>

#include "paths.h"
#include "process_census.h"
#include "sdk/messages.h"

namespace {
const char kHostWindowClass[] = "OrvalleTestHost";

void WriteLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
}  // namespace

std::string StandinDecoderPath()
{
    return BinPath("aa_mp3dec.exe");
}

std::string StandinDelegatePath()
{
    return BinPath("in_mp3.dll");
}

PluginHost::PluginHost(const std::string& folderName)
{
    folder_ = MakeScratchDir(folderName);
    dllPath_ = folder_ + "\\in_orvalle.dll";
    CopyFileTo(BinPath("in_orvalle.dll"), dllPath_);

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kHostWindowClass;
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    window_ = CreateWindowA(kHostWindowClass, "Orvalle test host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

PluginHost::~PluginHost()
{
    Unload();
    if (window_)
        DestroyWindow(window_);
    RemoveTree(folder_);
}

void PluginHost::WriteSettings(const std::string& decoderPath, const std::string& delegatePath)
{
    std::string ini = "[Orvalle]\r\n";
    if (!decoderPath.empty())
        ini += "DecoderPath=" + decoderPath + "\r\n";
    if (!delegatePath.empty())
        ini += "InputPlugin(MP3)DllPath=" + delegatePath + "\r\n";
    WriteWholeFile(folder_ + "\\plugin.ini", ini);
}

bool PluginHost::Load(bool callInit)
{
    module_ = LoadLibraryA(dllPath_.c_str());
    if (!module_)
        return false;
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, kGetInModuleExport)));
    record_ = get ? get() : nullptr;
    if (!record_)
        return false;
    record_->hDllInstance = module_;
    harness_.FillHostFields(record_, window_);
    if (callInit)
        record_->Init();
    return true;
}

void PluginHost::Unload()
{
    if (record_)
        record_->Quit();
    record_ = nullptr;
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
}

void PluginHost::FreeWithoutQuit()
{
    record_ = nullptr;
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
}

int PluginHost::Play(const std::string& file)
{
    stopped_ = false;
    std::string copy = file;
    return record_->Play(&copy[0]);
}

LRESULT CALLBACK PluginHost::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* host = reinterpret_cast<PluginHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (host && message == WM_WA_MPEG_EOF) {
        ++host->endOfStream_;
        if (host->answerWithStop_ && host->record_) {
            host->record_->Stop();
            host->stopped_ = true;
        }
        return 0;
    }
    if (host && host->handler_ && host->handler_(message, wParam, lParam))
        return 0;
    if (host && message == WM_USER && lParam == 335)
        return host->settingsFolder_.empty() ? 0 : reinterpret_cast<LRESULT>(host->settingsFolder_.c_str());
    return DefWindowProcA(window, message, wParam, lParam);
}

void PluginHost::Pump(DWORD ms)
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

bool PluginHost::PlayToEnd(DWORD timeoutMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    const int before = endOfStream_;
    while (endOfStream_ == before && GetTickCount64() < end)
        Pump(10);
    return endOfStream_ != before;
}

int LiveChildProcesses(const char* exeName)
{
    return static_cast<int>(ChildProcessIds(GetCurrentProcessId(), exeName).size());
}

std::string DecodeWithStandin(const std::string& input, const std::string& scratchFolder)
{
    const std::string output = scratchFolder + "\\standin-alone.wav";
    WriteWholeFile(output, "");
    std::string command = "\"" + StandinDecoderPath() + "\" \"" + input + "\" \"" + output + "\" -auto -nobeep";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return std::string();
    std::string pcm;
    const ULONGLONG end = GetTickCount64() + 60000;
    while (GetTickCount64() < end) {
        const std::string bytes = ReadWholeFile(output);
        if (bytes.size() >= 56) {
            uint32_t frames = 0;
            memcpy(&frames, bytes.data() + 44, 4);
            if (frames != 0) {
                pcm = bytes.substr(56);
                break;
            }
        }
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0 && pcm.empty()) {
            const std::string last = ReadWholeFile(output);
            if (last.size() >= 56)
                pcm = last.substr(56);
            break;
        }
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return pcm;
}

std::string MakeWav(int sampleRate, int channels, int bitsPerSample, uint32_t frames)
{
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bitsPerSample / 8);
    const uint32_t dataBytes = frames * blockAlign;
    std::string wav = "RIFF";
    WriteLE(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    WriteLE(wav, 16, 4);
    WriteLE(wav, 1, 2);
    WriteLE(wav, static_cast<uint32_t>(channels), 2);
    WriteLE(wav, static_cast<uint32_t>(sampleRate), 4);
    WriteLE(wav, static_cast<uint32_t>(sampleRate) * blockAlign, 4);
    WriteLE(wav, blockAlign, 2);
    WriteLE(wav, static_cast<uint32_t>(bitsPerSample), 2);
    wav += "data";
    WriteLE(wav, dataBytes, 4);
    wav.reserve(wav.size() + dataBytes);
    for (uint32_t frame = 0; frame < frames; ++frame)
        for (uint32_t byte = 0; byte < blockAlign; ++byte)
            wav.push_back(static_cast<char>((frame >> (8 * (byte % 4))) ^ (byte * 37)));
    return wav;
}

std::string WavPcm(const std::string& wav)
{
    return wav.size() > 44 ? wav.substr(44) : std::string();
}
