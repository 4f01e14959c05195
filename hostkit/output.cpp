/*
 * Plays the part of an audio device for a plug-in that knows only a record of plain functions.
 * Each entry in the record finds its Output through a slot and forwards the call. Playback is kept
 * as two byte counts since the last Flush, written and played, and most entries first call
 * AdvanceLocked to bring the played count up to the clock. Open resets the stream's state,
 * CanWrite starts a pass by noting the room it reported, and each Write is judged against that
 * pass. One lock guards the counts, and it is held while the sinks run.
 */
#include "hostkit/output.h"

#include <algorithm>

#include "hostkit/clock.h"
#include "hostkit/slots.h"

namespace hostkit {

namespace {

using Outputs = SlotTable<Output>;

// The record's functions for one slot; an empty slot answers as a closed
// output would.
template <int Slot>
struct OutputEntries {
    // The slot is read once for each call, so the null test and the forwarded call see the same
    // pointer even if the slot is released in between.
    static Output* Get() { return Outputs::At(Slot); }
    static void __cdecl Config(HWND) {}
    static void __cdecl About(HWND) {}
    static void __cdecl Init() {}
    static void __cdecl Quit() {}
    static int __cdecl Open(int rate, int channels, int bits, int bufferMs, int prebufferMs)
    {
        Output* o = Get();
        return o ? o->Open(rate, channels, bits, bufferMs, prebufferMs) : -1;
    }
    static void __cdecl Close()
    {
        if (Output* o = Get())
            o->Close();
    }
    static int __cdecl Write(char* data, int bytes)
    {
        Output* o = Get();
        return o ? o->Write(data, bytes) : 1;
    }
    static int __cdecl CanWrite()
    {
        Output* o = Get();
        return o ? o->CanWrite() : 0;
    }
    static int __cdecl IsPlaying()
    {
        Output* o = Get();
        return o ? o->IsPlaying() : 0;
    }
    static int __cdecl Pause(int pause)
    {
        Output* o = Get();
        return o ? o->Pause(pause) : 0;
    }
    static void __cdecl SetVolume(int volume)
    {
        if (Output* o = Get())
            o->SetVolume(volume);
    }
    static void __cdecl SetPan(int pan)
    {
        if (Output* o = Get())
            o->SetPan(pan);
    }
    static void __cdecl Flush(int ms)
    {
        if (Output* o = Get())
            o->Flush(ms);
    }
    static int __cdecl GetOutputTime()
    {
        Output* o = Get();
        return o ? o->GetOutputTime() : 0;
    }
    static int __cdecl GetWrittenTime()
    {
        Output* o = Get();
        return o ? o->GetWrittenTime() : 0;
    }
    static void Apply(Out_Module& m)
    {
        m.Config = Config;
        m.About = About;
        m.Init = Init;
        m.Quit = Quit;
        m.Open = Open;
        m.Close = Close;
        m.Write = Write;
        m.CanWrite = CanWrite;
        m.IsPlaying = IsPlaying;
        m.Pause = Pause;
        m.SetVolume = SetVolume;
        m.SetPan = SetPan;
        m.Flush = Flush;
        m.GetOutputTime = GetOutputTime;
        m.GetWrittenTime = GetWrittenTime;
    }
};

char kDescription[] = "hostkit output";

}  // namespace

Output::Output()
{
    record_.version = kOutModuleVersion;
    record_.description = kDescription;
    record_.id = 0x484B;
    // Manual reset: once the first Write has set it, it stays signalled for late waiters until the
    // next Open resets it.
    firstWrite_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    slot_ = Outputs::Claim(this);
    // Claim gives -1 when all slots are taken, and FillForSlot then assigns no entries.
    FillForSlot<OutputEntries>(slot_, record_, std::make_integer_sequence<int, kSlotCount>());
}

Output::~Output()
{
    // The slot goes first, so that entries called from here on find no object and give the closed
    // answers.
    Outputs::Release(slot_);
    if (consumer_) {
        // The flag is raised before the event, so the woken thread sees it and returns. The wait
        // comes before the handles are closed because the thread still uses consumerWake_ and the
        // lock.
        consumerEnds_ = true;
        SetEvent(consumerWake_);
        WaitForSingleObject(consumer_, INFINITE);
        CloseHandle(consumer_);
    }
    if (consumerWake_)
        CloseHandle(consumerWake_);
    if (firstWrite_)
        CloseHandle(firstWrite_);
}

void Output::Configure(const OutputSettings& settings)
{
    Lock lock(lock_);
    settings_ = settings;
    // A zero state would stay zero under the shifts and xors of NextRandomLocked, so seed 0
    // becomes 1.
    random_ = settings.randomSeed ? settings.randomSeed : 1;
}

void Output::SetWriteSink(std::function<void(const char* data, int bytes)> sink)
{
    Lock lock(lock_);
    sink_ = std::move(sink);
}

void Output::SetOpenSink(std::function<bool(int sampleRate, int channels, int bits)> sink)
{
    Lock lock(lock_);
    openSink_ = std::move(sink);
}

void Output::SetCloseSink(std::function<void()> sink)
{
    Lock lock(lock_);
    closeSink_ = std::move(sink);
}

OutputSettings Output::Settings() const
{
    return CopyUnder(lock_, settings_);
}

OutputCounts Output::Counts() const
{
    return CopyUnder(lock_, counts_);
}

std::string Output::Written() const
{
    return CopyUnder(lock_, written_);
}

std::vector<std::string> Output::TakeBreaches()
{
    Lock lock(lock_);
    return breaches_.Take();
}

void Output::ResetCounts()
{
    Lock lock(lock_);
    // Only these three counters are cleared. The rest of counts_ includes live state, such as
    // open, paused and sampleRate, which the other methods steer by.
    counts_.opens = 0;
    counts_.failedOpens = 0;
    counts_.closes = 0;
    breaches_.Clear();
}

int Output::BufferedMs() const
{
    Lock lock(lock_);
    if (frameBytes_ <= 0 || counts_.sampleRate <= 0)
        return 0;
    // Uses the counts as the last advancing call left them, without moving the clock itself. With
    // 4-byte frames at 44,100 Hz, 88,200 bytes are 22,050 frames, so 500 ms.
    const uint64_t buffered = writtenSinceFlush_ - playedSinceFlush_;
    return static_cast<int>(buffered / frameBytes_ * 1000 / counts_.sampleRate);
}

uint32_t Output::NextRandomLocked()
{
    // A 32-bit xorshift step: the same seed gives the same series of rooms, so a run can be
    // repeated.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
}

int Output::MsOfLocked(uint64_t bytes) const
{
    if (frameBytes_ <= 0 || counts_.sampleRate <= 0)
        return timeBaseMs_;
    // Time counts on from the position given to the last Flush. After Flush(30000), 88,200 bytes
    // of 4-byte frames at 44,100 Hz give 30,000 + 500 = 30,500 ms.
    return timeBaseMs_ + static_cast<int>(bytes / frameBytes_ * 1000 / static_cast<uint64_t>(counts_.sampleRate));
}

// Lets the device play what its clock says has played since the last look;
// a device that runs dry stops its clock, as an underrun does.
void Output::AdvanceLocked()
{
    const LONGLONG now = Ticks();
    const LONGLONG elapsed = now - lastTick_;
    // Moved on even when closed or paused, so that time spent in those states is dropped and not
    // played in a burst afterwards.
    lastTick_ = now;
    if (!counts_.open || counts_.paused || elapsed <= 0 || frameBytes_ <= 0 || counts_.sampleRate <= 0)
        return;
    if (settings_.mode == OutputMode::DiskWriter || settings_.mode == OutputMode::ConstantRoom) {
        playedSinceFlush_ = writtenSinceFlush_;
        return;
    }
    // The consumer thread drains the bridge.
    if (settings_.mode == OutputMode::NeverDrains || settings_.mode == OutputMode::ConsumerDrained)
        return;
    // DeviceClock and NoDrain: the device plays its buffer.
    const uint64_t bufferedFrames = (writtenSinceFlush_ - playedSinceFlush_) / frameBytes_;
    if (bufferedFrames == 0) {
        // Ticks saved while the buffer was empty must not count towards audio written later.
        unspentTicks_ = 0;
        return;
    }
    unspentTicks_ += elapsed * std::max(settings_.clockSpeed, 1);
    const uint64_t rate = static_cast<uint64_t>(counts_.sampleRate);
    const uint64_t perSecond = static_cast<uint64_t>(TicksPerSecond());
    uint64_t frames = static_cast<uint64_t>(unspentTicks_) * rate / perSecond;
    // Never plays more than is buffered: the played count must not pass the written one, or their
    // unsigned difference would wrap to a huge value.
    if (frames >= bufferedFrames) {
        frames = bufferedFrames;
        unspentTicks_ = 0;
    } else {
        // Only the ticks that whole frames used are spent; the rest waits for the next look, or
        // frequent calls would each lose a fraction and slow the device. At 10,000,000 ticks a
        // second and 44,100 Hz, 1,000 ticks are 4.41 frames: 4 play, using 907 ticks, and 93 are
        // kept.
        unspentTicks_ -= static_cast<LONGLONG>(frames * perSecond / rate);
    }
    playedSinceFlush_ += frames * frameBytes_;
}

int Output::FreeBytesLocked() const
{
    if (settings_.mode == OutputMode::DiskWriter)
        return kDiskWriterRoom;
    if (settings_.mode == OutputMode::ConstantRoom)
        return std::max(settings_.constantRoomBytes, 0);
    const uint64_t buffered = writtenSinceFlush_ - playedSinceFlush_;
    if (settings_.mode == OutputMode::ConsumerDrained) {
        const uint64_t capacity = static_cast<uint64_t>(std::max(settings_.bridgeBytes, 0));
        // Write accepts data beyond the reported room, so the bridge can hold more than its
        // capacity; the comparison then gives 0 where the subtraction would wrap.
        return buffered >= capacity ? 0 : static_cast<int>(capacity - buffered);
    }
    // Milliseconds become whole frames before they become bytes, so the capacity never ends inside
    // a frame. 1 ms at 44,100 Hz is 44 frames, or 176 bytes with 4-byte frames.
    const uint64_t capacity =
        static_cast<uint64_t>(counts_.sampleRate) * std::max(settings_.bufferMs, 1) / 1000 * frameBytes_;
    return buffered >= capacity ? 0 : static_cast<int>(std::min<uint64_t>(capacity - buffered, INT32_MAX));
}

// The two buffer arguments are ignored; the buffer's length comes from the settings. A refused
// Open returns -1 and leaves the output closed, even if a stream was open before.
int Output::Open(int sampleRate, int channels, int bits, int, int)
{
    Lock lock(lock_);
    if (counts_.open) {
        breaches_.Add("Open while open (no Close since the last Open)");
        // The stream that was open ends here, whether or not this Open
        // succeeds; what the sink keeps for it (a host's file) is finished.
        if (closeSink_)
            closeSink_();
        counts_.open = false;
    }
    // The sink sees every format first, so that a host refuses with its own
    // words; a format the kit cannot count in is refused after it, and what
    // the sink opened for it is closed again.
    bool accepted = !settings_.openFails && (!openSink_ || openSink_(sampleRate, channels, bits));
    // The division is by whole bytes, so fewer than 8 bits give a frame of 0 bytes and are refused
    // here. Past this point frameBytes_ and the rate can be divided by.
    if (accepted && (sampleRate <= 0 || channels <= 0 || bits <= 0 || channels * (bits / 8) <= 0)) {
        if (openSink_ && closeSink_)
            closeSink_();
        accepted = false;
    }
    if (!accepted) {
        counts_.failedOpens++;
        return -1;
    }
    counts_.opens++;
    counts_.open = true;
    counts_.paused = false;
    counts_.sampleRate = sampleRate;
    counts_.channels = channels;
    counts_.bits = bits;
    // These start again with each stream, while writes, canWrites, isPlayings, wakeUps and drains
    // run on across Opens.
    counts_.bytes = 0;
    counts_.flushes = 0;
    counts_.bytesAtFlush = 0;
    counts_.flushMs = -1;
    counts_.firstWriteTick = 0;
    counts_.lastWriteTick = 0;
    counts_.openMs = NowMs();
    counts_.firstWriteMs = -1;
    ResetEvent(firstWrite_);
    frameBytes_ = channels * (bits / 8);
    written_.clear();
    timeBaseMs_ = 0;
    writtenSinceFlush_ = 0;
    playedSinceFlush_ = 0;
    unspentTicks_ = 0;
    // The device's clock starts now, so time before the Open plays nothing.
    lastTick_ = Ticks();
    firstRoomPending_ = settings_.firstRoomBytes >= 0;
    // Marks that no CanWrite has come yet, which makes a Write before the first one a breach.
    lastRoom_ = -1;
    writtenSinceRoom_ = 0;
    shortPieceSinceRoom_ = false;
    if (settings_.mode == OutputMode::ConsumerDrained)
        StartConsumerLocked();
    // Modes that stand for converters report no latency; the others report the configured buffer
    // in ms.
    const bool converter = settings_.mode == OutputMode::DiskWriter || settings_.mode == OutputMode::ConstantRoom ||
                           settings_.mode == OutputMode::ConsumerDrained;
    return converter ? 0 : settings_.bufferMs;
}

DWORD Output::ConsumerThreadId() const
{
    Lock lock(lock_);
    return consumer_ ? consumerId_ : 0;
}

void Output::StartConsumerLocked()
{
    // One thread serves all later Opens. If it could not be created, consumer_ stays null and the
    // next ConsumerDrained Open tries again.
    if (consumer_)
        return;
    // Auto reset: each signal releases one wait, and one set while the thread is busy stays
    // pending, so no Write goes unnoticed.
    if (!consumerWake_)
        consumerWake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    consumerEnds_ = false;
    consumer_ = consumerWake_ ? CreateThread(nullptr, 0, ConsumerThread, this, 0, &consumerId_) : nullptr;
}

// The converter's encoder: woken by each Write, it takes all the bridge
// holds, as a fast encoder keeps up with whatever comes.
DWORD WINAPI Output::ConsumerThread(LPVOID self)
{
    Output* output = static_cast<Output*>(self);
    for (;;) {
        WaitForSingleObject(output->consumerWake_, INFINITE);
        if (output->consumerEnds_)
            return 0;
        Lock lock(output->lock_);
        // One wake can cover several Writes, and a Flush may have zeroed both counts before the
        // thread got the lock, so drains counts only the takes that found audio.
        if (output->playedSinceFlush_ != output->writtenSinceFlush_) {
            output->playedSinceFlush_ = output->writtenSinceFlush_;
            output->counts_.drains++;
        }
    }
}

void Output::Close()
{
    Lock lock(lock_);
    if (!counts_.open)
        breaches_.Add("Close without an open output");
    // Runs even when nothing was open: the call still adds to closes, but CloseLocked leaves the
    // sink alone.
    CloseLocked();
}

bool Output::CloseIfOpen()
{
    Lock lock(lock_);
    if (!counts_.open)
        return false;
    CloseLocked();
    return true;
}

void Output::CloseLocked()
{
    if (counts_.open && closeSink_)
        closeSink_();
    counts_.open = false;
    counts_.closedPaused = counts_.paused;
    counts_.closeTick = GetTickCount();
    counts_.closes++;
}

int Output::Write(char* data, int bytes)
{
    // Sent before the lock is taken. SendMessage waits for the window's thread to answer, and that
    // thread would never do so if it were itself waiting for this lock in a call to the output.
    if (settings_.sendOnWrite)
        SendMessageA(settings_.sendOnWrite, settings_.sendMessage, 0, 0);
    Lock lock(lock_);
    // Settles the time up to now before the new bytes are counted, or they would be played for
    // time that passed before they came.
    AdvanceLocked();
    if (!counts_.open) {
        breaches_.Add("Write of " + std::to_string(bytes) + " bytes to a closed output");
        return 1;
    }
    // A breach of size, framing or room is only noted and the data is still taken. A closed
    // output, null data or a count of 0 or less is refused with 1.
    if (bytes > kMaxWriteBytes)
        breaches_.Add("Write of " + std::to_string(bytes) + " bytes (more than 8192)");
    if (bytes <= 0 || !data) {
        breaches_.Add("Write of " + std::to_string(bytes) + " bytes");
        return 1;
    }
    if (frameBytes_ > 0 && bytes % frameBytes_ != 0)
        breaches_.Add("Write of " + std::to_string(bytes) + " bytes: not whole frames of " +
                     std::to_string(frameBytes_) + " bytes");
    if (lastRoom_ < 0) {
        breaches_.Add("Write of " + std::to_string(bytes) + " bytes without a CanWrite before it");
    } else if (writtenSinceRoom_ + bytes > lastRoom_) {
        breaches_.Add("Write of " + std::to_string(bytes) + " bytes after " + std::to_string(writtenSinceRoom_) +
                     " more than CanWrite's " + std::to_string(lastRoom_));
    }
    if (shortPieceSinceRoom_)
        breaches_.Add("Write after a short piece in the same pass");
    // Large frames lower the minimum to what one Write can hold. With 4-byte frames it stays 576,
    // but with 16-byte frames only 512 fit in 8,192 bytes, so 512 is enough.
    const int minFrames = frameBytes_ > 0 ? std::min(kMinPieceFrames, kMaxWriteBytes / frameBytes_) : 0;
    // Set after the test above, so a short piece is fine as the last of a pass and only a Write
    // that follows it is a breach.
    if (frameBytes_ > 0 && bytes / frameBytes_ < std::max(minFrames, 1))
        shortPieceSinceRoom_ = true;
    writtenSinceRoom_ += bytes;
    if (settings_.keepBytes)
        written_.append(data, static_cast<size_t>(bytes));
    if (sink_)
        sink_(data, bytes);
    counts_.writes++;
    counts_.bytes += static_cast<uint64_t>(bytes);
    counts_.writerThread = GetCurrentThreadId();
    counts_.lastWriteTick = GetTickCount();
    if (!counts_.firstWriteTick)
        counts_.firstWriteTick = counts_.lastWriteTick;
    if (counts_.firstWriteMs < 0) {
        counts_.firstWriteMs = NowMs();
        SetEvent(firstWrite_);
    }
    writtenSinceFlush_ += static_cast<uint64_t>(bytes);
    if (settings_.mode == OutputMode::DiskWriter || settings_.mode == OutputMode::ConstantRoom)
        playedSinceFlush_ = writtenSinceFlush_;
    // The consumer may wake at once, but it waits for the lock until this Write is done.
    if (settings_.mode == OutputMode::ConsumerDrained && consumerWake_)
        SetEvent(consumerWake_);
    return 0;
}

int Output::CanWrite()
{
    Lock lock(lock_);
    counts_.canWrites++;
    const LONGLONG now = Ticks();
    // The first call counts as a wake-up too. Open does not reset the tick, so a gap between two
    // streams is measured like one within a stream.
    if (lastCanWriteTick_ == 0 || TicksToMs(now - lastCanWriteTick_) >= kWakeUpGapMs)
        counts_.wakeUps++;
    lastCanWriteTick_ = now;
    AdvanceLocked();
    int room = counts_.open ? FreeBytesLocked() : 0;
    // The limits apply in this order: free space, cap, random part, first room. Each can only
    // lower what the one before left.
    if (settings_.roomCapBytes > 0)
        room = std::min(room, settings_.roomCapBytes);
    if (settings_.randomRoom && room > 0) {
        const uint32_t pick = NextRandomLocked();
        // About a quarter of the picks report no room; the others give 1 to room bytes, not always
        // whole frames. A pick of 10 with 1,000 free gives 10 % 1,000 + 1 = 11.
        room = pick % 4 == 0 ? 0 : static_cast<int>(pick % static_cast<uint32_t>(room) + 1);
    }
    if (firstRoomPending_) {
        firstRoomPending_ = false;
        room = std::min(room, settings_.firstRoomBytes);
    }
    // A new pass starts here: Write checks its running total and the short piece rule against this
    // report.
    lastRoom_ = room;
    writtenSinceRoom_ = 0;
    shortPieceSinceRoom_ = false;
    return room;
}

int Output::IsPlaying()
{
    Lock lock(lock_);
    counts_.isPlayings++;
    AdvanceLocked();
    if (!counts_.open || settings_.mode == OutputMode::NoDrain)
        return 0;
    if (settings_.mode == OutputMode::NeverDrains)
        return 1;
    // A remainder smaller than one frame counts as played out, since AdvanceLocked moves only
    // whole frames and would never clear it.
    return writtenSinceFlush_ - playedSinceFlush_ >= static_cast<uint64_t>(std::max(frameBytes_, 1)) ? 1 : 0;
}

int Output::Pause(int pause)
{
    Lock lock(lock_);
    // The time up to this call is played under the old state before the state changes. The return
    // value is that old state.
    AdvanceLocked();
    const int was = counts_.paused ? 1 : 0;
    counts_.paused = pause != 0;
    return was;
}

void Output::SetVolume(int) {}
void Output::SetPan(int) {}

void Output::Flush(int ms)
{
    Lock lock(lock_);
    counts_.flushes++;
    counts_.bytesAtFlush = counts_.bytes;
    counts_.flushMs = ms;
    // The position restarts at ms with an empty buffer. lastRoom_ is kept, so a Write after this
    // is still judged by the CanWrite before it.
    timeBaseMs_ = ms;
    writtenSinceFlush_ = 0;
    playedSinceFlush_ = 0;
    unspentTicks_ = 0;
    lastTick_ = Ticks();
}

int Output::GetOutputTime()
{
    Lock lock(lock_);
    AdvanceLocked();
    return MsOfLocked(settings_.mode == OutputMode::NoDrain ? writtenSinceFlush_ : playedSinceFlush_);
}

int Output::GetWrittenTime()
{
    // Needs no AdvanceLocked, because the clock moves only the played count.
    Lock lock(lock_);
    return MsOfLocked(writtenSinceFlush_);
}

}  // namespace hostkit
