// The stand-in decoder as the plug-in meets it: a real windowed child that
// takes the plug-in's command line, writes the 56-byte header and the PCM
// into the file the caller created, keeps the frame count at 0 until it is
// done, and ends on SC_CLOSE. Test behaviours come through its environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "decoder_child.h"
#include "decoder_files.h"
#include "version_info.h"

using namespace decoder_test;

namespace {

// Bounds on waits: only reached when something is broken.
constexpr DWORD kExitBoundMs = 30000;
// WaitUntil advances its count by this much per poll, so the 30000 ms bound means 3000 sleeps.
// Time spent inside the condition isn't counted, so a slow condition stretches the real wait.
constexpr DWORD kPollMs = 10;

// These values must match what the child returns. The tests pair them with a piece of the error
// text, so two failures that share a code can still be told apart.
constexpr DWORD kUsageExit = 2;
constexpr DWORD kInputOpenExit = 3;
constexpr DWORD kOutputOpenExit = 4;
constexpr DWORD kInputFormatExit = 5;
constexpr DWORD kEnvironmentExit = 9;

// Put into the output before runs that must not write to it. An empty file could not show a
// truncation; this text shows both truncation and overwriting.
const char kUntouched[] = "untouched by the decoder";

// With valid false the file was missing or shorter than 56 bytes, raw is empty and the numbers are
// all 0. Otherwise raw holds the whole file, PCM included, not just the header.
struct Header {
    bool valid = false;
    std::vector<uint8_t> raw;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t riffSize = 0, fmtSize = 0, rate = 0, byteRate = 0, factSize = 0, frames = 0,
             dataSize = 0;
    int64_t fileSize = 0;
};

// The offsets follow from a fixed layout: 12 bytes of RIFF and WAVE, a 24-byte fmt chunk up to 36,
// a 12-byte fact chunk up to 48, then 8 bytes of data chunk header up to 56. The chunk names
// aren't checked here; ExpectChunkIds does that. It can be polled while the child is still
// writing.
Header ReadHeader(const std::wstring& path)
{
    Header h;
    std::vector<uint8_t> b;
    // The last field read covers bytes 52 to 55, so 56 bytes is the least that keeps the fixed
    // offsets inside the buffer.
    if (!ReadWholeFile(path, &b) || b.size() < 56) return h;
    h.valid = true;
    h.raw = b;
    h.fileSize = static_cast<int64_t>(b.size());
    h.riffSize = Get32(&b[4]);
    h.fmtSize = Get32(&b[16]);
    h.formatTag = Get16(&b[20]);
    h.channels = Get16(&b[22]);
    h.rate = Get32(&b[24]);
    h.byteRate = Get32(&b[28]);
    h.blockAlign = Get16(&b[32]);
    h.bits = Get16(&b[34]);
    h.factSize = Get32(&b[40]);
    h.frames = Get32(&b[44]);
    h.dataSize = Get32(&b[52]);
    return h;
}

// Needs a valid header, because raw is empty otherwise. It takes everything to the end of the file
// rather than dataSize bytes, so stray bytes after the PCM show up in a comparison.
std::vector<uint8_t> DataOf(const Header& h)
{
    return std::vector<uint8_t>(h.raw.begin() + 56, h.raw.end());
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper and
// marks the test as failed; the calling test goes on to its next statement.
void ExpectChunkIds(const Header& h)
{
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(0, memcmp(&h.raw[0], "RIFF", 4));
    EXPECT_EQ(0, memcmp(&h.raw[8], "WAVE", 4));
    EXPECT_EQ(0, memcmp(&h.raw[12], "fmt ", 4));
    EXPECT_EQ(16u, h.fmtSize);
    EXPECT_EQ(0, memcmp(&h.raw[36], "fact", 4));
    EXPECT_EQ(4u, h.factSize);
    EXPECT_EQ(0, memcmp(&h.raw[48], "data", 4));
}

// The condition is tested before the first sleep and not called again once it is true. Tests rely
// on this: their lambdas store a header or a window list in captured variables, which then hold
// the state that ended the wait.
template <class Condition>
bool WaitUntil(Condition condition, DWORD boundMs = kExitBoundMs)
{
    for (DWORD waited = 0; waited < boundMs; waited += kPollMs) {
        if (condition()) return true;
        Sleep(kPollMs);
    }
    // A last look after the final sleep, so a change during the last 10 ms still counts. With a
    // bound of 0 this is the only check.
    return condition();
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search resumes one character after the last match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A test's own folder with an empty output file, as the plug-in's Init
// leaves it, and a log path for the child.
class DecoderTest : public ::testing::Test {
protected:
    // The output has to exist before the child starts, since the decoder fails on a missing output
    // instead of creating it. The log is only a path at this point.
    DecoderTest()
    {
        output = scratch.File(L"decoded.wav");
        log = scratch.File(L"decoder.log");
        WriteWholeFile(output, "", 0);
    }

    // An empty argument leaves its variable out instead of setting it to nothing. EnvironmentBlock
    // drops inherited variables with the same prefix, so settings from the shell that runs the
    // tests don't reach the child.
    Environment Env(const std::wstring& behaviour = L"", const std::wstring& pace = L"")
    {
        Environment env = {{L"ORVALLE_DECODER_LOG", log}};
        if (!behaviour.empty()) env.push_back({L"ORVALLE_DECODER_BEHAVIOUR", behaviour});
        if (!pace.empty()) env.push_back({L"ORVALLE_DECODER_PACE", pace});
        return env;
    }

    // Starts the decoder on input with the plug-in's command line.
    void Start(const std::wstring& input, const Environment& env)
    {
        ASSERT_TRUE(child.Start(DecoderCommandLine(input, output), env))
            << "CreateProcess failed: " << GetLastError();
    }

    // The code is read only after the wait has succeeded, because Windows reports STILL_ACTIVE
    // (259) as the exit code of a process that is still running.
    void ExpectExit(DWORD code)
    {
        ASSERT_TRUE(child.WaitExit(kExitBoundMs)) << "the decoder did not end";
        EXPECT_EQ(code, child.ExitCode());
    }

    // Waits (bounded) until the finished header holds a frame count.
    Header WaitFinished()
    {
        // The lambda replaces h on every poll. After a timeout the caller gets the last header
        // read, possibly an invalid one, so tests check the result. An input that decodes to no
        // frames would run into the bound, as 0 also means unfinished.
        Header h;
        WaitUntil([&] {
            h = ReadHeader(output);
            return h.valid && h.frames != 0;
        });
        return h;
    }

    // The buffer holds 31 characters and a terminator, more than the names compared against need.
    // If the window is already gone the call fails, and the zeroed buffer gives an empty string.
    static std::wstring ClassOf(HWND window)
    {
        wchar_t cls[32] = {};
        GetClassNameW(window, cls, 32);
        return cls;
    }

    // The decoder's own top-level windows. Wine gives every thread with a
    // window a hidden, unowned "IME" top-level window too; it comes after
    // the program's own ones in the enumeration and is not the decoder's,
    // nor is the "MSCTFIME UI" helper of the helper-window behaviour.
    static std::vector<HWND> DecoderWindows(const DecoderChild& process)
    {
        // Filtering keeps the enumeration order, so an index into the result still means the
        // position among the decoder's own windows.
        std::vector<HWND> own;
        for (HWND w : process.Windows()) {
            const std::wstring cls = ClassOf(w);
            if (cls != L"IME" && cls != L"MSCTFIME UI") own.push_back(w);
        }
        return own;
    }

    // Waits until there are more than index windows, so index 1 needs two. Returns null after a
    // timeout, which Close turns into a test failure.
    HWND WaitWindow(size_t index = 0)
    {
        std::vector<HWND> windows;
        WaitUntil([&] {
            windows = DecoderWindows(child);
            return windows.size() > index;
        });
        return windows.size() > index ? windows[index] : nullptr;
    }

    // Posted, not sent, so the test doesn't block until the child handles the message. Callers see
    // the effect through the log or the exit.
    void Close(HWND window)
    {
        ASSERT_NE(nullptr, window);
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    ScratchFolder scratch;
    std::wstring output;
    std::wstring log;
    // Declared last so that it is destroyed first: its destructor ends a child that is still
    // running before scratch goes, so the child no longer holds files in that folder open.
    DecoderChild child;
};

// ---- command line -------------------------------------------------------

// Runs the decoder on a copy of the ramp in the folder, with the input and
// output named as given, and checks what arrived and what was decoded.
void CheckPathsArriveIntact(const ScratchFolder& folder, const std::wstring& inputName)
{
    std::vector<uint8_t> ramp;
    ASSERT_TRUE(ReadWholeFile(MediaPath(L"ramp-mono16.wav"), &ramp));
    std::wstring input = folder.File(inputName);
    std::wstring output = folder.File(L"decoded output.wav");
    std::wstring log = folder.File(L"decoder.log");
    ASSERT_TRUE(WriteWholeFile(input, ramp.data(), ramp.size()));
    ASSERT_TRUE(WriteWholeFile(output, "", 0));
    std::wstring cmd = DecoderCommandLine(input, output);
    DecoderChild child;
    // Without a window the decoder ends by itself once it is done, so this check needs no close
    // message.
    ASSERT_TRUE(child.Start(cmd, {{L"ORVALLE_DECODER_LOG", log},
                                  {L"ORVALLE_DECODER_BEHAVIOUR", L"no-window"}}));
    ASSERT_TRUE(child.WaitExit(kExitBoundMs));
    EXPECT_EQ(0u, child.ExitCode()) << child.ErrorText();

    std::string text = ReadText(log);
    // The line break at the end is part of the match, so a path that arrived with something
    // appended fails as surely as one that was cut short.
    EXPECT_TRUE(Contains(text, "command-line " + Utf8(cmd) + "\n")) << text;
    // Five arguments: the program, the two paths and the two switches. A path split at a space
    // would raise the count.
    EXPECT_TRUE(Contains(text, "argc 5\n")) << text;
    EXPECT_TRUE(Contains(text, "arg 1 " + Utf8(input) + "\n")) << text;
    EXPECT_TRUE(Contains(text, "arg 2 " + Utf8(output) + "\n")) << text;
    WavFile in, out;
    ASSERT_TRUE(ReadWav(input, &in));
    ASSERT_TRUE(ReadWav(output, &out));
    // Equal samples show that both paths led to the intended files, not merely that they were
    // logged correctly.
    EXPECT_EQ(in.data, out.data);
}

TEST(DecoderCommandLine, PathsWithSpacesArriveIntact)
{
    // The folder has a double space, and the file name begins with a space and has another before
    // its extension. Splitting at spaces, collapsing them or trimming them would each change the
    // path.
    ScratchFolder folder(L" with  spaces");
    CheckPathsArriveIntact(folder, L" in put file .wav");
}

TEST(DecoderCommandLine, JapanesePathsArriveIntact)
{
    ScratchFolder folder(L" 日本語フォルダ");
    // The folder's creation is checked here through its attributes. If the system can't make such
    // names the test is skipped, since a failure would say nothing about the decoder.
    if (GetFileAttributesW(folder.path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Wine maps names to the Linux side through the locale in LC_ALL.
        GTEST_SKIP() << "Wine cannot create non-ASCII file names here (error "
                     << GetLastError() << "); generate the ja_JP.UTF-8 locale";
    }
    CheckPathsArriveIntact(folder, L"音 楽.wav");
}

struct MalformedCase {
    const char* name;
    std::wstring args;  // everything after the quoted program
};

TEST_F(DecoderTest, MalformedCommandLineFailsWithUsageCode)
{
    ASSERT_TRUE(WriteWholeFile(output, kUntouched));
    std::wstring in = Quoted(MediaPath(L"ramp-mono16.wav"));
    std::wstring out = Quoted(output);
    // The switches must be there in this exact order and case with nothing after them. In the
    // unterminated case the open quote swallows the rest of the line, so the switches become part
    // of the output path and are missing as arguments.
    const MalformedCase cases[] = {
        {"program only", L""},
        {"no switches", in + L" " + out},
        {"switches swapped", in + L" " + out + L" -nobeep -auto"},
        {"extra word", in + L" " + out + L" -auto -nobeep -quiet"},
        {"upper-case switch", in + L" " + out + L" -AUTO -nobeep"},
        {"empty input path", L"\"\" " + out + L" -auto -nobeep"},
        {"unterminated quote", in + L" \"" + output + L" -auto -nobeep"},
        {"quote inside a word", in + L" " + out + L"x\" -auto -nobeep"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A DecoderChild stands for one process and its error pipe, so every case gets a new one.
        DecoderChild bad;
        ASSERT_TRUE(bad.Start(Quoted(DecoderExe()) + L" " + c.args, Env()));
        ASSERT_TRUE(bad.WaitExit(kExitBoundMs));
        EXPECT_EQ(kUsageExit, bad.ExitCode());
        std::string err = bad.ErrorText();
        EXPECT_TRUE(Contains(err, "aa_mp3dec: bad command line")) << err;
        EXPECT_TRUE(Contains(err, "usage:")) << err;
        EXPECT_EQ(kUntouched, ReadText(output));
    }
}

// ---- failures -----------------------------------------------------------

struct FailureCase {
    const char* name;
    std::wstring input;
    // False removes the output before the run. The test then expects the file to be absent
    // afterwards, not unchanged.
    bool createOutput;
    Environment env;
    DWORD code;
    const char* message;
};

TEST_F(DecoderTest, BadInputOutputOrSettingGivesItsCode)
{
    std::wstring text = scratch.File(L"notes.mp3");
    ASSERT_TRUE(WriteWholeFile(text, std::string(5000, 'x')));
    // A WAV of 32-bit float samples (format tag 3) is not PCM.
    std::vector<uint8_t> floatWav;
    ASSERT_TRUE(ReadWholeFile(MediaPath(L"ramp-mono16.wav"), &floatWav));
    // Byte 20 is the low byte of the little-endian format tag, so this turns tag 1 into 3 and
    // leaves the rest of the file as it was.
    floatWav[20] = 3;
    std::wstring floatPath = scratch.File(L"float.wav");
    ASSERT_TRUE(WriteWholeFile(floatPath, floatWav.data(), floatWav.size()));
    std::wstring mp3 = MediaPath(L"mono-8k-mpeg25.mp3");
    // It reads its command line in the code page, as the real one does: a
    // name outside it arrives with '?' and cannot be opened.
    std::wstring korean = scratch.File(L"\uB178\uB798.mp3");
    ASSERT_TRUE(CopyFileW(mp3.c_str(), korean.c_str(), FALSE));

    // The cases about settings use a good MP3 and an existing output, so their exit code can come
    // only from the environment.
    const FailureCase cases[] = {
        {"missing input", scratch.File(L"absent.mp3"), true, {}, kInputOpenExit,
         "cannot open the input"},
        {"missing output", mp3, false, {}, kOutputOpenExit, "cannot open the output"},
        {"not audio", text, true, {}, kInputFormatExit, "no MPEG Layer III frame"},
        {"a name outside the code page", korean, true, {}, kInputOpenExit, "cannot open the input"},
        {"float WAV", floatPath, true, {}, kInputFormatExit, "the WAV file is not PCM"},
        {"unknown behaviour", mp3, true, {{L"ORVALLE_DECODER_BEHAVIOUR", L"sing"}},
         kEnvironmentExit, "unknown ORVALLE_DECODER_BEHAVIOUR word: sing"},
        {"bad stall count", mp3, true, {{L"ORVALLE_DECODER_BEHAVIOUR", L"stall-after=lots"}},
         kEnvironmentExit, "stall-after needs a byte count"},
        {"helper without a window", mp3, true, {{L"ORVALLE_DECODER_BEHAVIOUR", L"helper-window,no-window"}},
         kEnvironmentExit, "helper-window and no-window exclude each other"},
        {"bad pace", mp3, true, {{L"ORVALLE_DECODER_PACE", L"fast"}}, kEnvironmentExit,
         "ORVALLE_DECODER_PACE"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left behind; otherwise the missing-output case would find
        // a file there.
        DeleteFileW(output.c_str());
        if (c.createOutput) {
            ASSERT_TRUE(WriteWholeFile(output, kUntouched));
        }
        DecoderChild bad;
        ASSERT_TRUE(bad.Start(DecoderCommandLine(c.input, output), c.env));
        ASSERT_TRUE(bad.WaitExit(kExitBoundMs));
        EXPECT_EQ(c.code, bad.ExitCode());
        std::string err = bad.ErrorText();
        EXPECT_TRUE(Contains(err, std::string("aa_mp3dec: ") + c.message)) << err;
        if (c.createOutput) {
            EXPECT_EQ(kUntouched, ReadText(output));
        } else {
            // Here -1 stands for no file at all, which differs from an empty file of size 0.
            EXPECT_EQ(-1, FileSize(output)) << "the output must not be created";
        }
    }
}

// ---- output layout ------------------------------------------------------

TEST_F(DecoderTest, HeaderLayoutAndFinalFrameCount)
{
    Start(MediaPath(L"stereo-44k-cbr128.mp3"), Env());
    Header h = WaitFinished();
    ExpectChunkIds(h);
    EXPECT_EQ(1u, h.formatTag);
    EXPECT_EQ(2u, h.channels);
    EXPECT_EQ(44100u, h.rate);
    EXPECT_EQ(44100u * 4, h.byteRate);
    EXPECT_EQ(4u, h.blockAlign);
    EXPECT_EQ(16u, h.bits);
    // Three seconds at 44100 Hz are 132300 frames. The exact count is left open because a decode
    // also carries delay and padding.
    EXPECT_GT(h.frames, 3u * 44100);
    // Stereo 16-bit takes 4 bytes a frame, and the RIFF size leaves out its own first 8 bytes,
    // hence 48 instead of 56. For 132300 frames that gives 529200 data bytes, a RIFF size of
    // 529248 and a file of 529256 bytes.
    EXPECT_EQ(h.frames * 4, h.dataSize);
    EXPECT_EQ(48 + h.dataSize, h.riffSize);
    EXPECT_EQ(56 + int64_t(h.dataSize), h.fileSize);

    // Done, but it stays until it is closed.
    EXPECT_TRUE(child.Running());
    Close(WaitWindow());
    ExpectExit(0);
    EXPECT_TRUE(Contains(ReadText(log), "close 1\n"));
}

TEST_F(DecoderTest, FileGrowsWithFrameCountZeroUntilDone)
{
    // A pace of 1 is real time, so about three seconds of audio leave room for many polls of 10
    // ms. At full speed the growth could be over before it was seen.
    Start(MediaPath(L"stereo-44k-cbr128.mp3"), Env(L"", L"1"));
    std::vector<int64_t> sizes;
    Header h;
    bool finished = WaitUntil([&] {
        h = ReadHeader(output);
        // Until the child has written its header the file is still empty, which is no failure
        // here, only a reason to poll again.
        if (!h.valid) return false;
        if (h.frames != 0) return true;
        // A size is stored only when it differs from the last one, so the strict comparison below
        // can fail only if the file shrank.
        if (sizes.empty() || sizes.back() != h.fileSize) sizes.push_back(h.fileSize);
        return false;
    });
    ASSERT_TRUE(finished);
    EXPECT_GE(sizes.size(), 3u) << "the file should grow in steps while the decoder runs";
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]);
    EXPECT_EQ(56 + int64_t(h.frames) * 4, h.fileSize);
}

TEST_F(DecoderTest, WavInputIsCopiedByteExact)
{
    std::wstring input = MediaPath(L"ramp-mono16.wav");
    Start(input, Env());
    Header h = WaitFinished();
    ExpectChunkIds(h);
    WavFile in;
    // The input is parsed instead of compared byte for byte as a file, because the two headers may
    // differ in layout while format and samples must agree.
    ASSERT_TRUE(ReadWav(input, &in));
    EXPECT_EQ(in.formatTag, h.formatTag);
    EXPECT_EQ(in.channels, h.channels);
    EXPECT_EQ(in.rate, h.rate);
    EXPECT_EQ(in.byteRate, h.byteRate);
    EXPECT_EQ(in.blockAlign, h.blockAlign);
    EXPECT_EQ(in.bits, h.bits);
    EXPECT_EQ(4000u, h.frames);
    std::vector<uint8_t> data = DataOf(h);
    EXPECT_EQ(in.data, data);
    // The ramp itself: frame i holds (i * 257 + 1) mod 65536.
    ASSERT_EQ(8000u, data.size());
    // Samples every 499th frame, the last being 3992, which lies within the 4000. For frame 499
    // the value is 499 * 257 + 1 = 128244, which is 62708 modulo 65536.
    for (uint32_t i = 0; i < 4000; i += 499) {
        EXPECT_EQ((i * 257 + 1) & 0xFFFF, Get16(&data[i * 2])) << "frame " << i;
    }
}

struct WavLayoutCase {
    const char* name;
    uint16_t channels, bits;
    uint32_t rate;
    bool listChunk;       // an odd-sized chunk between fmt and data
    uint32_t frames;
    uint32_t claimedExtra;  // data chunk claims this many bytes more than the file holds
    // The number of frames expected in the output, counted from bytes really in the input and not
    // from the size its data chunk claims.
    uint32_t copiedFrames;
};

// Builds a WAV with no fact chunk and hands the bare samples back through data for comparison. The
// numbers are copied from memory as they are, which gives the right byte order because the
// platform is little-endian.
std::vector<uint8_t> MakeWav(const WavLayoutCase& c, std::vector<uint8_t>* data)
{
    uint16_t align = static_cast<uint16_t>(c.channels * c.bits / 8);
    data->resize(size_t(c.frames) * align);
    // The pattern repeats only after 256 bytes, since 7 is odd, so a lost or shifted byte changes
    // the comparison.
    for (size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> w;
    auto put = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        w.insert(w.end(), b, b + n);
    };
    auto put16 = [&](uint16_t v) { put(&v, 2); };
    auto put32 = [&](uint32_t v) { put(&v, 4); };
    put("RIFF", 4);
    put32(0);
    put("WAVE", 4);
    put("fmt ", 4);
    put32(16);
    put16(1);
    put16(c.channels);
    put32(c.rate);
    put32(c.rate * align);
    put16(align);
    put16(c.bits);
    if (c.listChunk) {
        put("LIST", 4);
        // The chunk size is 5 although 6 bytes follow, as RIFF does not count the pad byte. A
        // reader that skips only 5 bytes lands on the pad and misses the data chunk.
        put32(5);
        put("INFOx", 5);
        put("\0", 1);  // pad to an even size
    }
    put("data", 4);
    // In the overlong case 1500 mono 16-bit frames give 3000 bytes while the chunk claims 4000.
    // The decoder has to stop at the end of the file.
    put32(static_cast<uint32_t>(data->size()) + c.claimedExtra);
    put(data->data(), data->size());
    // The size is known only now, so the 0 written at offset 4 is replaced. It is the real length
    // less 8 and ignores claimedExtra.
    uint32_t riff = static_cast<uint32_t>(w.size() - 8);
    memcpy(&w[4], &riff, 4);
    return w;
}

TEST_F(DecoderTest, WavLayoutsAreCopiedThrough)
{
    const WavLayoutCase cases[] = {
        {"stereo 8-bit after an odd-sized LIST chunk", 2, 8, 11025, true, 3001, 0, 3001},
        {"stereo 24-bit", 2, 24, 48000, false, 2000, 0, 2000},
        {"data chunk longer than the file", 1, 16, 22050, false, 1500, 1000, 1500},
    };
    for (const WavLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data;
        std::vector<uint8_t> wav = MakeWav(c, &data);
        std::wstring input = scratch.File(L"layout.wav");
        ASSERT_TRUE(WriteWholeFile(input, wav.data(), wav.size()));
        ASSERT_TRUE(WriteWholeFile(output, "", 0));
        DecoderChild run;
        ASSERT_TRUE(run.Start(DecoderCommandLine(input, output), Env(L"no-window")));
        ASSERT_TRUE(run.WaitExit(kExitBoundMs));
        EXPECT_EQ(0u, run.ExitCode()) << run.ErrorText();
        Header h = ReadHeader(output);
        ExpectChunkIds(h);
        uint16_t align = static_cast<uint16_t>(c.channels * c.bits / 8);
        EXPECT_EQ(c.channels, h.channels);
        EXPECT_EQ(c.rate, h.rate);
        EXPECT_EQ(c.bits, h.bits);
        EXPECT_EQ(align, h.blockAlign);
        EXPECT_EQ(c.copiedFrames, h.frames);
        // Cuts the expected samples to the frames that should be copied. In the present cases both
        // counts are equal, so nothing is removed.
        data.resize(size_t(c.copiedFrames) * align);
        EXPECT_EQ(data, DataOf(h));
    }
}

// ---- window and close ---------------------------------------------------

TEST_F(DecoderTest, RunsMinimizedAsTheStartupRecordAsks)
{
    // With never-write the decoder doesn't touch the output but keeps its window until it is
    // closed, so the window can be examined at leisure.
    Start(MediaPath(L"ramp-mono16.wav"), Env(L"never-write"));
    ASSERT_TRUE(child.WaitIdle(kExitBoundMs));
    // Once it waits for input, its window exists: the caller closes it by
    // looking for it then.
    std::vector<HWND> windows = DecoderWindows(child);
    ASSERT_EQ(1u, windows.size());
    HWND window = windows[0];
    EXPECT_TRUE(IsIconic(window));
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    EXPECT_STREQ(L"Audioactive MP3 Decoder", title);
    EXPECT_EQ(nullptr, GetWindow(window, GW_OWNER));
    // 6 is SW_MINIMIZE, the default that DecoderChild::Start puts in the start-up record. The log
    // line shows that the value arrived, while IsIconic shows that it was applied.
    EXPECT_TRUE(Contains(ReadText(log), "show 6\n"));
    Close(window);
    ExpectExit(0);
}

TEST_F(DecoderTest, CloseMidDecodeEndsItWithAValidShorterFile)
{
    // At a twentieth of real time the 3-second file would take a minute.
    Start(MediaPath(L"stereo-44k-cbr128.mp3"), Env(L"", L"0.05"));
    // More than 56 bytes means some samples are already in the file. A close before that could
    // leave no frames, and the checks below need at least one.
    ASSERT_TRUE(WaitUntil([&] { return FileSize(output) > 56; }));
    Close(WaitWindow());
    ExpectExit(0);
    // Read after the exit, because the sizes and the frame count are filled in only when the
    // decoder stops.
    Header h = ReadHeader(output);
    ExpectChunkIds(h);
    EXPECT_GT(h.frames, 0u);
    EXPECT_LT(h.frames, 3u * 44100);
    EXPECT_EQ(h.frames * 4, h.dataSize);
    EXPECT_EQ(56 + int64_t(h.dataSize), h.fileSize);
    std::string text = ReadText(log);
    EXPECT_TRUE(Contains(text, "close 1\n")) << text;
    EXPECT_TRUE(Contains(text, "stopped ")) << text;
    EXPECT_TRUE(Contains(text, "exit 0\n")) << text;
}

TEST_F(DecoderTest, EitherOfTwoWindowsClosesIt)
{
    for (size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE("closing window " + std::to_string(index) + " in enumeration order");
        // Starts without the earlier run's log, so the lines counted below belong to this run.
        DeleteFileW(log.c_str());
        DecoderChild run;
        ASSERT_TRUE(run.Start(DecoderCommandLine(MediaPath(L"ramp-mono16.wav"), output),
                              Env(L"two-windows")));
        ASSERT_TRUE(run.WaitIdle(kExitBoundMs));
        std::vector<HWND> windows = DecoderWindows(run);
        ASSERT_EQ(2u, windows.size());
        for (HWND w : windows) EXPECT_EQ(nullptr, GetWindow(w, GW_OWNER));
        Close(windows[index]);
        ASSERT_TRUE(run.WaitExit(kExitBoundMs));
        EXPECT_EQ(0u, run.ExitCode());
        std::string text = ReadText(log);
        EXPECT_TRUE(Contains(text, "windows 2\n")) << text;
        // The line break in front ties the match to the start of a line, and the space after the
        // word keeps "close-ignored" out. One match means that a single window reported the close.
        EXPECT_EQ(1u, CountOf(text, "\nclose ")) << text;
    }
}

TEST_F(DecoderTest, HelperWindowComesFirstAndLosesTheClose)
{
    Start(MediaPath(L"ramp-mono16.wav"), Env(L"helper-window"));
    // The helper is made before the windows are logged.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadText(log), "windows 1\n"); }));
    HWND own = WaitWindow();
    ASSERT_NE(nullptr, own);
    // Takes the unfiltered list on purpose: DecoderWindows would drop the helper this test is
    // about.
    const std::vector<HWND> all = child.Windows();
    ASSERT_FALSE(all.empty());
    HWND helper = all[0];
    EXPECT_EQ(L"MSCTFIME UI", ClassOf(helper)) << "the helper comes first in enumeration order";
    EXPECT_FALSE(IsWindowVisible(helper));
    EXPECT_EQ(nullptr, GetWindow(helper, GW_OWNER));
    EXPECT_EQ(1u, DecoderWindows(child).size());

    Close(helper);
    // Waiting for this line makes the next check meaningful: the close has been handled by then,
    // so a child still running has really ignored it.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadText(log), "close-ignored helper\n"); }));
    EXPECT_TRUE(child.Running());
    Close(own);
    ExpectExit(0);
}

TEST_F(DecoderTest, IgnoreCloseStaysAliveAfterAClose)
{
    Start(MediaPath(L"ramp-mono16.wav"), Env(L"ignore-close"));
    // Waits for the end of the decode first, so the ignored close can't be mistaken for one that
    // came in the middle of the work.
    WaitFinished();
    Close(WaitWindow());
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadText(log), "close-ignored 1\n"); }));
    EXPECT_TRUE(child.Running());
    // A close has no effect in this mode, so the process has to be terminated. Kill waits up to 10
    // seconds for it to be gone, which lets the next line check at once.
    child.Kill();
    EXPECT_FALSE(child.Running());
}

// ---- behaviours that end or stall on their own ---------------------------

TEST_F(DecoderTest, ExitAtOnceWritesNothing)
{
    ASSERT_TRUE(WriteWholeFile(output, kUntouched));
    Start(MediaPath(L"ramp-mono16.wav"), Env(L"exit-at-once"));
    ExpectExit(0);
    EXPECT_EQ(kUntouched, ReadText(output));
    // No window count in the log means the child ended before it reached that point.
    EXPECT_FALSE(Contains(ReadText(log), "windows"));
}

TEST_F(DecoderTest, HeaderThenExitLeavesOnlyTheHeader)
{
    Start(MediaPath(L"mono-22k-cbr48.mp3"), Env(L"header-then-exit"));
    ExpectExit(0);
    Header h = ReadHeader(output);
    ExpectChunkIds(h);
    // A file of exactly 56 bytes with a frame count of 0 looks like a decode still under way,
    // although the process has ended with code 0. Only the exit tells a caller that nothing more
    // will come.
    EXPECT_EQ(56, h.fileSize);
    EXPECT_EQ(1u, h.channels);
    EXPECT_EQ(22050u, h.rate);
    EXPECT_EQ(0u, h.frames);
}

TEST_F(DecoderTest, NeverWriteLeavesTheOutputAlone)
{
    ASSERT_TRUE(WriteWholeFile(output, kUntouched));
    Start(MediaPath(L"ramp-mono16.wav"), Env(L"never-write"));
    ASSERT_TRUE(child.WaitIdle(kExitBoundMs));
    Close(WaitWindow());
    ExpectExit(0);
    EXPECT_EQ(kUntouched, ReadText(output));
}

TEST_F(DecoderTest, StallAfterWritesExactlyThatMuchAndWaits)
{
    // 10001 is not a multiple of the 4-byte frame: it makes 2500 whole frames and one byte over,
    // so the file stops in the middle of a frame.
    Start(MediaPath(L"stereo-44k-cbr128.mp3"), Env(L"stall-after=10001"));
    // The log line has to come before the size is read, or the file might still be growing towards
    // the limit.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadText(log), "stalled 10001\n"); }));
    EXPECT_TRUE(child.Running());
    Header h = ReadHeader(output);
    ExpectChunkIds(h);
    EXPECT_EQ(56 + 10001, h.fileSize);
    // While data is still to come, only the sample format is filled in.
    EXPECT_EQ(0u, h.frames);
    EXPECT_EQ(0u, h.dataSize);
    EXPECT_EQ(0u, h.riffSize);
    EXPECT_EQ(2u, h.channels);
    EXPECT_EQ(44100u, h.rate);
    EXPECT_EQ(4u, h.blockAlign);
    Close(WaitWindow());
    ExpectExit(0);
    // Read again after the close: ending a stalled decoder must neither add samples nor fill in
    // the counts.
    h = ReadHeader(output);
    EXPECT_EQ(56 + 10001, h.fileSize);
    EXPECT_EQ(0u, h.frames) << "a stalled decoder never finishes the header";
}

TEST_F(DecoderTest, NoWindowOwnsNoWindowButGoesIdle)
{
    // Behaviours combine with commas. The stall is needed here, as a decoder without a window
    // would otherwise end by itself and there would be nothing left to examine. With no window to
    // close, the fixture's destructor ends the child.
    Start(MediaPath(L"stereo-44k-cbr128.mp3"), Env(L"no-window,stall-after=4000"));
    ASSERT_TRUE(child.WaitIdle(kExitBoundMs));
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadText(log), "stalled 4000\n"); }));
    EXPECT_TRUE(child.Windows().empty()) << "not even a platform window";
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(Contains(ReadText(log), "windows 0\n"));
}

