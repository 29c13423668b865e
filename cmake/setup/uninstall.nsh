; The uninstaller, which the setup writes into the install folder. Included last by
; OrvaneBrowser.nsi, after the helpers of setup-shared.nsh it uses.

Var registered      ; 1 when this uninstaller's folder is the one the entry names
Var remove_data     ; 1 when the user asked for the data to go too
Var stayed          ; what could not be removed, a line each

Function un.onInit
    SetShellVarContext current
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "An ${APP} setup is running. Let it finish, then uninstall. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
FunctionEnd

!macro UnRemoveFile item
    Delete "$INSTDIR\${item}"
    ${If} ${FileExists} "$INSTDIR\${item}"
        StrCpy $stayed "$stayed$\r$\n    ${item}"
    ${EndIf}
!macroend
!macro UnRemoveFileButExe item
    !if "${item}" != "${EXE}"
        !insertmacro UnRemoveFile "${item}"
    !endif
!macroend

; A copy of the uninstaller elsewhere removes its own folder's copy; the entry, the shortcuts
; and the saved sign-in belong to the registered copy. Where its folder holds no copy, it
; removes nothing. The exe goes last, and the uninstaller and the entry only once everything
; else is gone: stopped or hindered on the way, the folder still holds a copy that the setup
; upgrades, and the entry still offers the uninstall.
Section "Uninstall"
    StrCpy $registered 0
    Call un.RegisteredFolder
    Pop $0
    ${If} $0 != ""
        Push $0
        Push $INSTDIR
        Call un.SameFolder
        Pop $registered
    ${EndIf}
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\${EXE}"
    ${AndIfNot} ${FileExists} "$INSTDIR\${EXE}\*.*"
        StrCpy $0 1
    ${EndIf}
    ${If} $registered == 0
    ${AndIf} $0 == 0
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR holds no copy of ${APP}, so this uninstaller removes nothing there. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    ; Unable to delete the files, it would still take the entry and the shortcuts away.
    Push $INSTDIR
    Call un.ProbeFolder
    Pop $0
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONSTOP "${APP} cannot be removed from $INSTDIR, because you cannot write there. Nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_REFUSED}
        Quit
    ${EndIf}
    Push $INSTDIR
    Call un.WaitWhileRunning
    StrCpy $remove_data 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove your ${APP} data?$\r$\n$\r$\nThat is your saved sign-in and the web pages' data (cookies, history and cache). Click No to keep them for a later install." \
        /SD IDNO IDNO keep
    StrCpy $remove_data 1
    keep:
    StrCpy $stayed ""
    ; The web view's browser process may hold its data for a while after the program ends.
    ${If} $remove_data == 1
        RMDir /r "$INSTDIR\${WEB_DATA}"
        ${If} ${FileExists} "$INSTDIR\${WEB_DATA}\*.*"
            StrCpy $stayed "$\r$\n    ${WEB_DATA}"
        ${EndIf}
    ${EndIf}
    ${If} $stayed == ""
        !insertmacro EACH_STAGED_FILE UnRemoveFileButExe
    ${EndIf}
    ${If} $stayed == ""
        !insertmacro UnRemoveFile "${EXE}"
    ${EndIf}
    ${If} $stayed != ""
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} could not be removed from $INSTDIR completely: another program has these open, and they stayed:$stayed$\r$\n$\r$\nClose it, then uninstall again; ${APP} stays in Installed apps until then." \
            /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Quit
    ${EndIf}
    ; Run in place (_?=), it cannot delete itself: the file stays, alone.
    Delete "$INSTDIR\${UNINSTALLER}"
    !insertmacro EACH_STAGED_FOLDER RemoveFolderIfEmpty
    ${If} $registered == 1
        Delete "$SMPROGRAMS\${APP}.lnk"
        Delete "$DESKTOP\${APP}.lnk"
        DeleteRegKey HKCU "${UNINST_KEY}"
        ${If} $remove_data == 1
            Delete "$APPDATA\${APP}\token.txt"
            Delete "$APPDATA\${APP}\token.txt.new"
            ; What a save cut short leaves of the token store's GetTempFileNameW files.
            Delete "$APPDATA\${APP}\tok*.tmp"
            RMDir "$APPDATA\${APP}"
        ${EndIf}
    ${EndIf}
    RMDir "$INSTDIR"
SectionEnd
