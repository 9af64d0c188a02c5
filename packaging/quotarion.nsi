; Quotarion's per-user installer, built by scripts/package.sh with makensis.
; It needs no administrator rights: everything goes under the user's own
; folders (the programs in %LOCALAPPDATA%\Programs\Quotarion, writable, since
; quotarion.db lives beside the program) and the user's registry hive.
; Installing over an older version replaces the programs and keeps the user's
; list (quotarion.db) and settings (QuotarionLauncher.ini). Before a file is
; replaced or deleted, the installed copy's quote service and launcher are
; stopped (they may run for a while after Quotarion ends, or for ever when the
; service was started by hand).
;
; Exit codes (README.txt lists them for users):
;   0  done
;   1  cancelled by the user: the wizard's Cancel, or Cancel in one of the
;      questions below (NSIS's own code for a cancel)
;   2  stopped by an error of the setup itself
;   3  a silent run while Quotarion is running: nothing was changed (leave it
;      with Tools > Exit)
;   4  a silent run while a program of the installed copy could not be
;      stopped (QuoteServer.exe or QuotarionLauncher.exe, one started as
;      administrator, say) or a file of it cannot be written: nothing was
;      changed
; In a silent run nobody is asked: each question takes its Cancel, and the
; code says which question it was.
;
; Defined by the package script: VERSION (as users see it), FILE_VERSION
; (four numbers), STAGE (the folder holding the files to ship), ICON,
; OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all
; A file that cannot be written stops the setup (Retry or Cancel; Cancel in a
; silent run) instead of being skipped: a skipped program would leave the new
; launcher beside the old service.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quotarion"
!define RUNNING_MUTEX "QuotarionReenterCheck"
!define PUBLISHER "The Quotarion developers"

Name "Quotarion"
Caption "Quotarion ${VERSION} Setup"
UninstallCaption "Quotarion ${VERSION} Uninstall"
BrandingText "Quotarion ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quotarion"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Quotarion"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Quotarion Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\QuotarionLauncher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Quotarion"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
; The uninstaller's one choice, wide enough to read in full.
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "Quotarion's programs and its Start-menu shortcut are removed. Your list of stocks (quotarion.db) and your quote service settings are kept unless you tick the box."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST " "
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends the setup after a question the user answered with Cancel: 1, NSIS's
; own code for a cancel; in a silent run, where the question took its Cancel
; by itself, SILENT_CODE says which question it was.
!macro QuitAfterCancel SILENT_CODE
    ${If} ${Silent}
        SetErrorLevel ${SILENT_CODE}
    ${Else}
        SetErrorLevel 1
    ${EndIf}
    Quit
!macroend

; A running Quotarion holds its files open: ask the user to leave it first.
; Asked when the setup starts and again just before the first file is
; touched, since Quotarion may have been started while the pages were open.
; In a silent run the answer is Cancel, so nothing is half replaced; the exit
; code then says why (3).
!macro WaitForQuotarionToEnd
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
        ${If} $0 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r0)'
        ${IfNot} ${Cmd} `MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "Quotarion is running. Leave it with Tools > Exit, then press OK." /SD IDCANCEL IDOK`
            !insertmacro QuitAfterCancel 3
        ${EndIf}
    ${Loop}
!macroend

; The installed copy's quote service and launcher hold their files open too,
; for up to 20 seconds after Quotarion ends, or for ever when the service was
; started by hand. A copy of the new launcher, run from the setup's own
; temporary folder, stops every QuoteServer.exe and QuotarionLauncher.exe
; running from $INSTDIR (the service as Ctrl+C would) and ends with 0 only
; when none is left. $0 is set to a value the helper never returns first: when
; the helper cannot be started at all, ExecWait leaves $0 as it was. When one
; cannot be stopped, the user is asked to end it; a silent run ends with 4,
; nothing changed (2 when the helper itself could not run).
!macro StopInstalledCopy
    ${If} ${FileExists} "$INSTDIR\QuoteServer.exe"
    ${OrIf} ${FileExists} "$INSTDIR\QuotarionLauncher.exe"
        InitPluginsDir
        File "/oname=$PLUGINSDIR\QuotarionLauncher.exe" "${STAGE}\QuotarionLauncher.exe"
        ${Do}
            StrCpy $0 "not run"
            ClearErrors
            ExecWait '"$PLUGINSDIR\QuotarionLauncher.exe" --stop-folder "$INSTDIR"' $0
            ${If} ${Errors}
            ${OrIf} $0 == "not run"
                ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONSTOP "Setup could not run its helper, which stops Quotarion's quote service and launcher in $INSTDIR before their files are replaced. Press Retry to try again." /SD IDCANCEL IDRETRY`
                    !insertmacro QuitAfterCancel 2
                ${EndIf}
            ${ElseIf} $0 == 0
                ${Break}
            ${Else}
                ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quotarion's quote service (QuoteServer.exe) or launcher in $INSTDIR is still running and could not be stopped. End it in the Task Manager, then press Retry." /SD IDCANCEL IDRETRY`
                    !insertmacro QuitAfterCancel 4
                ${EndIf}
            ${EndIf}
        ${Loop}
    ${EndIf}