TEST_F(DecoderTest, ZeroBlockAlignGoesOnlyIntoTheHeader)
{
    Start(MediaPath(L"mono-22k-cbr48.mp3"), Env(L"zero-block-align,no-window"));
    ExpectExit(0);
    Header h = ReadHeader(output);
    ExpectChunkIds(h);
    EXPECT_EQ(0u, h.blockAlign);
    EXPECT_EQ(1u, h.channels);
    EXPECT_EQ(16u, h.bits);
    // Uses 2 bytes a frame for mono 16-bit instead of the header's block align, which is 0 here.
    // The samples must still be laid out as usual.
    EXPECT_EQ(h.frames * 2, h.dataSize);
    EXPECT_GT(h.frames, 0u);
}

// ---- identity -------------------------------------------------------------

struct VersionCase {
    const char* name;
    const char* value;
};

TEST(DecoderIdentity, FirstTranslationHoldsTheSixStrings)
{
    const std::wstring exe = DecoderExe();
    // Both the translation and the strings are optional, so a missing one fails its assertion
    // before the value is used.
    const std::optional<Translation> translation = ReadFirstTranslation(exe);
    ASSERT_TRUE(translation);
    EXPECT_EQ(0x0409, translation->language);
    EXPECT_EQ(0x04B0, translation->codePage);
    const VersionCase cases[] = {
        {"InternalName", "MP3 Decoder"},
        {"ProductName", "Audioactive MP3 Decoder"},
        {"CompanyName", "Telos Systems"},
        {"FileDescription", "Audioactive MP3 to PCM decoder."},
        {"LegalTrademarks", "Portions copyright (C) 1999 Fraunhofer - IIS"},
        {"OriginalFilename", "aa_mp3dec.exe"},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> value = ReadVersionString(exe, c.name);
        ASSERT_TRUE(value);
        EXPECT_EQ(c.value, *value);
    }
}

