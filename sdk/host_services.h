// The newer host's services (5.12 and later): one object, asked of the
// host's main window, that hands out the host's other services, among them
// its settings. Every object on this road is "dispatchable": its first word
// points to a table whose slot 0 is the object's _dispatch, a member
// function of the host's compiler (this in ECX, the four arguments on the
// stack, the callee pops them). Each argument reaches it by address; a GUID
// is passed as the address of its 16 bytes, and the answer is written
// through retval, which points to a variable of the answer's type.
#pragma once

#include <windows.h>

// Sent as WM_USER with wParam 0 and this number in lParam: the service
// object. An older host answers 1, as for any number it does not know;
// nothing below kLowestServiceAddress is an object.
constexpr LPARAM kHostQueryServices = 3025;
constexpr DWORD_PTR kLowestServiceAddress = 65536;

// A dispatchable object: what its first word points to.
struct DispatchableObject {
    const void* const* table;
};
// Slot 0 of the table. 1 when the object handled the message.
using DispatchEntry = int(__attribute__((thiscall))*)(DispatchableObject* self, int message, void* retval,
                                                       void** params, int paramCount);

// The service object: the factory of the service a GUID names (or null).
constexpr int kServiceFactoryByGuid = 50;
// A service factory: the service's interface (one int argument, 1), and its
// release (the interface as argument) once the plug-in is done with it.
constexpr int kFactoryGetInterface = 300;
constexpr int kFactoryReleaseInterface = 310;
// The settings service: a group of settings by GUID (or null).
constexpr int kConfigGroupByGuid = 10;
// A group: an item by its exact, case-sensitive wide name (or null).
constexpr int kConfigGroupItemByName = 10;
// An item answers only the message of its own type: a wrong one returns 0
// and leaves retval as it was.
constexpr int kConfigItemGetBool = 90;       // retval: one byte
constexpr int kConfigItemGetUnsigned = 70;   // retval: 32-bit unsigned
constexpr int kConfigItemGetFloat = 190;     // retval: 32-bit float

// {AEFBF8BE-E0AA-4318-8CC1-4353410B64DC}: the host's settings.
constexpr GUID kConfigServiceGuid = {0xAEFBF8BE, 0xE0AA, 0x4318, {0x8C, 0xC1, 0x43, 0x53, 0x41, 0x0B, 0x64, 0xDC}};
// {B6CB4A7C-A8D0-4C55-8E60-9F7A7A23DA0F}: its Playback preferences.
constexpr GUID kPlaybackConfigGroupGuid = {0xB6CB4A7C, 0xA8D0, 0x4C55,
                                           {0x8E, 0x60, 0x9F, 0x7A, 0x7A, 0x23, 0xDA, 0x0F}};

// Items of the playback group that concern Replay Gain, with their types.
constexpr const wchar_t kReplayGainItem[] = L"replaygain";                         // bool
constexpr const wchar_t kReplayGainModeItem[] = L"replaygain_mode";                // unsigned
constexpr const wchar_t kReplayGainSourceItem[] = L"replaygain_source";            // unsigned
constexpr const wchar_t kReplayGainPreferredOnlyItem[] = L"replaygain_preferred_only";  // bool
constexpr const wchar_t kNonReplayGainItem[] = L"non_replaygain";                  // float, dB
constexpr const wchar_t kReplayGainPreampItem[] = L"replaygain_preamp";            // float, dB

// Modes of replaygain_mode.
enum : unsigned {
    kReplayGainApply = 0,            // the gain as tagged
    kReplayGainApplyNoClip = 1,      // the gain, but never past the peak's clipping
    kReplayGainNormalize = 2,        // the peak brought to full scale
    kReplayGainPreventClip = 3,      // only brought down when the peak clips
};
// Sources of replaygain_source.
enum : unsigned {
    kReplayGainTrack = 0,
    kReplayGainAlbum = 1,
};

// Bits of In_Module::UsesOutputPlug that a newer host reads (the loader
// clears them before Init): the plug-in applies the Replay Gain itself, and
// the preamp too. Without the first, the host gives every sample of the
// plug-in the gain for a file without tags while Replay Gain is on.
constexpr int kUsesOutputPlugAppliesReplayGain = 8;
constexpr int kUsesOutputPlugAppliesPreamp = 16;

// The extended-information fields a delegate answers with the tags' values.
constexpr const char kTrackGainField[] = "replaygain_track_gain";
constexpr const char kTrackPeakField[] = "replaygain_track_peak";
constexpr const char kAlbumGainField[] = "replaygain_album_gain";
constexpr const char kAlbumPeakField[] = "replaygain_album_peak";
