; The per-user Windows setup of OrvaneBrowser. cmake/setup/make-setup.cmake compiles it over
; the package's staged files, with these defines:
;   VERSION, OUTFILE, ICON
;   TEXTS      an include that defines PUBLISHER and COPYRIGHT, from the exe's version block
;   FILES      an include with one `File` line per staged file
;   ITEMS_NSH  an include whose macros EACH_STAGED_FILE and EACH_STAGED_FOLDER insert a given
;              macro once per staged file (in the order written) and per folder (deepest first)
;   STAGED_FILES    the staged files' paths, "|"-separated (a character no file name holds)
;   LONGEST_ITEM    the length of the longest of them, the uninstaller's name included
;   ESTIMATED_SIZE  their size in KiB, for "Installed apps"
;   UNINST_FINALIZE  (optional) a command that signs the uninstaller in place ("%1")
;
; One folder per install: the first install chooses it, and every later setup upgrades the
; copy there until it is uninstalled. Which folder is which is decided by what is in it, never
; by how its name is spelt, and which file is which by what an item reaches. An upgrade sets
; the files it replaces aside in a folder of its own run inside the install folder, and gives
; them back if it fails.
;
; setup-shared.nsh holds the helpers the setup and the uninstaller share, uninstall.nsh the
; uninstaller.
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
!include WordFunc.nsh
!include Sections.nsh
!include "${ITEMS_NSH}"

!define APP OrvaneBrowser
!define EXE OrvaneBrowser.exe
!define UNINSTALLER Uninstall.exe
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; The web view keeps its data beside the exe, because the program names no data folder.
!define WEB_DATA "${EXE}.WebView2"
; An upgrade's folder for the files it replaces: "${ASIDE}.N", N the lowest number free.
!define ASIDE "${APP}.earlier"
; Exit codes, as docs/installing.md gives them to packagers and the winget manifest maps them.
; 1 and 2 are NSIS's own for a cancel and an abort; the others mean refused before anything
; was touched: 3 for the refusals that have no code of their own.
!define EXIT_FAILED 2
!define EXIT_REFUSED 3
; The program runs and was not closed when asked.
!define EXIT_RUNNING 4
; Another setup or uninstaller runs.
!define EXIT_SETUP_RUNNING 5
; Windows older than 10.
!define EXIT_UNSUPPORTED 6
; A /D= that cannot be used, or a folder whose paths would be too long.
!define EXIT_BAD_FOLDER 7
; CreateFileW's, and the errors that say another process has the file open.
!define GENERIC_WRITE 0x40000000
!define FILE_SHARE_ALL 7
!define OPEN_EXISTING 3
!define ERROR_SHARING_VIOLATION 32
!define ERROR_LOCK_VIOLATION 33
!define ERROR_ALREADY_EXISTS 183
; Reach opens a file or folder to learn what it is, the link itself where the path ends in one.
!define FILE_READ_ATTRIBUTES 0x80
!define OPEN_AS_IS 0x02200000 ; FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
!define NOT_PLAIN 0x450       ; FILE_ATTRIBUTE_DIRECTORY | _DEVICE | _REPARSE_POINT
!define FILE_ATTRIBUTE_NORMAL 0x80
!define FILE_SHARE_READ 1
; SetFileInformationByHandle's class that marks a file for deletion as its handle closes.
!define FILE_DISPOSITION_INFO 4
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
; The longest path Windows takes without "\\?\", its terminator included.
!define MAX_PATH 260
!define DELETE 0x00010000
!define CREATE_ALWAYS 2
!define /math WRITE_AND_DELETE ${GENERIC_WRITE} | ${DELETE}
!define DELETE_ON_CLOSE 0x04000000
; The environment variable through which the uninstaller hands its copy what to remove after
; it has ended (see un.SweepAfterExit).
!define SWEEP_ENV ORVANE_SWEEP
; The file the write check makes in the install folder, for as long as its handle is open.
!define WRITE_CHECK "${APP}.write-check.tmp"
!define CREATE_NO_WINDOW 0x08000000

!ifdef UNINST_FINALIZE
!uninstfinalize '${UNINST_FINALIZE}' = 0
!endif
; Signed copies of NSIS's plugins, which the setup and the uninstaller unpack and load; a
; folder added here wins over NSIS's own for a plugin of the same name.
!ifdef SIGNED_PLUGINS
!addplugindir /amd64-unicode "${SIGNED_PLUGINS}"
!endif

