#include "plugin_host.h"

#include <cstring>

#include "hostkit/names.h"
#include "hostkit/play_to_end.h"
#include "paths.h"
#include "process_census.h"
#include "sdk/host_services.h"
#include "sdk/messages.h"

namespace {
// Appends the low byte first: 0x1234 in 2 bytes becomes 34 12, and higher bytes that don't fit are
// dropped. bytes may be at most 4, as a uint32_t cannot be shifted by 32.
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
    dllPath_ = hostkit::CopyPluginTo(BinPath("in_orvalle.dll"), folder_);
    window_.OnEndOfStream([this] {
        if (answerWithStop_ && Record())
            Record()->Stop();
    });
    window_.OnQuery(kHostQuerySettingsFolder, [this](WPARAM) {
        return settingsFolder_.empty() ? 0 : reinterpret_cast<LRESULT>(settingsFolder_.c_str());
    });
    // 0 is what the default handler would answer: a window that is no host's.
    window_.OnQuery(kHostQueryServices, [this](WPARAM) { return servicesAnswer_; });
}

PluginHost::~PluginHost()
{
    // The DLL must be out of the process first, since Windows does not delete the file of a loaded
    // module.
    Unload();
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
    if (!plugin_.Load(dllPath_))
        return false;
    // Init may already use the window and output fields, so they are filled before it runs.
    harness_.FillHostFields(plugin_.Record(), window_.Handle());
    if (callInit)
        plugin_.Record()->Init();
    return true;
}

void PluginHost::Unload()
{
    // Quit is code inside the DLL and has to run before Free. Without a record it is skipped, so
    // the destructor may follow an explicit Unload.
    if (Record())
        Record()->Quit();
    plugin_.Free();
}

void PluginHost::FreeWithoutQuit()
{
    plugin_.Free();
}

int PluginHost::Play(const std::string& file)
{
    // The record takes a writable char pointer, so it gets a copy, which lives only until this
    // call returns.
    std::string copy = file;
    return Record()->Play(&copy[0]);
}

int PluginHost::PlayEntry(int index)
{
    playlist_.SetPlaying(index);
    return hostkit::PlayNamed(Record(), playlist_.Entries().at(static_cast<size_t>(index)));
}

void PluginHost::OnMessage(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler)
{
    if (!handler) {
        const HWND window = window_.Handle();
        handler = [window, message](WPARAM wParam, LPARAM lParam) {
            return DefWindowProcA(window, message, wParam, lParam);
        };
    }
    window_.OnMessage(message, std::move(handler));
}

void PluginHost::Pump(DWORD ms)
{
    window_.Pump(ms);
}

bool PluginHost::PlayToEnd(DWORD timeoutMs)
{
    return hostkit::PlayToEnd(window_, window_.EndOfStreamCount(), timeoutMs);
}

int LiveChildProcesses(const char* exeName)
{
    return static_cast<int>(ChildProcessIds(GetCurrentProcessId(), exeName).size());
}

int LiveChildProcessesOnceSettled(const char* exeName, int expected, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    int count = LiveChildProcesses(exeName);
    while (count != expected && GetTickCount() - start < boundMs) {
        Sleep(5);
        count = LiveChildProcesses(exeName);
    }
    return count;
}

std::string DecodeWithStandin(const std::string& input, const std::string& scratchFolder)
{
    const std::string output = scratchFolder + "\\standin-alone.wav";
    // Emptied first, so that a frame count left by an earlier run in the same folder cannot pass
    // for this one's.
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
        // The frame count sits at offset 44 and the PCM starts at 56. A count of 0 means the
        // decoder has not set it yet, so the loop goes on.
        if (bytes.size() >= 56) {
            uint32_t frames = 0;
            memcpy(&frames, bytes.data() + 44, 4);
            if (frames != 0) {
                pcm = bytes.substr(56);
                break;
            }
        }
        // The 20 ms wait also paces the polling. If the decoder has exited, the file is read once
        // more, as it may have grown since the read above; here a frame count of 0 is accepted.
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0 && pcm.empty()) {
            const std::string last = ReadWholeFile(output);
            if (last.size() >= 56)
                pcm = last.substr(56);
            break;
        }
    }
    // Reached after success, exit and timeout alike. Termination is asynchronous, so the wait lets
    // the process let go of the output file before the caller uses the folder.
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return pcm;
}

std::string MakeWavWithHeader(const WavHeaderFields& header, uint32_t frames, uint32_t frameBytes)
{
    const uint32_t dataBytes = frames * frameBytes;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36, plus the data.
    WriteLE(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    WriteLE(wav, 16, 4);
    WriteLE(wav, 1, 2);
    WriteLE(wav, header.channels, 2);
    WriteLE(wav, header.sampleRate, 4);
    WriteLE(wav, header.sampleRate * header.blockAlign, 4);
    WriteLE(wav, header.blockAlign, 2);
    WriteLE(wav, header.bitsPerSample, 2);
    wav += "data";
    WriteLE(wav, dataBytes, 4);
    wav.reserve(wav.size() + dataBytes);
    // Each byte mixes one byte of the frame index with its position times 37. Frame 258 (0x102) of
    // 4 bytes gives 2, 1 ^ 37 = 36, 74 and 111.
    for (uint32_t frame = 0; frame < frames; ++frame)
        for (uint32_t byte = 0; byte < frameBytes; ++byte)
            wav.push_back(static_cast<char>((frame >> (8 * (byte % 4))) ^ (byte * 37)));
    return wav;
}

std::string MakeWav(int sampleRate, int channels, int bitsPerSample, uint32_t frames)
{
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bitsPerSample / 8);
    const WavHeaderFields header = {static_cast<uint32_t>(channels), static_cast<uint32_t>(sampleRate), blockAlign,
                                    static_cast<uint32_t>(bitsPerSample)};
    return MakeWavWithHeader(header, frames, blockAlign);
}

std::string WavPcm(const std::string& wav)
{
    return wav.size() > 44 ? wav.substr(44) : std::string();
}
