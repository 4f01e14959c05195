#include "module_state.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "config/delegate.h"
#include "core/handles.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "playback/decoder.h"
#include "playback/decoder_name.h"
#include "playback/retire.h"
#include "playback/stream.h"
#include "playback/temp_file.h"

namespace {

// The record is constant-initialized, so this copy, made while the program
// starts, holds the values the DLL is loaded with.
const In_Module loadTimeRecord = inModule;

// Long enough for a thread to see `running` lowered; one that takes longer
// is stuck in a call, and is reported.
constexpr DWORD kThreadEndWaitMs = 10000;

// Builds one readable list, such as "the decoder, the temp file".
void Note(std::string& held, const char* what)
{
    if (!held.empty())
        held += ", ";
    held += what;
}

}  // namespace

std::string ReturnModuleStateToLoadTime()
{
    std::string held;
    if (playThread) {
        Note(held, "the streaming thread");
        if (!StopPlaybackThread(kThreadEndWaitMs))
            Note(held, "a thread that did not end");
    }
    if (DecoderStarted() || HandleHeld(decoderProcess.hProcess)) {
        Note(held, "the decoder");
        CloseDecoder();
    }
    if (HandleHeld(tempFile)) {
        Note(held, "the temp file");
        DeleteTempFile();
    }
    if (HandleHeld(playbackDecode.privateHold) || playbackDecode.privateName[0]) {
        Note(held, "the decoder's private name");
        ReleaseDecoderName(playbackDecode);
    }
    // The files retired by the test are deleted before the next begins.
    if (!AwaitRetirement(kThreadEndWaitMs))
        Note(held, "a temp file that was never deleted");
    AdmitRetirement();
    if (Delegate().IsLoaded()) {
        Note(held, "the delegate");
        DetachDelegate();
    }

    inModule = loadTimeRecord;
    initialized = false;
    iniPath[0] = '\0';
    decoderPath[0] = '\0';
    inputPluginPath[0] = '\0';
    claimMp3 = kDefaultClaimMp3;
    tempPath[0] = '\0';
    tempFile = INVALID_HANDLE_VALUE;
    memset(static_cast<void*>(&waveHeader), 0, sizeof waveHeader);
    currentFile[0] = '\0';
    lengthMs = 0;
    decoderProcess = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    playThread = nullptr;
    openOutput = nullptr;
    outputLatency = -1;
    visStarted = false;
    running = false;
    paused = false;
    outputPaused = false;
    seekRequest = -1;
    timeOffset = 0;
    volume = kInitialVolume;
    pan = kInitialPan;
    playbackGain = 1.0;
    ClearNestedRequests(kNestedStopOrQuit);
    return held;
}

LoadTimeModuleState::LoadTimeModuleState()
{
    // The result is dropped: what an earlier test left is not this test's failure.
    ReturnModuleStateToLoadTime();
}

LoadTimeModuleState::~LoadTimeModuleState()
{
    const std::string held = ReturnModuleStateToLoadTime();
    // ADD_FAILURE does not throw or return, so it can be used in a destructor.
    if (!held.empty())
        ADD_FAILURE() << "the test left held: " << held;
}

StandInStreamThread::~StandInStreamThread()
{
    End();
}

DWORD WINAPI StandInStreamThread::Run(LPVOID self)
{
    static_cast<StandInStreamThread*>(self)->body_();
    return 0;
}

bool StandInStreamThread::Start(std::function<void()> body)
{
    End();
    body_ = std::move(body);
    released_ = false;
    // Raised before the thread exists, so that a body looping on it does not leave at once.
    running = true;
    playThread = CreateThread(nullptr, 0, Run, this, 0, &id_);
    started_ = playThread;
    if (!playThread) {
        running = false;
        return false;
    }
    // A second handle to the same thread stays valid for waiting even if other code closes
    // playThread.
    DuplicateHandle(GetCurrentProcess(), playThread, GetCurrentProcess(), &watch_, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return true;
}

bool StandInStreamThread::End()
{
    // Nothing was started, or it has already been ended; repeated calls do no harm.
    if (!watch_)
        return true;
    // Both flags change before the wait, so a body that polls either one can return.
    released_ = true;
    running = false;
    const bool ended = WaitForSingleObject(watch_, kThreadEndWaitMs) == WAIT_OBJECT_0;
    // The handles are kept on a timeout, so End can be tried again.
    if (!ended)
        return false;
    // Closes the global handle only while it is still the one Start stored; other code may have
    // closed and replaced it.
    if (playThread && playThread == started_) {
        CloseHandle(playThread);
        playThread = nullptr;
    }
    CloseHandle(watch_);
    watch_ = nullptr;
    return true;
}

bool StandInStreamThread::Ended() const
{
    // A timeout of 0 asks without waiting. Also false before Start, and after End has closed the
    // handle.
    return watch_ && WaitForSingleObject(watch_, 0) == WAIT_OBJECT_0;
}