Name "${APP}"
OutFile "${OUTFILE}"
; Only for the name that Browse on the folder page appends to the folder picked (what follows
; the last "\"). .onInit chooses the folder itself, and knows a /D= by its being a full path.
InstallDir "\${APP}"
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
Var welcome         ; the welcome page's text: what this run installs or upgrades, and where
!define MUI_WELCOMEPAGE_TEXT "$welcome"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPageOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Var installed_dir   ; the registered folder while it holds the program, else ""
Var previous_files  ; the files the copy in $INSTDIR came with, as STAGED_FILES lists them
Var listed          ; the same when the list is whole, as a setup writes it (see IsWholeList);
                    ; else "", and every file of this version's names counts as the copy's
Var upgrade         ; 1 when $INSTDIR holds a copy of the program, which this setup replaces
Var aside           ; this run's folder for the files it replaces, "" until made
Var writing         ; 1 once every one of them is set aside and the new files are being written
Var made_count      ; how many folders this run made, the install folder among them
Var made_above      ; how many folders above the install folder a setup made for it
Var made_top        ; the identity (see Reach) of the highest of them, "" when none; kept in
                    ; the entry, so that the uninstall removes them, once empty, and no other
Var registered_dir  ; the entry's folder, whether or not it still holds the program; else ""
Var desktop_was_ours  ; 1 when the desktop shortcut there was made by an earlier setup
Var start_menu_was_there
Var desktop_was_there
Var start_menu_made ; 1 once this setup has written the shortcut
Var desktop_made
Var step            ; what failed, for the message when the setup stops


!include "${__FILEDIR__}/setup-shared.nsh"

!macro NoteStagedFileIn folder item
    ${If} ${FileExists} "${folder}\${item}"
        StrCpy $2 1
    ${EndIf}
!macroend
!macro NoteStagedFile item
    !insertmacro NoteStagedFileIn $0 "${item}"
!macroend

; Takes a folder; gives 1 when it holds a copy of the program, else 0: its exe, or the files
; an upgrade cut short had set aside.
Function HoldsTheProgram
    Exch $0
    ${If} ${FileExists} "$0\${EXE}"
    ${AndIfNot} ${FileExists} "$0\${EXE}\*.*"
        StrCpy $0 1
    ${ElseIf} ${FileExists} "$0\${ASIDE}.1\*.*"
        ; A run that was cut short left at least the first of them.
        StrCpy $0 1
    ${Else}
        StrCpy $0 0
    ${EndIf}
    Exch $0
FunctionEnd

; Takes the entry's folder; gives 1 when it holds a copy of the program, else 0. There any
; file the program installs counts, our uninstaller among them: what an uninstall cut short
; leaves.
Function HoldsTheRegisteredProgram
    Exch $0
    Push $2
    Push $0
    Call HoldsTheProgram
    Pop $2
    ${If} $2 == 0
        !insertmacro EACH_STAGED_FILE NoteStagedFile
    ${EndIf}
    ${If} $2 == 0
        Push "$0\${UNINSTALLER}"
        Call IsOurUninstaller
        Pop $2
    ${EndIf}
    StrCpy $0 $2
    Pop $2
    Exch $0
FunctionEnd

; Gives the runtime's version, from the places Microsoft's documentation names; "" when absent.
Function WebView2Version
    Push $0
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
    Exch $0
FunctionEnd

; The new copy is written whole (files, uninstaller, shortcuts) before anything of the copy it
; replaces goes, so that a failure on the way leaves the user the working one.
Section "!${APP}" SecProgram
    SectionIn RO
    ; Here, not in .onInit: the folder page may have chosen another folder since. A "." or
    ; ".." would otherwise be made as a folder, and counted as one.
    ${If} $installed_dir == ""
        System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r0'
        ${If} $0 > 0
        ${AndIf} $0 < ${NSIS_MAX_STRLEN}
            StrCpy $INSTDIR $1
        ${EndIf}
    ${EndIf}
    StrCpy $0 0
    ${If} $installed_dir != ""
        StrCpy $0 1
    ${ElseIf} $registered_dir != ""
        Push $registered_dir
        Push $INSTDIR
        Call SameFolder
        Pop $0
    ${EndIf}
    Push $INSTDIR
    ${If} $0 == 1
        Call HoldsTheRegisteredProgram
    ${Else}
        Call HoldsTheProgram
    ${EndIf}
    Pop $upgrade
    Call RefuseLongFolder
    Call RefuseFilesOfOurNames
    Call RefuseUnwritableFolder
    ${If} $installed_dir == ""
        IntOp $made_above $made_count - 1
        ${IfThen} $made_above < 0 ${|} StrCpy $made_above 0 ${|}
        Call NoteMadeParents
    ${EndIf}
    ; A new install's folder is kept as the system resolves it: a subst or mapped drive, a
    ; junction or a short name may be gone, or name another folder, by the next setup.
    ${If} $installed_dir == ""
        Push $INSTDIR
        Call Reach
        ${If} $ReachPath != ""
            StrCpy $INSTDIR $ReachPath
        ${EndIf}
    ${EndIf}
    ${If} $upgrade == 1
        Push $INSTDIR
        Call WaitWhileRunning
        ${Do}
            Call NoteHeldFiles
            ${If} $held == ""
                ${Break}
            ${EndIf}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                "${APP} cannot be upgraded now: another program has these of its files open:$held$\r$\n$\r$\nClose that program, then click Retry. Click Cancel to stop; the installed copy in $INSTDIR stays as it is." \
                /SD IDCANCEL IDRETRY held_retry
            SetErrorLevel ${EXIT_FAILED}
            Quit
            held_retry:
        ${Loop}
        StrCpy $step "The installed copy's files in $INSTDIR could not be moved to make room for the new ones."
        Call SetAside
    ${EndIf}
    StrCpy $writing 1
    StrCpy $step "Its files could not be written to $INSTDIR."
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    StrCpy $step "Its uninstaller could not be written to $INSTDIR."
    ClearErrors
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        Abort $step
    ${EndIf}
    StrCpy $start_menu_was_there 0
    ${If} ${FileExists} "$SMPROGRAMS\${APP}.lnk"
        StrCpy $start_menu_was_there 1
    ${EndIf}
    StrCpy $step "Its Start menu shortcut could not be made."
    StrCpy $start_menu_made 1
    ClearErrors
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    ${If} ${Errors}
        Abort $step
    ${EndIf}
SectionEnd

Section "Desktop shortcut" SecDesktop
    StrCpy $step "Its desktop shortcut could not be made."
    SetOutPath "$INSTDIR"
    StrCpy $desktop_made 1
    ClearErrors
    CreateShortCut "$DESKTOP\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    ${If} ${Errors}
        Abort $step
    ${EndIf}
SectionEnd

; The new copy is complete: what it replaces goes, this run's set-aside files and those of any
; earlier run that was cut short. The file list in the entry is written after this, so that a
; setup stopped here leaves a list that still names what is to be removed.
Section "-Removal of what the new copy replaces"
    SetOutPath "$TEMP"
    ${If} $upgrade == 1
        Call RemoveDroppedFiles
        Call RemoveSetAsideFolders
    ${EndIf}
    ; Unticked on this run: the shortcut an earlier setup made goes.
    ${IfNot} ${SectionIsSelected} ${SecDesktop}
    ${AndIf} $desktop_was_ours == 1
        Delete "$DESKTOP\${APP}.lnk"
    ${EndIf}
SectionEnd

Section "-Entry in Installed apps"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    ; Run in place (_?=), the uninstaller waits for its work and ends with its code; see
    ; un.onInit.
    WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
    WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
    ; The program's own files: the web view's data in the folder is the user's.
    WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${ESTIMATED_SIZE}
    WriteRegStr HKCU "${UNINST_KEY}" "InstalledFiles" "${STAGED_FILES}"
    WriteRegDWORD HKCU "${UNINST_KEY}" "MadeParentFolders" $made_above
    WriteRegStr HKCU "${UNINST_KEY}" "TopMadeFolder" $made_top
    ${If} ${SectionIsSelected} ${SecDesktop}
        WriteRegDWORD HKCU "${UNINST_KEY}" "DesktopShortcut" 1
    ${Else}
        WriteRegDWORD HKCU "${UNINST_KEY}" "DesktopShortcut" 0
    ${EndIf}
SectionEnd

Section "-WebView2 Runtime check"
    Call WebView2Version
    Pop $0
    ${If} $0 == ""
        MessageBox MB_YESNO|MB_ICONINFORMATION \
            "${APP} needs the Microsoft Edge WebView2 Runtime to show web pages, and it is not installed on this computer.$\r$\n$\r$\nGet Microsoft's Evergreen WebView2 Runtime from its download page:$\r$\n${WEBVIEW2_PAGE}$\r$\n$\r$\nOpen the download page now?" \
            /SD IDNO IDNO done
        ExecShell "open" "${WEBVIEW2_PAGE}"
        done:
    ${EndIf}
SectionEnd

Function .onInit
    SetShellVarContext current
    ; The setup is a 64-bit program: 32-bit Windows refuses it before this runs.
    ${IfNot} ${AtLeastWin10}
        MessageBox MB_OK|MB_ICONSTOP "${APP} needs 64-bit Windows 10 or Windows 11. Nothing was installed." /SD IDOK
        SetErrorLevel ${EXIT_UNSUPPORTED}
        Quit
    ${EndIf}
    Call RefuseUnusableTarget
    ; Held until this process ends; the uninstaller takes it too.
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${APP}Setup") p .r0 ?e'
    Pop $1
    ${If} $1 == ${ERROR_ALREADY_EXISTS}
        MessageBox MB_OK|MB_ICONSTOP "Another ${APP} setup is running. Finish it first. Nothing was changed." /SD IDOK
        SetErrorLevel ${EXIT_SETUP_RUNNING}
        Quit
    ${EndIf}
    Call ChooseFolder
    StrCpy $made_above 0
    StrCpy $made_top ""
    StrCpy $welcome "Setup will install ${APP} ${VERSION}, a web browser, for your Windows account only: the program, Microsoft's WebView2 loader, a Start menu shortcut and, if you want, a desktop shortcut. It goes into $INSTDIR unless you choose another folder, and needs no administrator rights.$\r$\n$\r$\nClick Next to continue."
    ${If} $installed_dir != ""
        Call KeptMadeParents
        ReadRegStr $0 HKCU "${UNINST_KEY}" "DisplayVersion"
        ${If} $0 != ""
            StrCpy $0 "from version $0 "
        ${EndIf}
        StrCpy $welcome "Setup will upgrade the copy of ${APP} in $INSTDIR $0to version ${VERSION}, for your Windows account only, and needs no administrator rights. Your data stays as it is.$\r$\n$\r$\nClick Next to continue."
    ${EndIf}
    ; An install from before the list was kept holds the files this version installs.
    StrCpy $previous_files "${STAGED_FILES}"
    StrCpy $listed ""
    ${If} $installed_dir != ""
        ReadRegStr $0 HKCU "${UNINST_KEY}" "InstalledFiles"
        ${If} $0 != ""
            StrCpy $previous_files $0
            Push $0
            Call IsWholeList
            Pop $1
            ${If} $1 == 1
                StrCpy $listed $0
            ${EndIf}
        ${EndIf}
    ${EndIf}
    Call ChooseDesktopShortcut
FunctionEnd

; NSIS drops a /D= it cannot use (quoted, relative, on a drive that is not there, or through
; a file), takes it out of $CMDLINE and goes on with the folder InstallDir names, without a
; word: the process's own command line still shows it. It takes no lowercase /d= at all, so
; that one is refused too, as a /D= the setup did not use.
Function RefuseUnusableTarget
    ${If} $INSTDIR != "\${APP}"
        Return
    ${EndIf}
    System::Call 'kernel32::GetCommandLineW() w .r0'
    StrLen $1 $0
    StrCpy $2 0
    ${DoWhile} $2 < $1
        StrCpy $3 $0 4 $2
        ; LogicLib's == ignores case.
        ${If} $3 == " /D="
        ${OrIf} $3 == '"/D='
            IntOp $2 $2 + 4
            StrCpy $3 $0 "" $2
            MessageBox MB_OK|MB_ICONSTOP \
                "${APP} cannot be installed in $3: /D= takes the full path of a folder on a drive that is there, such as /D=C:\Apps\${APP}, last on the command line and without quotes. Nothing was changed." \
                /SD IDOK
            SetErrorLevel ${EXIT_BAD_FOLDER}
            Quit
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
FunctionEnd

; A registered folder that still holds the program is where this setup installs: a /D= naming
; another is refused. Without one, /D=, else the registered folder while it is there, else the
; per-user default.
Function ChooseFolder
    ${If} $INSTDIR == "\${APP}"
        StrCpy $INSTDIR ""
    ${EndIf}
    StrCpy $installed_dir ""
    Call RegisteredFolder
    Pop $registered_dir
    ${If} $registered_dir != ""
        Push $registered_dir
        Call HoldsTheRegisteredProgram
        Pop $0
        ${If} $0 == 1
            StrCpy $installed_dir $registered_dir
        ${EndIf}
    ${EndIf}
    ${If} $installed_dir == ""
        ${If} $INSTDIR == ""
        ${AndIf} $registered_dir != ""
        ${AndIf} ${FileExists} "$registered_dir\*.*"
            StrCpy $INSTDIR $registered_dir
        ${ElseIf} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APP}"
        ${EndIf}
        Return
    ${EndIf}
    ${If} $INSTDIR != ""
        Push $installed_dir
        Push $INSTDIR
        Call SameFolder
        Pop $0
        ${If} $0 == 0
            MessageBox MB_OK|MB_ICONSTOP \
                "${APP} is installed in $installed_dir, and this setup updates it there.$\r$\n$\r$\nTo move it to $INSTDIR, first uninstall it (choosing whether to keep your data), then install it again in the new folder. Nothing was changed." \
                /SD IDOK
            SetErrorLevel ${EXIT_BAD_FOLDER}
            Quit
        ${EndIf}
    ${EndIf}
    StrCpy $INSTDIR $installed_dir
