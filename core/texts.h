// Texts the user reads. The Japanese ones are stored in code page 932, the
// English ones in ASCII; every one is decoded from code page 932 explicitly
// and shown through the wide API, so it reads the same whatever the
// system's ANSI code page. The language is chosen once, from the user's UI
// language: Japanese for a Japanese user, English for everyone else.
#pragma once

#include <windows.h>

extern const char kProductName[];          // caption of every warning

extern const char kAboutCaption[];
// Its last line ends with the note of which record the host got.
extern const char kAboutText[];

// The Japanese texts, byte for byte as they have always been.
extern const char kMsgDecoderNotFound[];   // the decoder executable cannot be found
extern const char kMsgNotDecoder[];        // this is not the decoder executable
extern const char kMsgPluginNotFound[];    // the input plug-in file cannot be found
extern const char kMsgNotInputPlugin[];    // this is not an input plug-in file
extern const char kMsgCannotSetSelf[];     // this plug-in itself cannot be set
extern const char kMsgPluginDisabled[];    // the plug-in is disabled
extern const char kMsgSettingsNotSaved[];  // the settings could not be saved

// One message in both languages.
struct LocalizedText {
    const char* japanese;  // code page 932
    const char* english;   // ASCII
};

extern const LocalizedText kTextDecoderNotFound;
extern const LocalizedText kTextNotDecoder;
extern const LocalizedText kTextPluginNotFound;
extern const LocalizedText kTextNotInputPlugin;
extern const LocalizedText kTextCannotSetSelf;
extern const LocalizedText kTextPluginDisabled;
extern const LocalizedText kTextSettingsNotSaved;

enum TextLanguage { kLanguageJapanese, kLanguageEnglish };

// Japanese when uiLanguage is Japanese and the system can decode code page
// 932, English otherwise. Init calls it with the user's UI language; until
// something has, the first text shown chooses the same way.
void ChooseTextLanguage(LANGID uiLanguage);
TextLanguage ChosenTextLanguage();
// The language of the resources (the configuration dialog) that go with the
// chosen texts.
LANGID ChosenResourceLanguage();
// The chosen language's text of a message.
const char* Localize(const LocalizedText& text);

// A message box of text and caption (null: the platform's own caption),
// both decoded from code page 932 and shown through MessageBoxW.
int ShowTextBox(HWND owner, const char* text, const char* caption, UINT type);
// The plug-in's warning: the message in the chosen language, captioned with
// the product name, OK and the warning icon.
void ShowWarning(HWND owner, const LocalizedText& text);
