; The per-user Windows setup of OrvaneBrowser. cmake/setup/make-setup.cmake compiles it over
; the package's staged files, with these defines:
;   VERSION, OUTFILE, ICON
;   TEXTS      an include that defines PUBLISHER and COPYRIGHT, from the exe's version block
;   FILES      an include with one `File` line per staged file
;   UNFILES    an include with one `Delete` line per staged file
;   UNINST_FINALIZE  (optional) a command that signs the uninstaller in place ("%1")
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
AllowSkipFiles off

!include /CHARSET=UTF8 "${TEXTS}"
!include MUI2.nsh
!include LogicLib.nsh
!include WinVer.nsh
!include FileFunc.nsh
!include Sections.nsh

!define APP OrvaneBrowser
!define EXE OrvaneBrowser.exe
!define UNINSTALLER Uninstall.exe
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; The web view keeps its data beside the exe, because the program names no data folder.
!define WEB_DATA "${EXE}.WebView2"
!define EXIT_REFUSED 3

!ifdef UNINST_FINALIZE
!uninstfinalize '${UNINST_FINALIZE}' = 0
!endif

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Var previous_dir

!macro WaitWhileRunning prefix
; Takes the folder of the exe to look for from the stack.
Function ${prefix}WaitWhileRunning
    Exch $R0
    ${Do}
        FindWindow $0 "OrvaneBrowserWindow"
        FindWindow $1 "OrvaneBrowserLoginWindow"
        ${If} $0 == 0
        ${AndIf} $1 == 0
            ${IfNot} ${FileExists} "$R0\${EXE}"
                ${Break}
            ${EndIf}
            ; A running exe cannot be opened for writing on Windows, even without a window yet.
            ClearErrors
            FileOpen $2 "$R0\${EXE}" a
            ${IfNot} ${Errors}
                FileClose $2
                ${Break}
            ${EndIf}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${APP} is running. Close it, then click Retry.$\r$\n$\r$\nClick Cancel to stop; nothing will be changed." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${EXIT_REFUSED}
        Quit
        retry:
    ${Loop}
    Pop $R0
FunctionEnd
!macroend
!insertmacro WaitWhileRunning ""
!insertmacro WaitWhileRunning "un."

Function .onInit
    SetShellVarContext current
    ; The setup is a 64-bit program: 32-bit Windows refuses it before this runs.
    ${IfNot} ${AtLeastWin10}
        MessageBox MB_OK|MB_ICONSTOP "${APP} needs 64-bit Windows 10 or Windows 11. Nothing was installed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    ReadRegStr $previous_dir HKCU "${UNINST_KEY}" "InstallLocation"
FunctionEnd

; The runtime's version, from the places Microsoft's documentation names; "" when absent.
Function WebView2Version
    StrCpy $0 ""
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $0 == "0.0.0.0"
        StrCpy $0 ""
    ${EndIf}
FunctionEnd

Section "!${APP}" SecProgram
    SectionIn RO
    Push $INSTDIR
    Call WaitWhileRunning
    ; Moving to another folder: the copy there goes first, its user data stays.
    ${If} $previous_dir != ""
    ${AndIf} $previous_dir != $INSTDIR
    ${AndIf} ${FileExists} "$previous_dir\${UNINSTALLER}"
        Push $previous_dir
        Call WaitWhileRunning
        ClearErrors
        ExecWait '"$previous_dir\${UNINSTALLER}" /S _?=$previous_dir' $3
        ; It refuses before removing anything, so stopping here leaves both copies as they were.
        ${If} ${Errors}
        ${OrIf} $3 != 0
            MessageBox MB_OK|MB_ICONSTOP "${APP} could not be removed from $previous_dir. Nothing was changed." /SD IDOK
            SetErrorLevel ${EXIT_REFUSED}
            Quit
        ${EndIf}
        Delete "$previous_dir\${UNINSTALLER}"
        RMDir "$previous_dir"
    ${EndIf}
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
    ; The web view's data shares the folder, but it is the user's, not the program's.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${GetSize} "$INSTDIR\${WEB_DATA}" "/S=0K" $3 $1 $2
    IntOp $0 $0 - $3
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Desktop shortcut" SecDesktop
    SetOutPath "$INSTDIR"
    CreateShortCut "$DESKTOP\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section "-Runtime check"
    ; An upgrade without the desktop shortcut takes away the one an earlier setup made.
    ${IfNot} ${SectionIsSelected} ${SecDesktop}
        Delete "$DESKTOP\${APP}.lnk"
    ${EndIf}
    Call WebView2Version
    ${If} $0 == ""
        MessageBox MB_YESNO|MB_ICONINFORMATION \
            "${APP} needs the Microsoft Edge WebView2 Runtime to show web pages, and it is not installed on this computer.$\r$\n$\r$\nGet Microsoft's Evergreen WebView2 Runtime from its download page:$\r$\n${WEBVIEW2_PAGE}$\r$\n$\r$\nOpen the download page now?" \
            /SD IDNO IDNO done
        ExecShell "open" "${WEBVIEW2_PAGE}"
        done:
    ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, Microsoft's WebView2 loader and a Start menu shortcut."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut to ${APP} on your desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Uninstall"
    Push $INSTDIR
    Call un.WaitWhileRunning
    !include "${UNFILES}"
    Delete "$INSTDIR\${UNINSTALLER}"
    Delete "$SMPROGRAMS\${APP}.lnk"
    Delete "$DESKTOP\${APP}.lnk"
    DeleteRegKey HKCU "${UNINST_KEY}"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} data?$\r$\n$\r$\nThat is your saved sign-in and the web pages' data (cookies, history and cache). Click No to keep them for a later install." \
        /SD IDNO IDNO keep
    RMDir /r "$INSTDIR\${WEB_DATA}"
    Delete "$APPDATA\${APP}\token.txt"
    Delete "$APPDATA\${APP}\token.txt.new"
    RMDir "$APPDATA\${APP}"
    keep:
    RMDir "$INSTDIR"
SectionEnd