FunctionEnd

; The desktop shortcut stays as the user left it: not ticked when it was unticked at the last
; install or deleted since, so that an upgrade, silent too, never brings it back. The first
; setups kept no choice and made the shortcut unless unticked.
Function ChooseDesktopShortcut
    StrCpy $desktop_was_there 0
    ${If} ${FileExists} "$DESKTOP\${APP}.lnk"
        StrCpy $desktop_was_there 1
    ${EndIf}
    StrCpy $desktop_was_ours 0
    ${If} $installed_dir == ""
        Return
    ${EndIf}
    ClearErrors
    ReadRegDWORD $0 HKCU "${UNINST_KEY}" "DesktopShortcut"
    ${If} ${Errors}
        StrCpy $0 1
    ${EndIf}
    ${If} $0 != 0
    ${AndIf} $desktop_was_there == 1
        StrCpy $desktop_was_ours 1
    ${Else}
        !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
FunctionEnd

Function SkipFolderPageOnUpgrade
    ${If} $installed_dir != ""
        Abort
    ${EndIf}
FunctionEnd


!macro NoteFileOfOurName item
    ${If} ${FileExists} "$INSTDIR\${item}"
        ; WordFind ignores case, as Windows' names do.
        ClearErrors
        ${If} $upgrade == 0
            SetErrors
        ${ElseIf} $listed != ""
            ${WordFind} "|$listed|" "|${item}|" "E#" $1
        ${EndIf}
        ${If} ${Errors}
            StrCpy $0 "$0$\r$\n    ${item}"
        ${EndIf}
    ${EndIf}
