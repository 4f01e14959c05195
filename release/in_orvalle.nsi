; Installer of in_orvalle.dll. It finds the player's folder (from the
; player's own uninstall entry, or as the user chooses: a folder that holds
; winamp.exe), puts the plug-in into its Plugins folder and registers an
; uninstaller. Silent: setup.exe /S [/D=folder]  (/D last, without quotes).
;   makensis -INPUTCHARSET UTF8 -DDLL=<in_orvalle.dll> -DVERSION=<x.y>
;            -DOUTFILE=<setup.exe> in_orvalle.nsi
Unicode true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifndef DLL | OUTFILE | VERSION
  !error "define DLL, OUTFILE and VERSION"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvalle"
!define HOST_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp"
!define UNINSTALLER "Uninstall-Orvalle.exe"

Name "Orvalle ${VERSION} (in_orvalle.dll)"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(ChooseFolderText)"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString ChooseFolderText ${LANG_ENGLISH} "Choose the folder Winamp is installed in (the folder that holds winamp.exe). The plug-in goes into its Plugins folder."
LangString ChooseFolderText ${LANG_JAPANESE} "Winamp をインストールしたフォルダー (winamp.exe のあるフォルダー) を選んでください。プラグインはその Plugins フォルダーに入ります。"
LangString NoHostText ${LANG_ENGLISH} "This folder does not hold winamp.exe. Choose the folder Winamp is installed in."
LangString NoHostText ${LANG_JAPANESE} "このフォルダーには winamp.exe がありません。Winamp をインストールしたフォルダーを選んでください。"
LangString InUseText ${LANG_ENGLISH} "in_orvalle.dll cannot be removed while Winamp runs. Close Winamp and try again."
LangString InUseText ${LANG_JAPANESE} "Winamp の実行中は in_orvalle.dll を削除できません。Winamp を終了してからもう一度実行してください。"
LangString FinishText ${LANG_ENGLISH} "Orvalle is installed. Restart Winamp: it then plays your .mp3 files through Orvalle. Nothing needs changing in Winamp's own MP3 plug-in, which keeps its file types, album art and streams. If you once removed mp3 from that plug-in's list for an older Orvalle, that setup keeps working as it is."
LangString FinishText ${LANG_JAPANESE} "Orvalle をインストールしました。Winamp を再起動すると .mp3 ファイルは Orvalle で再生されます。Winamp 自身の MP3 プラグインの設定を変える必要はありません (ファイルの種類、アルバムアート、ストリームはそのまま使えます)。以前の Orvalle のためにそのプラグインの一覧から mp3 を外した場合も、そのままで動作します。"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Orvalle"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Orvalle ${VERSION} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Orvalle"

; The folder of the program that an uninstall string names: "C:\x\u.exe",
; with or without quotes, perhaps followed by switches. In: $0; out: $0.
Function FolderOfCommand
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 1 $2
      ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
      ${If} $1 == '"'
        StrCpy $0 $0 $2
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  ${GetParent} $0 $0
FunctionEnd

Function .onInit
  ; /D= has already set $INSTDIR; otherwise the player's uninstall entry
  ; tells where it is installed.
  ${If} $INSTDIR == ""
    ReadRegStr $0 HKLM "${HOST_UNINSTALL_KEY}" "UninstallString"
    ${If} $0 != ""
      Call FolderOfCommand
      StrCpy $INSTDIR $0
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function CheckChosenFolder
  ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(NoHostText)"
    Abort
  ${EndIf}
FunctionEnd

Section "in_orvalle.dll"
  ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
    MessageBox MB_ICONSTOP|MB_OK "$(NoHostText)$\r$\n$INSTDIR" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetOutPath "$INSTDIR\Plugins"
  File "/oname=in_orvalle.dll" "${DLL}"
  WriteUninstaller "$INSTDIR\Plugins\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Orvalle ${VERSION} (Winamp input plug-in)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvalle"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the plug-in's section from Plugins\plugin.ini under the settings
; folder in $0, if that file exists; the other plug-ins' sections stay.
Function un.RemoveSectionUnder
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\Plugins\plugin.ini"
    DeleteINISec "$0\Plugins\plugin.ini" "Orvalle"
  ${EndIf}
FunctionEnd

; The player's per-user settings folder as its paths.ini names it (key
; inidir of [Winamp]: {26} stands for the user's application data folder,
; {28} for the local one; a relative folder is under the player's). Out:
; $0, empty when paths.ini names none.
Function un.PlayerSettingsFolder
  ${GetParent} $INSTDIR $1
  ClearErrors
  ReadINIStr $0 "$1\paths.ini" "Winamp" "inidir"
  ${If} ${Errors}
  ${OrIf} $0 == ""
    StrCpy $0 ""
    Return
  ${EndIf}
  StrCpy $2 $0 4
  StrCpy $3 $0 "" 4
  ${If} $2 == "{26}"
    StrCpy $0 "$APPDATA$3"
  ${ElseIf} $2 == "{28}"
    StrCpy $0 "$LOCALAPPDATA$3"
  ${Else}
    StrCpy $2 $0 1 1
    StrCpy $3 $0 2
    ${If} $2 != ":"
    ${AndIf} $3 != "\\"
      StrCpy $0 "$1\$0"
    ${EndIf}
  ${EndIf}
FunctionEnd

; The uninstaller lives in the Plugins folder, which is its $INSTDIR.
Section "Uninstall"
  ClearErrors
  Delete "$INSTDIR\in_orvalle.dll"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "$(InUseText)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; plugin.ini is shared with other plug-ins: only our section goes, from
  ; the file beside the DLL and from the player's per-user one (where its
  ; paths.ini says, and the usual folder of a per-user installation).
  DeleteINISec "$INSTDIR\plugin.ini" "Orvalle"
  Call un.PlayerSettingsFolder
  Call un.RemoveSectionUnder
  StrCpy $0 "$APPDATA\Winamp"
  Call un.RemoveSectionUnder
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