// ---- real MP3 decoding ----------------------------------------------------

struct Mp3Case {
    const wchar_t* stem;
    uint16_t channels;
    uint32_t rate;
    // 1152 for MPEG-1 Layer III and 576 for the lower rates of MPEG-2 and 2.5. It sets both the
    // longest delay and the padding that the test accepts.
    uint32_t samplesPerFrame;
};

// The decode through the platform's codec starts later than the reference
// (the encoder's info frame comes out as silence, plus encoder and decoder
// delay, when the reference removes them) and runs to the end of the last
// frame.
TEST_F(DecoderTest, Mp3MatchesTheReferenceDecode)
{
    const Mp3Case cases[] = {
        {L"stereo-44k-cbr128", 2, 44100, 1152}, {L"mono-22k-cbr48", 1, 22050, 576},
        {L"stereo-48k-vbr", 2, 48000, 1152},    {L"stereo-16k-mpeg2", 2, 16000, 576},
        {L"mono-8k-mpeg25", 1, 8000, 576},      {L"id3v2-tagged", 1, 44100, 1152},
        {L"id3v1-tagged", 2, 32000, 1152},
    };
    for (const Mp3Case& c : cases) {
        std::string name = Utf8(c.stem);
        SCOPED_TRACE(name);
        WavFile ref;
        ASSERT_TRUE(ReadWav(ReferencePath(c.stem), &ref))
            << "no reference decode; it is made with mpg123 at build time";
        ASSERT_TRUE(WriteWholeFile(output, "", 0));
        DecoderChild run;
        ASSERT_TRUE(run.Start(DecoderCommandLine(MediaPath((std::wstring(c.stem) + L".mp3").c_str()),
                                                 output),
                              Env(L"no-window")));
        ASSERT_TRUE(run.WaitExit(kExitBoundMs));
        ASSERT_EQ(0u, run.ExitCode()) << run.ErrorText();

        Header h = ReadHeader(output);
        ExpectChunkIds(h);
        EXPECT_EQ(c.channels, h.channels);
        EXPECT_EQ(c.rate, h.rate);
        EXPECT_EQ(16u, h.bits);
        EXPECT_EQ(c.channels * 2u, h.blockAlign);
        EXPECT_EQ(ref.channels, h.channels);
        EXPECT_EQ(ref.rate, h.rate);
        EXPECT_EQ(h.frames * h.blockAlign, h.dataSize);
        EXPECT_EQ(56 + int64_t(h.dataSize), h.fileSize);

        std::vector<int16_t> refSamples = Samples16(ref.data);
        std::vector<int16_t> decoded = Samples16(DataOf(h));
        size_t refFrames = refSamples.size() / c.channels;
        // One info frame plus the 576 and 529 samples of encoder and decoder delay, counted per
        // channel. That is 2257 for frames of 1152 samples and 1681 for frames of 576.
        size_t maxDelay = c.samplesPerFrame + 576 + 529;
        Alignment a = Align(refSamples, decoded, c.channels, maxDelay + c.samplesPerFrame);
        printf("[ %s ] frames %u, reference %u, lag %u, correlation %.4f\n", name.c_str(),
               h.frames, static_cast<unsigned>(refFrames), static_cast<unsigned>(a.lag),
               a.fullCorrelation);
        EXPECT_GT(a.fullCorrelation, 0.9);
        EXPECT_LE(a.lag, maxDelay);
        // After the delay: the reference's frames, then less than a frame of padding.
        EXPECT_GE(h.frames, refFrames + a.lag);
        // Together with the line above this allows a range of one MP3 frame. With 100000 reference
        // frames, a lag of 1105 and 1152 samples a frame, 101105 to 102256 frames pass.
        EXPECT_LT(h.frames, refFrames + a.lag + c.samplesPerFrame);
    }
}

}  // namespace