!macroend

; Takes a file list from the entry; gives 1 when a setup wrote it: "${EXE}" among its items,
; and each a plain path (see SafeItem); else 0. A damaged list tells nothing of which files
; the installed copy has.
Function IsWholeList
    Exch $0
    Push $1
    Push $2
    StrCpy $2 0
    ${DoWhile} $0 != ""
        Push $0
        Push "|"
        Call NextItem
        Pop $1
        Pop $0
        ${If} $1 == "${EXE}"
            StrCpy $2 1
        ${EndIf}
        Push $1
        Call SafeItem
        Pop $1
        ${If} $1 == 0
            StrCpy $2 0
            ${Break}
        ${EndIf}
    ${Loop}
    StrCpy $0 $2
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The setup writes no file over one it did not put there: a folder that holds files of the
; names this version installs is refused, naming them, unless they are the program's, which
; only an upgrade finds: names of the installed copy's list, or any when that is not whole. Our own uninstaller is no
; obstacle: known by its version block, it is what an uninstall run in place (_?=) leaves.
Function RefuseFilesOfOurNames
    StrCpy $0 ""
    !insertmacro EACH_STAGED_FILE NoteFileOfOurName
    Push "$INSTDIR\${UNINSTALLER}"
    Call IsOurUninstaller
    Pop $1
    ${If} $1 == 0
    ${AndIf} $upgrade == 0
        !insertmacro NoteFileOfOurName "${UNINSTALLER}"
    ${EndIf}
    ${If} $0 == ""
        Return
    ${EndIf}
    ${If} $upgrade == 1
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} cannot be upgraded in $INSTDIR, because that folder holds files that the installed copy did not install and this version would write over:$0$\r$\n$\r$\nMove those files, then run the setup again. Nothing was changed." \
            /SD IDOK
    ${Else}
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} cannot be installed in $INSTDIR, because that folder already holds files of the names it installs:$0$\r$\n$\r$\nChoose another folder, or move those files. Nothing was changed." \
            /SD IDOK
    ${EndIf}
    SetErrorLevel ${EXIT_REFUSED}
    Quit
