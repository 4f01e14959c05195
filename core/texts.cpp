// Compiled with -fexec-charset=CP932: every literal below is stored as
// Shift_JIS bytes, whatever the source's UTF-8.
#include "core/texts.h"

#include "core/constants.h"

const char kProductName[] = ORVALLE_PRODUCT_NAME;

const char kAboutCaption[] = "About";
const char kAboutText[] =
    ORVALLE_PRODUCT_NAME " v" ORVALLE_VERSION_DOTTED "\n"
    "\n"
    "Plays MP3 files through the Audioactive MP3 Decoder.";

const char kMsgDecoderNotFound[] = "Audioactive Decoderの実行ファイルが見つかりません.";
const char kMsgNotDecoder[] = "Audioactive Decoderの実行ファイルではありません.";
const char kMsgPluginNotFound[] = "Winampの Input Plug-in のファイルが見つかりません.";
const char kMsgNotInputPlugin[] = "Winampの Input Plug-in のファイルではありません.";
const char kMsgCannotSetSelf[] = "このプラグイン自身を設定することはできません.";
const char kMsgPluginDisabled[] = "プラグインは無効です.";
const char kMsgSettingsNotSaved[] = "設定を保存できませんでした.";