namespace {

// Seven bits go into each byte, high part first, so no size byte can look like the 0xFF that
// starts a frame. 300 becomes 0, 0, 2, 44 because 2 * 128 + 44 = 300. Sizes of 2^28 and more don't
// fit.
std::vector<uint8_t> SyncSafe(uint32_t n)
{
    return {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F),
            uint8_t(n & 0x7F)};
}

// An ID3v2 tag whose body is noise with MPEG-like headers in it, two of
// them a 128 kbit/s frame apart, as a picture in a tag might hold.
std::vector<uint8_t> Id3v2Tag(uint8_t major, uint32_t bodyBytes, bool footer)
{
    std::vector<uint8_t> t = {'I', 'D', '3', major, 0, uint8_t(footer ? 0x10 : 0)};
    // The size covers the body only. A body of 5000 bytes with a footer makes a tag of 5020 bytes,
    // so a reader has to add 10 for the header and another 10 when the footer flag is set.
    std::vector<uint8_t> size = SyncSafe(bodyBytes);
    t.insert(t.end(), size.begin(), size.end());
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < bodyBytes; ++i) {
        seed = seed * 1103515245 + 12345;
        t.push_back(uint8_t(seed >> 16));
    }
    const uint8_t fake[4] = {0xFF, 0xFB, 0x90, 0x64};
    // The bound keeps the second header of a pair inside the body. A 300-byte body gets none, a
    // 2000-byte one gets one pair. The distance of 417 is 144 * 128000 / 44100 rounded down, so a
    // reader that confirms a frame by looking for the next one would be taken in too.
    for (uint32_t at = 100; at + 417 + 4 < bodyBytes; at += 5000) {
        memcpy(&t[10 + at], fake, 4);
        memcpy(&t[10 + at + 417], fake, 4);
    }
    if (footer) {
        t.insert(t.end(), {'3', 'D', 'I', major, 0, 0x10});
        t.insert(t.end(), size.begin(), size.end());
    }
    return t;
}