FunctionEnd

; Makes the folders that are missing and checks that a file can be made in $INSTDIR itself;
; refused, the setup removes the folders it made and quits, having changed nothing.
Function RefuseUnwritableFolder
    StrCpy $made_count 0
    StrCpy $0 $INSTDIR
    ${DoUntil} ${FileExists} "$0\*.*"
        IntOp $made_count $made_count + 1
        ${GetParent} $0 $0
    ${LoopUntil} $0 == ""
    ClearErrors
    CreateDirectory $INSTDIR
    ${IfNot} ${Errors}
        Push $INSTDIR
        Call ProbeFolder
        Pop $0
        ${If} $0 == 1
            Return
        ${EndIf}
    ${EndIf}
    Call RemoveMadeFolders
    MessageBox MB_OK|MB_ICONSTOP "${APP} cannot be installed in $INSTDIR, because you cannot write there. Nothing was changed." /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
FunctionEnd

; Removes the folders this run made that are empty, the deepest first.
Function RemoveMadeFolders
    StrCpy $0 $INSTDIR
    ${ForEach} $1 $made_count 1 - 1
        RMDir $0
        ${GetParent} $0 $0
    ${Next}
FunctionEnd

; Sets made_above and made_top for an upgrade, from the entry. An entry of a setup that kept
; only their number has made_top found from it, no higher than the folders go.
Function KeptMadeParents
    ClearErrors
    ReadRegDWORD $made_above HKCU "${UNINST_KEY}" "MadeParentFolders"
    ${If} ${Errors}
        StrCpy $made_above 0
    ${EndIf}
    ClearErrors
    ReadRegStr $made_top HKCU "${UNINST_KEY}" "TopMadeFolder"
    ${If} ${Errors}
        Call NoteMadeParents
    ${EndIf}