!macroend

; Every file of the installed copy that the setup replaces must be free to be
; written before the first one is, so that a setup that cannot finish changes
; nothing (another program may hold one open: a virus scanner, a copy of
; Quotarion's programs the helper does not know).
!macro WaitUntilWritable NAME
    ${If} ${FileExists} "$INSTDIR\${NAME}"
        ${Do}
            ClearErrors
            FileOpen $1 "$INSTDIR\${NAME}" a
            ${IfNot} ${Errors}
                FileClose $1
                ${Break}
            ${EndIf}
            ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$INSTDIR\${NAME} is in use by another program and cannot be replaced. Close that program, then press Retry." /SD IDCANCEL IDRETRY`
                !insertmacro QuitAfterCancel 4
            ${EndIf}
        ${Loop}
    ${EndIf}
!macroend

Function .onInit
    SetShellVarContext current
    !insertmacro WaitForQuotarionToEnd
FunctionEnd

; Before any file is replaced: the folder is final only once the directory page
; is behind.
Function StopBeforeInstall
    !insertmacro StopInstalledCopy
FunctionEnd

Function un.StopBeforeUninstall
    !insertmacro StopInstalledCopy
FunctionEnd


Section "Quotarion" SecProgram
    SectionIn RO
    !insertmacro WaitForQuotarionToEnd
    Call StopBeforeInstall
    !insertmacro WaitUntilWritable "QuotarionLauncher.exe"
    !insertmacro WaitUntilWritable "Quotarion.exe"
    !insertmacro WaitUntilWritable "QuoteServer.exe"
    !insertmacro WaitUntilWritable "sqlite3.dll"
    !insertmacro WaitUntilWritable "README.txt"
    !insertmacro WaitUntilWritable "Uninstall.exe"
    SetOutPath "$INSTDIR"
    File "${STAGE}\QuotarionLauncher.exe"
    File "${STAGE}\Quotarion.exe"
    File "${STAGE}\QuoteServer.exe"
    File "${STAGE}\sqlite3.dll"
    File "${STAGE}\README.txt"
    ; The settings are the user's once installed: an upgrade keeps them.
    SetOverwrite off
    File "${STAGE}\QuotarionLauncher.ini"
    SetOverwrite on
    SetOutPath "$INSTDIR\licenses"
    File "${STAGE}\licenses\*.txt"

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortCut "$SMPROGRAMS\Quotarion.lnk" "$INSTDIR\QuotarionLauncher.exe" "" "$INSTDIR\Quotarion.exe" 0 \
        SW_SHOWNORMAL "" "Stock-market monitor with live quotes"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quotarion"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quotarion.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "-un.Quotarion" UnSecProgram
    !insertmacro WaitForQuotarionToEnd
    Call un.StopBeforeUninstall
    Delete "$SMPROGRAMS\Quotarion.lnk"
    Delete "$INSTDIR\QuotarionLauncher.exe"
    Delete "$INSTDIR\Quotarion.exe"
    Delete "$INSTDIR\QuoteServer.exe"
    Delete "$INSTDIR\sqlite3.dll"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\QuoteServer.log"
    Delete "$INSTDIR\QuoteServer.log.1"
    Delete "$INSTDIR\licenses\*.txt"
    RMDir "$INSTDIR\licenses"
    Delete "$INSTDIR\Uninstall.exe"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked, and so off in a silent uninstall: the list is the user's.
Section /o "un.also remove my list of stocks" UnSecList
    Delete "$INSTDIR\quotarion.db"
    Delete "$INSTDIR\quotarion.db-journal"
    Delete "$INSTDIR\QuotarionLauncher.ini"
SectionEnd

Section "-un.Folder"
    ; Only when nothing of the user's is left in it.
    RMDir "$INSTDIR"
SectionEnd

; After the sections: it refers to the list section.
Function un.onInit
    SetShellVarContext current
    !insertmacro WaitForQuotarionToEnd
    ; /REMOVELIST ticks "also remove my list of stocks", for unattended removals.
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/REMOVELIST" $0
    ${IfNot} ${Errors}
        SectionSetFlags ${UnSecList} ${SF_SELECTED}
    ${EndIf}
FunctionEnd
