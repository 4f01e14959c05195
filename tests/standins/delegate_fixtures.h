// Builders of the bytes of small MP3 fixtures: ID3v2 tags (v2.2 to v2.4) and
// frames, ID3v1 tags, text in each tag encoding. Header-only; the tests
// combine them with the bytes of the sample media.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

inline std::string BigEndian32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string SyncSafe32(uint32_t v)
{
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

inline std::string Ansi(const std::wstring& text, UINT codePage = CP_ACP)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

inline std::string Utf16(const std::wstring& text, bool bigEndian)
{
    std::string out;
    for (wchar_t c : text) {
        const char high = char(c >> 8), low = char(c & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

// Content of a text frame: encoding byte and text.
inline std::string Latin1Text(const std::string& text) { return std::string(1, '\0') + text; }
inline std::string Utf16BomText(const std::wstring& text, bool bigEndian = false)
{
    return std::string(1, '\1') + (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + Utf16(text, bigEndian);
}
inline std::string Utf16BeText(const std::wstring& text) { return std::string(1, '\2') + Utf16(text, true); }
inline std::string Utf8Text(const std::wstring& text) { return std::string(1, '\3') + Ansi(text, CP_UTF8); }

inline std::string Frame22(const std::string& id, const std::string& content)
{
    const uint32_t n = uint32_t(content.size());
    return id + std::string{char(n >> 16), char(n >> 8), char(n)} + content;
}

inline std::string Frame23(const std::string& id, const std::string& content, int flags = 0)
{
    return id + BigEndian32(uint32_t(content.size())) + std::string{'\0', char(flags)} + content;
}

inline std::string Frame24(const std::string& id, const std::string& content, int flags = 0)
{
    return id + SyncSafe32(uint32_t(content.size())) + std::string{'\0', char(flags)} + content;
}

// A tag of the given major version around a body of frames (and padding).
inline std::string Tag(int major, const std::string& body, int flags = 0)
{
    std::string tag = std::string("ID3") + char(major) + '\0' + char(flags) + SyncSafe32(uint32_t(body.size())) + body;
    if (major == 4 && (flags & 0x10))
        tag += std::string("3DI") + char(major) + '\0' + char(flags) + SyncSafe32(uint32_t(body.size()));
    return tag;
}

// An ID3v2.3 tag of TXXX frames (name, value) in ISO-8859-1, as a Replay
// Gain scanner writes them.
using UserTexts = std::vector<std::pair<std::string, std::string>>;
inline std::string UserTextTag(const UserTexts& texts)
{
    std::string frames;
    for (const auto& text : texts)
        frames += Frame23("TXXX", Latin1Text(text.first + '\0' + text.second));
    return Tag(3, frames);
}

// Inserts 0x00 after every 0xFF that precedes a byte >= 0xE0 or 0x00, or ends the data.
inline std::string Unsynchronise(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        out += bytes[i];
        const bool ff = uint8_t(bytes[i]) == 0xFF;
        if (ff && (i + 1 == bytes.size() || uint8_t(bytes[i + 1]) >= 0xE0 || bytes[i + 1] == '\0'))
            out += '\0';
    }
    return out;
}

// The last 128 bytes of a file: "TAG", title, artist, album, year, comment, genre.
inline std::string Id3v1(const std::string& title, char pad = ' ')
{
    const auto field = [pad](std::string s, size_t n) {
        s.resize(n, pad);
        return s;
    };
    return "TAG" + field(title, 30) + field("Artist", 30) + field("Album", 30) + "2024" +
           field("Comment", 30) + char(12);
}

// The sample's first frame without its Xing/Info header, so that a reader has
// to walk the frames; the frame itself stays, as a frame of silence.
inline std::string WithoutVbrHeader(std::string bytes)
{
    for (const char* name : {"Xing", "Info"}) {
        const size_t at = bytes.find(name);
        if (at != std::string::npos && at < 4096) {
            bytes.replace(at, 4, 4, '\0');
            break;
        }
    }
    return bytes;
}

// Deterministic noise (a fixed linear congruential generator).
inline std::string Noise(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return out;
}

}  // namespace fixture