FunctionEnd

; Sets made_top to the identity of the folder made_above levels above $INSTDIR, or of the
; highest there is, and made_above to its level; "" and 0 when made_above is 0.
Function NoteMadeParents
    StrCpy $made_top ""
    StrCpy $0 $INSTDIR
    StrCpy $1 0
    ${DoWhile} $1 < $made_above
        ${GetParent} $0 $0
        Push $0
        Call Reach
        ${If} $0 == ""
        ${OrIf} $ReachId == ""
            ${Break}
        ${EndIf}
        StrCpy $made_top $ReachId
        IntOp $1 $1 + 1
    ${Loop}
    StrCpy $made_above $1
FunctionEnd

; Refuses a folder whose longest path would pass MAX_PATH: the set-aside one of an upgrade,
; "$INSTDIR\${ASIDE}.1\" and the longest file name, is the longest. Windows would refuse it
; part way through an upgrade; Wine takes it, so this is counted, not tried.
Function RefuseLongFolder
    StrLen $0 "$INSTDIR\${ASIDE}.1\"
    IntOp $0 $0 + ${LONGEST_ITEM}
    ${If} $0 >= ${MAX_PATH}
        IntOp $1 ${MAX_PATH} - 1
        MessageBox MB_OK|MB_ICONSTOP \
            "${APP} cannot be installed in $INSTDIR, because its path is too long: the setup needs paths of $0 characters there, and Windows takes at most $1. Choose a shorter folder. Nothing was changed." \
            /SD IDOK
        SetErrorLevel ${EXIT_BAD_FOLDER}
        Quit
    ${EndIf}
FunctionEnd

!macro SetAsideFile item
    ${If} ${FileExists} "$INSTDIR\${item}"
        ${GetParent} "$aside\${item}" $1
        CreateDirectory $1
        ClearErrors
        Rename "$INSTDIR\${item}" "$aside\${item}"
        ${If} ${Errors}
            Abort $step
        ${EndIf}
    ${EndIf}
!macroend
!macro SetAsideFileButExe item
    !if "${item}" != "${EXE}"
        !insertmacro SetAsideFile "${item}"
    !endif
!macroend

; Moves every file of this version's names that $INSTDIR holds into a folder made fresh for
; this run, in the same folder so that each move is a rename. A rename takes read-only files as
; they are, and NSIS's Delete, RMDir /r and File clear the attribute before they act. The exe
; goes last: cut short, the folder still holds it, and the shortcuts still start it.
Function SetAside
    StrCpy $0 1
    ${DoWhile} ${FileExists} "$INSTDIR\${ASIDE}.$0"
        IntOp $0 $0 + 1
    ${Loop}
    ClearErrors
    CreateDirectory "$INSTDIR\${ASIDE}.$0"
    ${If} ${Errors}
        Abort $step
    ${EndIf}
    StrCpy $aside "$INSTDIR\${ASIDE}.$0"
    !insertmacro EACH_STAGED_FILE SetAsideFileButExe
    !insertmacro SetAsideFile "${UNINSTALLER}"
    !insertmacro SetAsideFile "${EXE}"
