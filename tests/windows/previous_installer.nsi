; The installer of the version before the Start-menu folder, as a fixture for the upgrade check
; (check_previous_upgrade in checks.sh): the same uninstall key and values, the same single
; Start-menu entry beside the other programs' folders, the same uninstaller, which removes its
; own file list, that entry, the ExtIO copy it made and the key. Only what an upgrade meets is
; kept: no pages, no HDSDR search (a silent install made no copy), no compression.
;   makensis -DVERSION=... -DSTAGE=... -DFILELIST=... -DOUTFILE=... previous_installer.nsi
; STAGE is the folder that version installed (its files as varnel2_windows_file_list lists
; them in FILELIST).

Target amd64-unicode
SetCompress off
RequestExecutionLevel admin

!include "LogicLib.nsh"
!include "${FILELIST}"

!define NAME "Varnel-2"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnel-2"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  !insertmacro VARNEL2_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\varnel2.exe" "" "$INSTDIR\varnel2.ico" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Varnel-2 developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varnel2.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" 60000
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "ExtioCopy"
  ${If} $0 != ""
    Delete "$0"
  ${EndIf}
  !insertmacro VARNEL2_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