// An ID3v1 tag is exactly 128 bytes, and the unused rest stays zero. The title contains the first
// two bytes of a frame header, which a search for frames at the end of the file could take for
// audio.
std::vector<uint8_t> Id3v1Tag()
{
    std::vector<uint8_t> t(128, 0);
    const char text[] = "TAGA title with \xFF\xFB in it";
    memcpy(t.data(), text, sizeof text - 1);
    return t;
}

struct TagCase {
    const char* name;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

}  // namespace

TEST_F(DecoderTest, TagsAroundTheAudioDoNotChangeTheSamples)
{
    std::vector<uint8_t> audio;
    ASSERT_TRUE(ReadWholeFile(MediaPath(L"stereo-44k-cbr128.mp3"), &audio));
    // If the sample itself began with a tag, the plain decode would no longer be an untagged
    // baseline.
    ASSERT_EQ(0xFF, audio[0]) << "the sample must start with a frame";

    // A failed ASSERT returns from the lambda only and leaves pcm empty. The check after the first
    // call and the comparison in the loop then fail as well.
    auto decode = [&](const std::wstring& input, std::vector<uint8_t>* pcm) {
        ASSERT_TRUE(WriteWholeFile(output, "", 0));
        DecoderChild run;
        ASSERT_TRUE(run.Start(DecoderCommandLine(input, output), Env(L"no-window")));
        ASSERT_TRUE(run.WaitExit(kExitBoundMs));
        ASSERT_EQ(0u, run.ExitCode()) << run.ErrorText();
        Header h = ReadHeader(output);
        ASSERT_TRUE(h.valid);
        *pcm = DataOf(h);
    };
    std::vector<uint8_t> plain;
    // The baseline comes from the same decoder, not from the reference decode, so the samples can
    // be required to match exactly.
    decode(MediaPath(L"stereo-44k-cbr128.mp3"), &plain);
    ASSERT_FALSE(plain.empty());

    std::vector<uint8_t> twoTags = Id3v2Tag(3, 300, false);
    std::vector<uint8_t> second = Id3v2Tag(4, 5000, true);
    twoTags.insert(twoTags.end(), second.begin(), second.end());
    std::vector<uint8_t> paddedTag = Id3v2Tag(3, 2000, false);
    // The 1500 zeros lie after the tag and are not part of its declared size of 2000, so skipping
    // the tag correctly still doesn't lead straight to a frame.
    paddedTag.insert(paddedTag.end(), 1500, 0);
    const TagCase cases[] = {
        {"ID3v2.3 of 100 KiB with false frame headers", Id3v2Tag(3, 100 * 1024, false), {}},
        {"ID3v2.4 with a footer", Id3v2Tag(4, 3000, true), {}},
        {"two ID3v2 tags in a row", twoTags, {}},
        {"zero bytes between the tag and the first frame", paddedTag, {}},
        {"ID3v1 at the end", {}, Id3v1Tag()},
        {"ID3v2 and ID3v1", Id3v2Tag(3, 4000, false), Id3v1Tag()},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = c.before;
        file.insert(file.end(), audio.begin(), audio.end());
        file.insert(file.end(), c.after.begin(), c.after.end());
        std::wstring input = scratch.File(L"tagged.mp3");
        ASSERT_TRUE(WriteWholeFile(input, file.data(), file.size()));
        std::vector<uint8_t> pcm;
        decode(input, &pcm);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the whole
        // contents of both buffers.
        EXPECT_TRUE(pcm == plain) << "decoded " << pcm.size() << " bytes, untagged "
                                  << plain.size();
    }
}