FunctionEnd

; Within GiveBack: what this run wrote of the file goes, and what it set aside of it comes
; back, into its folder made again where it is gone; $0 becomes 0 where a step fails.
!macro GiveBackFile item
    ${If} $writing == 1
        ClearErrors
        Delete "$INSTDIR\${item}"
        ${If} ${Errors}
            StrCpy $0 0
        ${EndIf}
    ${EndIf}
    ${If} $aside != ""
    ${AndIf} ${FileExists} "$aside\${item}"
        ${GetParent} "$INSTDIR\${item}" $1
        CreateDirectory $1
        ClearErrors
        Rename "$aside\${item}" "$INSTDIR\${item}"
        ${If} ${Errors}
            StrCpy $0 0
        ${EndIf}
    ${EndIf}
!macroend
!macro GiveBackFileButExe item
    !if "${item}" != "${EXE}"
        !insertmacro GiveBackFile "${item}"
    !endif
!macroend
!macro RemoveFolderIfEmpty folder
    RMDir "$INSTDIR\${folder}"
!macroend

; A failure before the new copy was complete: what this run wrote goes, and what it set aside
; comes back, each step checked; gives 1 when all went back, else 0. The exe goes last, and
; the folders left empty only after every file is back: cut short anywhere, the folder holds
; either the exe, and so a copy that the next setup upgrades, or nothing of this run's.
Function GiveBack
    Push $0
    Push $1
    StrCpy $0 1
    !insertmacro EACH_STAGED_FILE GiveBackFileButExe
    !insertmacro GiveBackFile "${UNINSTALLER}"
    !insertmacro GiveBackFile "${EXE}"
    !insertmacro EACH_STAGED_FOLDER RemoveFolderIfEmpty
    ${If} $aside != ""
    ${AndIf} $0 == 1
        RMDir /r $aside
    ${EndIf}
    Pop $1
    Exch $0
FunctionEnd

; Takes a file and, on top, a folder above it; removes the folders between them that are left
; empty.
Function RemoveEmptyParents
    Exch $1
    Exch
    Exch $0
    ${Do}
        ${GetParent} $0 $0
        ${If} $0 == $1
        ${OrIf} $0 == ""
            ${Break}
        ${EndIf}
        RMDir $0
    ${Loop}
    Pop $0
    Pop $1
FunctionEnd

; Within RemoveDroppedFiles: $3 becomes 1 when the file $2 names (by its identity) is this one
; of the new copy's.
!macro NoteNewFile item
    Push "$INSTDIR\${item}"
    Call Reach
    ${If} $ReachId == $2
        StrCpy $3 1
    ${EndIf}
!macroend

; Takes an item of the entry's list; gives 1 when it is spelt as one plain path below the
; install folder: relative, no "..", no drive or stream (":"), no wildcard, no leading "\" or
; "/", and no trailing dot or space, which Windows would drop; else 0. What passes is still
; judged by the file it reaches.
Function SafeItem
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $4 0
    StrCpy $1 $0 1
    StrCpy $2 $0 "" -1
    ${If} $0 != ""
    ${AndIf} $1 != "\"
    ${AndIf} $1 != "/"
    ${AndIf} $2 != "."
    ${AndIf} $2 != " "
        StrCpy $4 1
        StrLen $2 $0
        StrCpy $3 0
        ${DoWhile} $3 < $2
            StrCpy $1 $0 1 $3
            ${If} $1 == ":"
            ${OrIf} $1 == "*"
            ${OrIf} $1 == "?"
            ${OrIf} $1 == "<"
            ${OrIf} $1 == ">"
            ${OrIf} $1 == '"'
                StrCpy $4 0
            ${EndIf}
            StrCpy $1 $0 2 $3
            ${If} $1 == ".."
                StrCpy $4 0
            ${EndIf}
            IntOp $3 $3 + 1
        ${Loop}
    ${EndIf}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Deletes the files the replaced copy came with and this version does not install, with the
