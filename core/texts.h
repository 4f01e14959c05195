// Texts the user reads. The Japanese ones are stored in code page 932 and shown
// through the ANSI message box, so they read correctly where the system's
// ANSI code page is 932.
#pragma once

extern const char kProductName[];          // caption of every warning

extern const char kAboutCaption[];
extern const char kAboutText[];

extern const char kMsgDecoderNotFound[];   // the decoder executable cannot be found
extern const char kMsgNotDecoder[];        // this is not the decoder executable
extern const char kMsgPluginNotFound[];    // the input plug-in file cannot be found
extern const char kMsgNotInputPlugin[];    // this is not an input plug-in file
extern const char kMsgCannotSetSelf[];     // this plug-in itself cannot be set
extern const char kMsgPluginDisabled[];    // the plug-in is disabled
extern const char kMsgSettingsNotSaved[];  // the settings could not be saved
