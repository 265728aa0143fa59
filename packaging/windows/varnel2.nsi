; The Windows installer of both programs, made by scripts/windows-package with
;   makensis -DVERSION=... -DSTAGE=... -DFILELIST=... -DSIZE_KB=... -DOUTFILE=... varnel2.nsi
; STAGE is the folder that the zip holds too. FILELIST, written by the package script from
; that folder, defines the macros that install its files and remove them again, so the
; uninstaller removes exactly what was installed and nothing else: the user's settings,
; which live outside the program's folder, stay.

; A 64-bit installer for 64-bit programs (it also runs where Wine has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "LogicLib.nsh"
!include "MUI2.nsh"
!include "${FILELIST}"
!include "${__FILEDIR__}\extio_host.nsh"

!define NAME "Varnel-2"
; The Start-menu folder: the window, a command prompt where varnel2ctl runs, the quick start
; and the README.
!define MENU_DIR "$SMPROGRAMS\${NAME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel-2"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

!define MUI_ICON "${STAGE}\varnel2.ico"
!define MUI_UNICON "${STAGE}\varnel2.ico"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\varnel2.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${NAME} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Varnel-2 developers"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The installation the uninstall key names, wherever it is (an upgrade may go into another
; folder), is removed before the new one goes in: its own uninstaller, run in place and waited
; for, removes its files, menu entries and key; with that uninstaller gone, its files are
; removed by this version's list. Either way no old uninstaller is left behind to remove the
; new installation's entries later. The user's settings are not in its folder and stay.
Function Varnel2RemoveOldInstall
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    ; An entry without its folder: the folder of its uninstaller, written quoted.
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "UninstallString"
    StrCpy $2 $1 1
    ${If} $2 == '"'
      StrCpy $1 $1 -1 1
    ${EndIf}
    ${If} $1 != ""
      ${GetParent} $1 $0
    ${EndIf}
  ${EndIf}
  ${If} $0 != ""
    ${If} ${FileExists} "$0\uninstall.exe"
      DetailPrint "Removing the installation in $0"
      ExecWait '"$0\uninstall.exe" /S _?=$0' $1
      ; Run in place, the uninstaller cannot remove itself.
      Delete "$0\uninstall.exe"
    ${EndIf}
    ; What is left of it (all of it when its uninstaller was missing).
    StrCpy $3 $INSTDIR
    StrCpy $INSTDIR $0
    !insertmacro VARNEL2_UNINSTALL_FILES
    StrCpy $INSTDIR $3
    ; What earlier versions installed and this one does not: the README of both systems and
    ; the documents beside it.
    Delete "$0\README.md"
    Delete "$0\docs\bus-frame.png"
    Delete "$0\docs\files.md"
    Delete "$0\docs\links.md"
    Delete "$0\docs\radio-software.md"
    Delete "$0\docs\varnel2-windows.png"
    Delete "$0\docs\varnel2.png"
    Delete "$0\docs\varnel2ctl.md"
    Delete "$0\docs\window.md"
    Delete "$0\docs\windows.md"
    RMDir "$0\docs"
    RMDir "$0"
  ${EndIf}
  Call Varnel2RemoveMenu
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
FunctionEnd

!macro VARNEL2_REMOVE_MENU UN
Function ${UN}Varnel2RemoveMenu
  Delete "${MENU_DIR}\${NAME}.lnk"
  Delete "${MENU_DIR}\${NAME} command prompt.lnk"
  Delete "${MENU_DIR}\Quick start.lnk"
  Delete "${MENU_DIR}\Read me.lnk"
  RMDir "${MENU_DIR}"
  ; Earlier versions made one entry beside the folders.
  Delete "$SMPROGRAMS\${NAME}.lnk"
FunctionEnd
!macroend
!insertmacro VARNEL2_REMOVE_MENU ""
!insertmacro VARNEL2_REMOVE_MENU "un."

Section "Install"
  Call Varnel2RemoveOldInstall
  !insertmacro VARNEL2_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts in the program's folder; the window keeps its settings in the user's
  ; own folder wherever it starts.
  SetOutPath "$INSTDIR"
  CreateDirectory "${MENU_DIR}"
  CreateShortCut "${MENU_DIR}\${NAME}.lnk" "$INSTDIR\varnel2.exe" "" "$INSTDIR\varnel2.ico" 0
  ; The prompt's script puts this folder on PATH for that prompt only (nothing is added to the
  ; system's PATH, so nothing is left there either). The doubled quotes make cmd run the
  ; script's name as it is, whatever characters the folder's name holds.
  CreateShortCut "${MENU_DIR}\${NAME} command prompt.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\varnel2-prompt.cmd""' "$SYSDIR\cmd.exe" 0
  CreateShortCut "${MENU_DIR}\Quick start.lnk" "$INSTDIR\QUICKSTART.txt"
  CreateShortCut "${MENU_DIR}\Read me.lnk" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Varnel-2 developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varnel2.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "ExtIO DLL beside HDSDR"
  !insertmacro VARNEL2_EXTIO_INSTALL "${UNINSTALL_KEY}"
SectionEnd

Section "Uninstall"
  Call un.Varnel2RemoveMenu
  !insertmacro VARNEL2_EXTIO_UNINSTALL "${UNINSTALL_KEY}"
  !insertmacro VARNEL2_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Removed only when empty: whatever else the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
