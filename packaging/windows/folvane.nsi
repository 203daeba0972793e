; Folvane's installer for 64-bit Windows (NSIS 3, Modern UI 2).
;
;   makensis -DVERSION=0.1.0 -DBUNDLE=<folder> -DOUTFILE=<Folvane-Setup-0.1.0-x64.exe> folvane.nsi
;
; BUNDLE is the folder `cmake --install` makes for Windows; it is copied as it is. The
; installer asks for no administrator rights: it installs for the current user into
; %LOCALAPPDATA%\Programs\Folvane and writes only to that user's part of the registry.
; /S installs silently with the default components; /D=<folder> (last, unquoted) picks the
; folder. scripts/windows-package.sh builds it on Linux; the uninstaller's list of files comes
; from uninstall-list.sh, so makensis needs a POSIX shell.

!ifndef VERSION
  !error "define VERSION, e.g. -DVERSION=0.1.0"
!endif
!ifndef BUNDLE
  !error "define BUNDLE, the folder to install"
!endif
!ifndef OUTFILE
  !define OUTFILE "Folvane-Setup-${VERSION}-x64.exe"
!endif
; makensis works in this folder: relative paths, BUNDLE and OUTFILE too, start here.
!define ROOT "../.."

Unicode true
; A 64-bit installer: it runs only on 64-bit Windows, sees the 64-bit registry, and needs no
; 32-bit layer under Wine.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP "Folvane"
!define PUBLISHER "Folvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Folvane"
; Explorer's menu for PDF files whatever program opens them; the user's own association is
; left alone.
!define PDF_SHELL_KEY "Software\Classes\SystemFileAssociations\.pdf\shell"
!define MENU_KEY "${PDF_SHELL_KEY}\Folvane.Compress"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Folvane"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

; File properties: Windows wants four numbers; "0.2.0-rc1" gives 0.2.0.0.
!searchparse /noerrors "${VERSION}-" "" VER_NUMBERS "-"
!searchparse /noerrors "${VER_NUMBERS}.0.0.0" "" VER_A "." VER_B "." VER_C "."
VIProductVersion "${VER_A}.${VER_B}.${VER_C}.0"
VIFileVersion "${VER_A}.${VER_B}.${VER_C}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "GNU Affero General Public License 3"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrRep}

!define MUI_ICON "${ROOT}/resources/app_icon.ico"
!define MUI_UNICON "${ROOT}/resources/app_icon.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "wizard.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "wizard.bmp"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC

; The stock text speaks of system files and reboots, which a per-user install never touches.
!define MUI_WELCOMEPAGE_TEXT "Setup will install Folvane ${VERSION}, which makes PDF files smaller and splits them, on this computer.$\r$\n$\r$\nFolvane is installed for you alone and needs no administrator rights.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_LICENSEPAGE_TEXT_TOP "Folvane is free software under the GNU Affero General Public License, version 3."
!insertmacro MUI_PAGE_LICENSE "${ROOT}/LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\folvane.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Folvane"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; What the uninstaller deletes: the bundle's own files and folders, listed while compiling.
!tempfile UNINSTALL_LIST
!system '"./uninstall-list.sh" "${BUNDLE}" > "${UNINSTALL_LIST}"' = 0

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Folvane" SecProgram
  SectionIn RO
  ; The installed version's uninstaller removes its own files first, so none that this
  ; version no longer has stay behind, and a move to another folder leaves no copy. _?= runs
  ; it in place and makes ExecWait wait for it.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $0 == ""
    StrCpy $0 $INSTDIR
  ${EndIf}
  ${If} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${BUNDLE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\Folvane.lnk" "$INSTDIR\folvane.exe" "" \
    "$INSTDIR\app_icon.ico" 0 SW_SHOWNORMAL "" "Compress and split PDF files"

  ; The entry in Settings > Apps.
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\app_icon.ico"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; In KB, as the compiler counted the files.
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Compress with Folvane in Explorer" SecContextMenu
  WriteRegStr HKCU "${MENU_KEY}" "" "Compress with Folvane"
  WriteRegStr HKCU "${MENU_KEY}" "MUIVerb" "Compress with Folvane"
  WriteRegStr HKCU "${MENU_KEY}" "Icon" "$INSTDIR\app_icon.ico"
  WriteRegStr HKCU "${MENU_KEY}\command" "" '"$INSTDIR\folvane.exe" --gui "%1"'
  ; SHCNE_ASSOCCHANGED: Explorer shows the entry without a new sign-in.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; The user's PATH (HKCU\Environment), so that "folvane" in a console finds folvane.com.
Section "Add to PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 == ""
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKCU "Environment" "Path" $0
    ; Consoles started from now on see it without a new sign-in.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} \
    "The program, its libraries and a Start menu entry."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecContextMenu} \
    "Adds $\"Compress with Folvane$\" to the menu of PDF files in Explorer."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} \
    "Lets you type folvane in a command prompt or PowerShell."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  ; Only what the installer made: files the user added to the folder keep it.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\Folvane.lnk"

  DeleteRegKey HKCU "${MENU_KEY}"
  ; The parents too, but only when nothing else lives there.
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${PDF_SHELL_KEY}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Classes\SystemFileAssociations\.pdf"
  DeleteRegKey HKCU "${UNINST_KEY}"

  ; The install folder leaves the user's PATH; every other entry stays as it was.
  ReadRegStr $0 HKCU "Environment" "Path"
  ${If} $0 != ""
    ${UnStrRep} $1 ";$0;" ";$INSTDIR;" ";"
    ${If} $1 != ";$0;"
      StrCpy $1 $1 "" 1
      StrCpy $1 $1 -1
      ${If} $1 == ""
        DeleteRegValue HKCU "Environment" "Path"
      ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" $1
      ${EndIf}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

!delfile "${UNINSTALL_LIST}"