; folders they leave empty. The list comes from the registry, so an item counts by the file it
; reaches, however it is spelt (".\", "/", a short name, a trailing dot, a link): that file
; goes only when it is a plain file in the install folder's own tree, outside the web view's
; data and the set-aside folders, and none of the new copy's files.
Function RemoveDroppedFiles
    Push $INSTDIR
    Call Reach
    StrCpy $R5 $ReachPath
    ${If} $R5 == ""
        Return
    ${EndIf}
    ; A drive's root ends in "\" already.
    StrCpy $0 $R5 1 -1
    ${If} $0 == "\"
        StrCpy $R5 $R5 -1
    ${EndIf}
    StrLen $R6 "$R5\"
    StrLen $R7 "${ASIDE}."
    StrCpy $R0 $previous_files
    ${DoWhile} $R0 != ""
        Push $R0
        Push "|"
        Call NextItem
        Pop $R1
        Pop $R0
        Push $R1
        Call SafeItem
        Pop $0
        ${If} $0 == 0
            ${Continue}
        ${EndIf}
        Push "$INSTDIR\$R1"
        Call Reach
        StrCpy $1 $ReachPath
        StrCpy $2 $ReachId
        StrCpy $0 $ReachAttributes
        IntOp $0 $0 & ${NOT_PLAIN}
        StrCpy $3 $1 $R6
        ${If} $1 == ""
        ${OrIf} $2 == ""
        ${OrIf} $0 != 0
        ${OrIf} $3 != "$R5\"
            ${Continue}
        ${EndIf}
        StrCpy $3 $1 "" $R6
        Push $3
        Push "\"
        Call NextItem
        Pop $3
        Pop $0
        StrCpy $0 $3 $R7
        ${If} $3 == "${WEB_DATA}"
        ${OrIf} $0 == "${ASIDE}."
            ${Continue}
        ${EndIf}
        StrCpy $3 0
        !insertmacro EACH_STAGED_FILE NoteNewFile
        !insertmacro NoteNewFile "${UNINSTALLER}"
        ${If} $3 == 1
            ${Continue}
        ${EndIf}
        ; By the path checked, never the item: NSIS's Delete would expand a wildcard.
        System::Call 'kernel32::SetFileAttributesW(w r1, i ${FILE_ATTRIBUTE_NORMAL})'
        System::Call 'kernel32::DeleteFileW(w r1)'
        Push $1
        Push $R5
        Call RemoveEmptyParents
    ${Loop}
FunctionEnd

; This run's set-aside folder and those of runs that were cut short: "${ASIDE}.N" folders.
; The uninstaller removes them too: they are whole old copies of the program.
!macro RemoveSetAsideFolders prefix
Function ${prefix}RemoveSetAsideFolders
    StrLen $4 "${ASIDE}."
    FindFirst $0 $1 "$INSTDIR\${ASIDE}.*"
    ${DoWhile} $1 != ""
        StrCpy $2 $1 "" $4
        IntOp $3 $2 + 0
        ${If} "${ASIDE}.$3" == $1
        ${AndIf} $3 > 0
        ${AndIf} ${FileExists} "$INSTDIR\$1\*.*"
            RMDir /r "$INSTDIR\$1"
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
FunctionEnd
!macroend
!insertmacro RemoveSetAsideFolders ""
!insertmacro RemoveSetAsideFolders "un."

Function .onInstFailed
    SetOutPath "$TEMP"
    Call GiveBack
    Pop $1
    Call RemoveMadeFolders
    ${If} $start_menu_made == 1
    ${AndIf} $start_menu_was_there == 0
        Delete "$SMPROGRAMS\${APP}.lnk"
    ${EndIf}
    ${If} $desktop_made == 1
    ${AndIf} $desktop_was_there == 0
        Delete "$DESKTOP\${APP}.lnk"
    ${EndIf}
    StrCpy $0 ""
    ${If} $1 == 0
    ${AndIf} $aside != ""
        StrCpy $0 "$\r$\n$\r$\nThe files of the installed version could not all be put back. They are in $aside."
    ${ElseIf} $upgrade == 1
        StrCpy $0 "$\r$\n$\r$\nThe installed copy is as it was."
    ${EndIf}
    ${If} $upgrade == 1
        MessageBox MB_OK|MB_ICONSTOP "${APP} was not upgraded. $step$0" /SD IDOK
    ${Else}
        MessageBox MB_OK|MB_ICONSTOP "${APP} was not installed. $step$0" /SD IDOK
    ${EndIf}
    SetErrorLevel ${EXIT_FAILED}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, Microsoft's WebView2 loader and a Start menu shortcut."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut to ${APP} on your desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

!include "${__FILEDIR__}/uninstall.nsh"
