// The host calls the plug-in again from inside each of its waits and modal
// loops, through a message sent to the host's window while the outer entry
// is in it: Init's box, the configuration dialog, the About box, the
// delegate's information box, Play's, Stop's and the seek's waits, a
// reader's getData on the host's thread, and the uninstall's end of the
// readers. Each of Stop, Quit, Quit then FreeLibrary, Play and a close of
// the waiting reader comes in each. Nothing crashes, the host's thread is
// back within 5 s, the outcome is the one rule's (core/entry_guard.h), and
// after the host's FreeLibrary no decoder and no temp file is left; a DLL
// that a Quit came into from inside one of its own entries stays loaded.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_capture.h"
#include "hostkit/extended_read.h"
#include "paths.h"
#include "plugin_host.h"
#include "process_census.h"

namespace {

constexpr UINT kNest = WM_APP + 21;
constexpr DWORD kHostBoundMs = 5000;
constexpr DWORD kTrackTimeoutMs = 30000;

enum class Place { InitBox, Dialog, About, InfoBox, PlayWait, StopWait, SeekWait, ReaderWait, UninstallWait };
enum class Call { Stop, Quit, QuitThenFree, Play, CloseReader };

// Steering entries refuse a nested Play and carry a nested Stop or Quit out
// as they return; the boxes, the dialog and a reader's wait let them run.
bool Steers(Place place)
{
    return place == Place::InitBox || place == Place::PlayWait || place == Place::StopWait ||
           place == Place::SeekWait || place == Place::UninstallWait;
}

bool HasReader(Place place)
{
    return place == Place::ReaderWait || place == Place::UninstallWait;
}

const char* PlaceName(Place place)
{
    switch (place) {
    case Place::InitBox: return "Init's box";
    case Place::Dialog: return "the dialog";
    case Place::About: return "About";
    case Place::InfoBox: return "the delegate's InfoBox";
    case Place::PlayWait: return "Play's wait";
    case Place::StopWait: return "Stop's wait";
    case Place::SeekWait: return "the seek's wait";
    case Place::ReaderWait: return "a reader's getData on the host's thread";
    case Place::UninstallWait: return "the uninstall's end of readers";
    }
    return "?";
}

const char* CallName(Call call)
{
    switch (call) {
    case Call::Stop: return "Stop";
    case Call::Quit: return "Quit";
    case Call::QuitThenFree: return "Quit then FreeLibrary";
    case Call::Play: return "Play";
    case Call::CloseReader: return "close of the waiting reader";
    }
    return "?";
}

using UninstallFn = int(__cdecl*)(HINSTANCE, HWND, int);

// Pumps sent messages while waiting for an event, so a thread that sends to
// this one is answered.
void AwaitLettingSentThrough(HANDLE event)
{
    while (MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

class Row {
public:
    Row(Place place, Call call, const std::string& temp) : place_(place), call_(call), temp_(temp) {}

    void Run()
    {
        host_ = std::make_unique<PluginHost>("e2e nested entry");
        if (place_ == Place::InitBox)
            host_->WriteSettings(host_->Folder() + "\\missing\\aa_mp3dec.exe", StandinDelegatePath());
        else
            host_->WriteSettings(StandinDecoderPath(), StandinDelegatePath());
        dll_ = host_->DllPath();
        ASSERT_TRUE(host_->Load(place_ != Place::InitBox));
        record_ = host_->Record();
        module_ = GetModuleHandleA(dll_.c_str());
        read_.LookUp(module_);
        input_ = host_->Folder() + "\\long.wav";
        WriteWholeFile(input_, MakeWav(8000, 1, 16, 8000 * 30));
        host_->OnMessage(kNest, [this](WPARAM, LPARAM) -> LRESULT {
            if (nestedCalls_++ == 0) {
                Nest();
                nestEnded_ = GetTickCount();
            }
            return 0;
        });
        if (place_ != Place::InitBox) {
            ASSERT_NO_FATAL_FAILURE(StartDevicePacedPlayback());
        }
        if (HasReader(place_)) {
            ASSERT_NO_FATAL_FAILURE(OpenStalledReader());
        }

        const DWORD start = GetTickCount();
        RunOuter();
        const DWORD spent = GetTickCount() - start;
        host_->OnMessage(kNest, nullptr);

        EXPECT_EQ(nestedCalls_, 1) << "the nested call did not come while the outer entry waited";
        EXPECT_LT(spent, kHostBoundMs) << "the host's thread was kept";
        ASSERT_NO_FATAL_FAILURE(ExpectOutcome());
        ASSERT_NO_FATAL_FAILURE(EndAndExpectNothingLeft());
    }

private:
    OutputHarness& Out() { return host_->Output(); }

    // The nested call itself, on the host's thread inside the outer entry.
    void Nest()
    {
        switch (call_) {
        case Call::Stop: record_->Stop(); break;
        case Call::Quit: record_->Quit(); break;
        case Call::QuitThenFree:
            record_->Quit();
            host_->FreeWithoutQuit();
            freed_ = true;
            break;
        case Call::Play: {
            std::string file = input_;
            nestedPlay_ = record_->Play(&file[0]);
            break;
        }
        case Call::CloseReader:
            read_.close(reader_);
            readerClosed_ = true;
            break;
        }
    }

    // Room at a device's pace, so Writes go on for the whole track.
    void StartDevicePacedPlayback()
    {
        OutputHarness& out = Out();
        const DWORD opened = GetTickCount();
        out.SetFreeSpaceFunction([&out, opened]() {
            constexpr uint64_t kBuffer = 4 * 576 * 2;
            const uint64_t limit = static_cast<uint64_t>(GetTickCount() - opened) * 16 + kBuffer;
            const uint64_t written = out.BytesWritten();
            return written >= limit ? 0 : static_cast<int>(std::min(limit - written, kBuffer));
        });
        out.SetAutoAdvance(1000);
        ASSERT_EQ(host_->Play(input_), 0);
        for (DWORD start = GetTickCount(); out.BytesWritten() == 0 && GetTickCount() - start < kTrackTimeoutMs;)
            host_->Pump(10);
        ASSERT_GT(out.BytesWritten(), 0u);
    }

    // A reader whose decoder writes a little and then stays alive, writing
    // nothing, so getData waits; for the uninstall it ignores the close as
    // well, so the end of the readers waits too.
    void OpenStalledReader()
    {
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", place_ == Place::UninstallWait
                                                                 ? "stall-after=8192,ignore-close"
                                                                 : "stall-after=8192");
        const std::string wav = host_->Folder() + "\\stalls.wav";
        WriteWholeFile(wav, MakeWav(44100, 2, 16, 44100));
        int size = 0, bps = 0, nch = 0, srate = 0;
        reader_ = read_.open(wav.c_str(), &size, &bps, &nch, &srate);
        SetEnvironmentVariableA("ORVALLE_DECODER_BEHAVIOUR", nullptr);
        ASSERT_NE(reader_, 0);
        // What is there is read, so the next getData waits.
        std::vector<char> buffer(65536);
        EXPECT_EQ(read_.getData(reader_, buffer.data(), buffer.size(), nullptr), 8192u);
    }

    // Sends the nested call from another thread after delayMs, while the
    // host's thread is in the outer entry.
    std::thread SendLater(DWORD delayMs, std::atomic<int>* killswitch = nullptr)
    {
        const HWND window = host_->MainWindow();
        return std::thread([window, delayMs, killswitch] {
            Sleep(delayMs);
            DWORD_PTR result = 0;
            SendMessageTimeoutA(window, kNest, 0, 0, SMTO_NORMAL, 10000, &result);
            // A converter that has let go of its read ends it too.
            if (killswitch) {
                Sleep(100);
                killswitch->store(1);
            }
        });
    }

    // The output's Write, on the streaming thread, sends the nested call
    // once the outer entry has begun its wait for the thread.
    void RunPlaybackWait()
    {
        HANDLE inWrite = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE outerBegins = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        LONG armed = 0;
        const HWND window = host_->MainWindow();
        Out().SetAfterWrite([&] {
            if (InterlockedExchange(&armed, 0)) {
                SetEvent(inWrite);
                WaitForSingleObject(outerBegins, 10000);
                Sleep(100);
                DWORD_PTR result = 0;
                SendMessageTimeoutA(window, kNest, 0, 0, SMTO_NORMAL, 10000, &result);
            }
        });
        InterlockedExchange(&armed, 1);
        AwaitLettingSentThrough(inWrite);
        SetEvent(outerBegins);
        std::string other = input_;
        switch (place_) {
        case Place::PlayWait: outerPlay_ = record_->Play(&other[0]); break;
        case Place::StopWait: record_->Stop(); break;
        default: record_->SetOutputTime(20000); break;
        }
        Out().SetAfterWrite(nullptr);
        CloseHandle(inWrite);
        CloseHandle(outerBegins);
    }

    void RunOuter()
    {
        const HWND window = host_->MainWindow();
        DialogCapture capture;
        const int answer = place_ == Place::Dialog ? IDCANCEL : IDOK;
        capture.Then([window, answer](HWND shown) {
            SendMessageA(window, kNest, 0, 0);
            DialogCapture::Click(shown, answer);
        });
        switch (place_) {
        case Place::InitBox: record_->Init(); break;
        case Place::Dialog: record_->Config(window); break;
        case Place::About: record_->About(window); break;
        case Place::InfoBox: {
            std::string file = input_;
            record_->InfoBox(&file[0], window);
            break;
        }
        case Place::PlayWait:
        case Place::StopWait:
        case Place::SeekWait: RunPlaybackWait(); break;
        case Place::ReaderWait: {
            std::atomic<int> killswitch{0};
            std::thread sender = SendLater(300, &killswitch);
            std::vector<char> buffer(65536);
            read_.getData(reader_, buffer.data(), buffer.size(), reinterpret_cast<int*>(&killswitch));
            readerReturnedAfter_ = GetTickCount() - nestEnded_;
            sender.join();
            break;
        }
        case Place::UninstallWait: {
            const auto uninstall = reinterpret_cast<UninstallFn>(
                reinterpret_cast<void*>(GetProcAddress(module_, "winampUninstallPlugin")));
            ASSERT_NE(uninstall, nullptr);
            std::thread sender = SendLater(150);
            uninstallResult_ = uninstall(module_, window, 0);
            sender.join();
            break;
        }
        }
        if (place_ == Place::InitBox && Quits()) {
            EXPECT_EQ(capture.Shown().size(), 1u) << "Init went on showing boxes after the host's Quit";
        }
    }

    bool Quits() const { return call_ == Call::Quit || call_ == Call::QuitThenFree; }

    void ExpectOutcome()
    {
        if (call_ == Call::Play) {
            if (Steers(place_))
                EXPECT_EQ(nestedPlay_, 1) << "a Play inside a steering entry was not refused";
            else
                EXPECT_EQ(nestedPlay_, 0) << "a Play inside a box or a reader's wait was refused";
        }
        if (place_ == Place::PlayWait && (call_ == Call::Stop || Quits())) {
            EXPECT_EQ(outerPlay_, 1) << "Play reported a playback the host had stopped";
        }
        if (call_ == Call::Stop || Quits()) {
            // Nothing plays on after the outer entry returns.
            EXPECT_FALSE(Out().IsOpen()) << "the output stayed open";
            const uint64_t written = Out().BytesWritten();
            Sleep(200);
            EXPECT_EQ(Out().BytesWritten(), written) << "writes went on after the outer entry returned";
        }
        if (Quits()) {
            WaitForNoDecoder();
            EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder outlived the Quit";
            EXPECT_TRUE(FilesMatching(temp_, "orv*.tmp").empty()) << "a temp file outlived the Quit";
        }
        if (place_ == Place::ReaderWait && (Quits() || call_ == Call::CloseReader)) {
            EXPECT_LT(readerReturnedAfter_, 1000u) << "getData went on after its reader was marked";
        }
        if (place_ == Place::UninstallWait) {
            if (Quits())
                EXPECT_EQ(uninstallResult_, 0) << "\"now\" for a DLL a nested Quit pinned";
            else
                EXPECT_EQ(uninstallResult_, 1);
        }
    }

    void WaitForNoDecoder()
    {
        for (DWORD start = GetTickCount(); LiveChildProcesses("aa_mp3dec.exe") > 0 && GetTickCount() - start < 5000;)
            Sleep(10);
    }

    void EndAndExpectNothingLeft()
    {
        const bool quitInside = Quits();
        if (!freed_) {
            // A reader the host still holds is closed first, as a converter does.
            if (HasReader(place_) && !readerClosed_ && place_ != Place::UninstallWait && !quitInside)
                read_.close(reader_);
            host_->Unload();
        }
        host_->OnMessage(kNest, nullptr);
        WaitForNoDecoder();
        EXPECT_EQ(LiveChildProcesses("aa_mp3dec.exe"), 0) << "a decoder was left behind";
        EXPECT_TRUE(FilesMatching(temp_, "orv*.tmp").empty()) << "a temp file was left behind";
        const bool loaded = GetModuleHandleA(dll_.c_str()) != nullptr;
        if (quitInside)
            EXPECT_TRUE(loaded) << "freed while the outer entry's frame was on the stack";
        else
            EXPECT_FALSE(loaded) << "the DLL stayed loaded though no Quit came from inside";
        host_.reset();
    }

    Place place_;
    Call call_;
    std::string temp_;
    std::unique_ptr<PluginHost> host_;
    In_Module* record_ = nullptr;
    HMODULE module_ = nullptr;
    hostkit::ExtendedRead read_;
    std::string dll_;
    std::string input_;
    intptr_t reader_ = 0;
    int nestedCalls_ = 0;
    int nestedPlay_ = -100;
    int outerPlay_ = -100;
    int uninstallResult_ = -100;
    DWORD nestEnded_ = 0;
    DWORD readerReturnedAfter_ = 0;
    bool freed_ = false;
    bool readerClosed_ = false;
};

TEST(NestedEntry, EveryCallInsideEveryWaitAndModalLoopFollowsTheOneRule)
{
    const Place places[] = {Place::InitBox,  Place::Dialog,   Place::About,
                            Place::InfoBox,  Place::PlayWait, Place::StopWait,
                            Place::SeekWait, Place::ReaderWait, Place::UninstallWait};
    const Call calls[] = {Call::Stop, Call::Quit, Call::QuitThenFree, Call::Play, Call::CloseReader};
    const std::string temp = MakeScratchDir("e2e nested entry temp");
    TempFolderOverride override(temp);
    for (Place place : places) {
        for (Call call : calls) {
            if (call == Call::CloseReader && !HasReader(place))
                continue;
            SCOPED_TRACE(std::string(CallName(call)) + " inside " + PlaceName(place));
            Row row(place, call, temp);
            row.Run();
            if (HasFatalFailure())
                break;
        }
    }
    RemoveTree(temp);
}

}  // namespace
