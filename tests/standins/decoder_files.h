// Files for the decoder tests: a scratch folder per test, whole-file reads
// that share with a writer, WAV parsing and the comparison of decoded audio
// with a reference decode.
#pragma once

#include <windows.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace decoder_test {

// The length of -1 makes both calls count the terminating zero, so n is one more than the
// characters kept: three letters give n = 4 and a string of size 3. A failed conversion (n = 0)
// yields an empty string.
inline std::wstring Widen(const char* s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    // n characters are written although w holds n - 1; the last is the zero, which lands on the
    // string's own terminator.
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, &w[0], n);
    return w;
}

inline std::string Utf8(const std::wstring& w)
{
    // WideCharToMultiByte fails on a zero length, so empty input returns early. With an explicit
    // length no terminator is counted, and n is the exact size.
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

inline std::wstring MediaPath(const wchar_t* name)
{
    return Widen(ORVALLE_MEDIA_DIR) + L"\\" + name;
}

// <build>\media-ref\<stem>.wav: the Linux mpg123's decode, made at build time.
inline std::wstring ReferencePath(const std::wstring& stem)
{
    std::wstring bin = ExeDirectory();
    return bin.substr(0, bin.find_last_of(L"\\/")) + L"\\media-ref\\" + stem + L".wav";
}

inline bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    // Sharing write and delete access lets a test read the output and the log while the child
    // still has them open for writing; a narrower share mode would make this open fail.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    uint8_t buffer[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file and leaves ok true. A failed read ends
    // the loop with ok false, and bytes keeps what was read up to then.
    while ((ok = ReadFile(f, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    CloseHandle(f);
    return ok;
}

// A file that cannot be opened reads as empty text, so a test can poll a log that does not exist
// yet.
inline std::string ReadText(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    ReadWholeFile(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

inline bool WriteWholeFile(const std::wstring& path, const void* data, size_t size)
{
    // CREATE_ALWAYS empties an existing file, which is how the tests reset the output between
    // runs.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(f);
    return ok && written == size;
}

inline bool WriteWholeFile(const std::wstring& path, const std::string& text)
{
    return WriteWholeFile(path, text.data(), text.size());
}

// Gives -1 for a missing file, which keeps it apart from an empty one at 0.
inline int64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A folder of its own under the build's scratch folder; removed with all
// files in it (no subfolders) when the object goes away.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& suffix = L"")
    {
        // The process id separates test processes running side by side and the counter separates
        // folders within one, as in decoder-1234-1. A failed CreateDirectoryW is not reported; a
        // test that depends on an unusual suffix checks the folder itself.
        static LONG counter = 0;
        path = Widen(ORVALLE_SCRATCH_DIR) + L"\\decoder-" +
               std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(InterlockedIncrement(&counter)) + suffix;
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~ScratchFolder()
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    DeleteFileW((path + L"\\" + found.cFileName).c_str());
                }
            } while (FindNextFileW(search, &found));
            // The search handle keeps the folder in use, so it is closed before RemoveDirectoryW.
            FindClose(search);
        }
        RemoveDirectoryW(path.c_str());
    }
    std::wstring File(const std::wstring& name) const { return path + L"\\" + name; }

    std::wstring path;
};

inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more
    // shifted by 24 would not fit an int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

struct WavFile {
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, byteRate = 0;
    std::vector<uint8_t> data;
};

// Walks the chunks of any RIFF WAVE file; false if it has no fmt or data.
inline bool ParseWav(const std::vector<uint8_t>& b, WavFile* w)
{
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    bool fmt = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = Get32(&b[at + 4]);
        const uint8_t* body = &b[at + 8];
        size_t left = b.size() - at - 8;
        // The format fields count only from a fmt chunk that comes before data; a data chunk met
        // first is passed over like an unknown one.
        if (memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && left >= 16) {
            w->formatTag = Get16(body);
            w->channels = Get16(body + 2);
            w->rate = Get32(body + 4);
            w->byteRate = Get32(body + 8);
            w->blockAlign = Get16(body + 12);
            w->bits = Get16(body + 14);
            fmt = true;
        } else if (memcmp(&b[at], "data", 4) == 0 && fmt) {
            // A data chunk may claim more bytes than the file holds; only those present are taken.
            size_t n = size < left ? size : left;
            w->data.assign(body, body + n);
            return true;
        }
        // Chunk bodies are padded to an even length that the size field leaves out: a 5-byte chunk
        // moves at by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

inline bool ReadWav(const std::wstring& path, WavFile* w)
{
    std::vector<uint8_t> bytes;
    return ReadWholeFile(path, &bytes) && ParseWav(bytes, w);
}

// 16-bit little-endian interleaved samples of PCM data.
inline std::vector<int16_t> Samples16(const std::vector<uint8_t>& data)
{
    std::vector<int16_t> s(data.size() / 2);
    memcpy(s.data(), data.data(), s.size() * 2);
    return s;
}

// Normalised cross-correlation of reference frames [from, from + count)
// with decoded frames shifted by lag; channels interleaved.
inline double Correlation(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec,
                          int channels, size_t from, size_t count, size_t lag)
{
    double xy = 0, xx = 0, yy = 0;
    size_t refFrames = ref.size() / channels, decFrames = dec.size() / channels;
    // Frames beyond the end of either signal are left out, so a large lag shortens the overlap
    // instead of reading past it.
    for (size_t f = from; f < from + count && f < refFrames && f + lag < decFrames; ++f) {
        for (int c = 0; c < channels; ++c) {
            double x = ref[f * channels + c], y = dec[(f + lag) * channels + c];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
    }
    // Silence or an empty overlap would divide by zero and counts as no match.
    return xx > 0 && yy > 0 ? xy / sqrt(xx * yy) : 0;
}

struct Alignment {
    size_t lag = 0;
    double probeCorrelation = 0;
    double fullCorrelation = 0;
};

// Finds the delay of the decoded audio against the reference: a probe of
// the reference's middle is matched at every lag up to maxLag, then the
// whole overlap is correlated at the best one.
inline Alignment Align(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec,
                       int channels, size_t maxLag)
{
    Alignment best;
    size_t refFrames = ref.size() / channels;
    // A quarter of the reference, at most 8192 frames, keeps the search over all lags affordable.
    // For 132300 frames the probe is 8192 long and starts at 66150 - 4096 = 62054.
    size_t probe = refFrames / 4 < 8192 ? refFrames / 4 : 8192;
    size_t from = refFrames / 2 - probe / 2;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double c = Correlation(ref, dec, channels, from, probe, lag);
        // The strict comparison keeps the smallest lag among equals. If no lag correlates
        // positively, lag and probeCorrelation stay 0.
        if (c > best.probeCorrelation) {
            best.probeCorrelation = c;
            best.lag = lag;
        }
    }
    best.fullCorrelation = Correlation(ref, dec, channels, 0, refFrames, best.lag);
    return best;
}

}  // namespace decoder_test