namespace {

// hold-input: the input cannot be opened for writing while the decoder
// runs, even once decoding is done, and can again once it has ended; the
// decode itself is as usual.
TEST_F(DecoderTest, HoldInputKeepsWritersOutUntilItEnds)
{
    std::vector<uint8_t> ramp;
    ASSERT_TRUE(ReadWholeFile(MediaPath(L"ramp-mono16.wav"), &ramp));
    // Works on a copy in the test's own folder, since the probe below opens the input for writing.
    const std::wstring input = scratch.File(L"held.wav");
    ASSERT_TRUE(WriteWholeFile(input, ramp.data(), ramp.size()));
    // The probe shares both reading and writing itself, so a refusal comes from how the other side
    // holds the file. It closes its handle at once, or it would get in the way of later opens.
    const auto writable = [&] {
        HANDLE h = CreateFileW(input.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    };
    Start(input, Env(L"hold-input"));
    const Header h = WaitFinished();
    EXPECT_NE(h.frames, 0u);
    // The decoder is finished but still alive here, because it waits for a close. That separates
    // holding the file until the exit from holding it only while decoding.
    EXPECT_FALSE(writable()) << "held without write sharing after decoding is done";
    Close(WaitWindow());
    ExpectExit(0);
    EXPECT_TRUE(writable());
    EXPECT_TRUE(Contains(ReadText(log), "input-held 1\n")) << ReadText(log);
}

}  // namespace
