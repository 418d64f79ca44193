; Wrenfold installer for 64-bit Windows, installed for the current user only:
; no administrator rights, files under %LOCALAPPDATA%\Programs, the Start menu
; entry and the Add/Remove Programs entry in the user's own profile.
;
; Every product value (name, version, publisher, files, icon) comes from the
; include that packaging/manifest.py writes from the application definition:
;   makensis -DWF_DEFINES=<dir>/wrenfold.nsh -DWF_OUTFILE=<setup.exe> wrenfold.nsi
; packaging/windows/make_installers.py does exactly that.

Unicode true
; The default 32-bit stub cannot run where only 64-bit Windows code runs.
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef WF_DEFINES
  !error "define WF_DEFINES: the include written by manifest.py"
!endif
!ifndef WF_OUTFILE
  !error "define WF_OUTFILE: the installer to write"
!endif
!include "${WF_DEFINES}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${WF_IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${WF_PRODUCT_NAME}.lnk"

Name "${WF_PRODUCT_NAME}"
OutFile "${WF_OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${WF_PRODUCT_NAME}"
; A reinstall or another version goes where the last one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

VIProductVersion "${WF_VERSION4}"
VIFileVersion "${WF_VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${WF_VI_PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${WF_VI_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${WF_VI_DESCRIPTION} (installer)"
VIAddVersionKey /LANG=1033 "FileVersion" "${WF_VI_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${WF_VI_VERSION}"
!ifdef WF_VI_COPYRIGHT
  VIAddVersionKey /LANG=1033 "LegalCopyright" "${WF_VI_COPYRIGHT}"
!else
  ; The manifest sets no copyright line; say so rather than invent one.
  VIAddVersionKey /LANG=1033 "LegalCopyright" ""
!endif

!define MUI_ICON "${WF_ICON}"
!define MUI_UNICON "${WF_ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${WF_LAUNCHER_NAME}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
!ifndef WF_ALLOW_DOWNGRADES
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${WF_VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_OK|MB_ICONSTOP "${WF_PRODUCT_NAME} $0 is installed, which is newer than \
          ${WF_VERSION}. Uninstall it first to go back to this version." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
!endif
FunctionEnd

!ifdef WF_CHECK_WEBVIEW2
; The launcher's web view needs Microsoft's WebView2 runtime. The installer
; never downloads and runs anything: it looks for the runtime where its own
; installers register it and, when it is missing, tells the user.
Function CheckWebView2
  SetRegView 64
  ReadRegStr $0 HKLM "${WF_WEBVIEW2_KEY_WOW}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "${WF_WEBVIEW2_KEY}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${WF_WEBVIEW2_KEY}" "pv"
  ${EndIf}
  SetRegView default
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "Microsoft Edge WebView2 Runtime: not found"
    MessageBox MB_OK|MB_ICONINFORMATION "${WF_PRODUCT_NAME} shows its window with the \
        Microsoft Edge WebView2 Runtime, which was not found on this computer.$\n$\n\
        Install the runtime from Microsoft before you start ${WF_PRODUCT_NAME}." /SD IDOK
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime: $0"
  ${EndIf}
FunctionEnd
!endif

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=$INSTDIR\${WF_LAUNCHER_NAME}" "${WF_LAUNCHER_SOURCE}"
  !insertmacro WF_INSTALL_COMPANIONS
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut takes its icon from the launcher's own icon group.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${WF_LAUNCHER_NAME}" "" \
      "$INSTDIR\${WF_LAUNCHER_NAME}" 0 SW_SHOWNORMAL "" "${WF_DESCRIPTION}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${WF_PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${WF_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${WF_PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${WF_LAUNCHER_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WF_HOMEPAGE
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WF_HOMEPAGE}"
!endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

!ifdef WF_CHECK_WEBVIEW2
  Call CheckWebView2
!endif
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Only what the installer put there, file by file: the folder may have
  ; been chosen by the user and hold other files, which a recursive delete
  ; would take with it. The user's own data (under the application
  ; identifier in %LOCALAPPDATA%) is left alone.
  Delete "$INSTDIR\${WF_LAUNCHER_NAME}"
  !insertmacro WF_REMOVE_COMPANIONS
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
