; The Windows installer of the Mirrowen for Tesk 3.0 utilities (NSIS 3, 64-bit).
;
; Installs codelook, pagelaunch, linkmend with cfgsvc.dll, cfgtool and regtool into
; one folder, SENSDATA.DAT beside codelook.exe (codelook reads it from its working
; folder, which its Start-menu entry sets), the help page below it, the readme and the
; licence, Start-menu entries, and the product's default web address in "Service URL",
; which pagelaunch only reads. The uninstaller removes what the installer wrote and
; nothing else: "Service URL" only when this installer wrote it, the launcher's own two
; settings only when asked (/REMOVESETTINGS).
;
;   makensis -DVERSION=3.0.1 -DSTAGE=<folder of the files> -DOUTFILE=<setup.exe> this.nsi
;   setup.exe [/S] [/URL=http://host:port/path] [/D=C:\install\folder]
;   (/URL= takes everything up to the next option, a blank and "/", quoted or not;
;   /D= comes last, unquoted)
;   uninstall.exe [/S] [/REMOVESETTINGS] [_?=C:\install\folder]
;   (with _?= the uninstaller runs in place and returns when everything but itself is
;   removed; the uninstall entry's QuietUninstallString then deletes it and the folder)
; Exit statuses: 0 done, 1 cancelled, 2 refused (a /URL= that is not an http:// or
; https:// address with a host; nothing is changed then).
Unicode true
; The amd64 stub: the programs are 64-bit, and the registry view is the native one.
Target amd64-unicode

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"

!ifndef VERSION
  !error "VERSION must be given (-DVERSION=3.0.1)"
!endif
!ifndef STAGE
  !error "STAGE must name the folder with the files to install"
!endif
!ifndef OUTFILE
  !define OUTFILE "mirrowen-for-tesk-${VERSION}-setup.exe"
!endif

!define PRODUCT "Mirrowen for Tesk"
!define CONFIGKEY "SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion\Configuration"
!define UNINSTKEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Mirrowen for Tesk utilities"
!define DEFAULT_URL "http://localhost/"
; The product's own page, for Programs and Features' "support information"; the address
; given for the service is the launcher's, not the product's.
!define PRODUCT_PAGE "https://www.qorvel.com/mirrowen-for-tesk/"

Name "${PRODUCT} ${VERSION} utilities"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Qorvel\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "3.0"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} utilities setup and uninstaller"
VIAddVersionKey /LANG=1033 "CompanyName" "Qorvel"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Qorvel"

!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} ${VERSION} utilities: Codelook (SNA sense codes), the web page launcher and the configuration repair tool linkmend.$\r$\n$\r$\nThe readme in the installation folder lists the command-line switches for unattended installs."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the readme"
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var ServiceUrl     ; the /URL= value, or empty
Var UrlGiven       ; 1 when /URL= was on the command line
Var UrlProblem     ; why the /URL= value is refused, or empty

; Removes quotes (", or \" as escaped ones arrive) around the string on the stack.
Function StripQuotes
  Exch $0
  Push $1
  StrCpy $1 $0 2
  ${If} $1 == '\"'
    StrCpy $0 $0 "" 2
  ${EndIf}
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
  ${EndIf}
  StrCpy $1 $0 "" -2
  ${If} $1 == '\"'
    StrCpy $0 $0 -2
  ${EndIf}
  StrCpy $1 $0 "" -1
  ${If} $1 == '"'
    StrCpy $0 $0 -1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; The /URL= option of the parameters on the stack: $ServiceUrl gets its value and
; $UrlGiven 1, or $UrlGiven 0 when there is none. An option starts the parameters or
; follows a blank, in any case. Its value runs to the next option (a blank and "/") or
; the end: an address holds slashes, so it cannot end at the next "/" as other
; options' values do. NSIS itself takes a last /D= off before the installer sees the
; parameters.
Function ReadUrlOption
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $UrlGiven 0
  StrCpy $ServiceUrl ""
  StrLen $1 $0
  StrCpy $2 0
  ${DoWhile} $2 < $1
    StrCpy $3 $0 5 $2
    ${If} $3 == "/URL="
      StrCpy $4 " "
      ${If} $2 > 0
        IntOp $4 $2 - 1
        StrCpy $4 $0 1 $4
      ${EndIf}
      ${If} $4 == " "
      ${OrIf} $4 == "$\t"
        StrCpy $UrlGiven 1
        IntOp $2 $2 + 5
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $UrlGiven == 1
    ; The value: up to a blank followed by "/".
    StrCpy $3 $2
    ${DoWhile} $3 < $1
      StrCpy $4 $0 2 $3
      ${If} $4 == " /"
      ${OrIf} $4 == "$\t/"
        ${ExitDo}
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
    IntOp $3 $3 - $2
    StrCpy $ServiceUrl $0 $3 $2
    ; Blanks before the next option are the command line's.
    ${Do}
      StrCpy $4 $ServiceUrl 1 -1
      ${If} $4 != " "
      ${AndIf} $4 != "$\t"
        ${ExitDo}
      ${EndIf}
      StrCpy $ServiceUrl $ServiceUrl -1
    ${Loop}
    ; The quotes around an address are the command line's, not the address's; a
    ; caller that escapes them (\") leaves the backslashes too.
    Push $ServiceUrl
    Call StripQuotes
    Pop $ServiceUrl
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $UrlProblem to why $ServiceUrl cannot be the product's web address, or empty when
; it can: it must be an absolute http:// or https:// address with a host, and hold no
; blank or quote (the launcher puts it on the browser's command line as it is).
Function CheckServiceUrl
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $UrlProblem ""
  StrLen $0 $ServiceUrl
  ; Scheme (in any case, as addresses allow) and where the host starts.
  StrCpy $1 $ServiceUrl 7
  StrCpy $2 $ServiceUrl 8
  ${If} $ServiceUrl == ""
    StrCpy $UrlProblem "/URL= needs an address"
  ${ElseIf} $1 == "http://"
    StrCpy $1 7
  ${ElseIf} $2 == "https://"
    StrCpy $1 8
  ${Else}
    StrCpy $UrlProblem "the address $\"$ServiceUrl$\" does not start with http:// or https://"
  ${EndIf}
  ${If} $UrlProblem == ""
    ; The host: from there to the first "/", "?" or "#", without a user part
    ; (before "@") and a port (":" and digits after it).
    StrCpy $2 $1
    StrCpy $3 ""
    ${DoWhile} $2 < $0
      StrCpy $3 $ServiceUrl 1 $2
      ${If} $3 == "/"
      ${OrIf} $3 == "?"
      ${OrIf} $3 == "#"
        ${ExitDo}
      ${EndIf}
      ${If} $3 == "@"
        IntOp $1 $2 + 1
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
    IntOp $2 $2 - $1
    StrCpy $3 $ServiceUrl $2 $1
    StrCpy $2 $3 1
    ${If} $2 == "["
      ; An IPv6 address in brackets holds colons of its own.
      StrCpy $2 $3 3
      ${If} $2 == "[]"
        StrCpy $3 ""
      ${EndIf}
    ${Else}
      ; The host ends at a colon (the port's).
      StrCpy $2 0
      StrLen $1 $3
      ${DoWhile} $2 < $1
        StrCpy $0 $3 1 $2
        ${If} $0 == ":"
          ${ExitDo}
        ${EndIf}
        IntOp $2 $2 + 1
      ${Loop}
      StrCpy $3 $3 $2
    ${EndIf}
    ${If} $3 == ""
      StrCpy $UrlProblem "the address $\"$ServiceUrl$\" names no host"
    ${EndIf}
  ${EndIf}
  ${If} $UrlProblem == ""
    StrLen $0 $ServiceUrl
    StrCpy $2 0
    ${DoWhile} $2 < $0
      StrCpy $3 $ServiceUrl 1 $2
      ${If} $3 == " "
      ${OrIf} $3 == "$\t"
      ${OrIf} $3 == '"'
        StrCpy $UrlProblem "the address $\"$ServiceUrl$\" holds a blank or a quote"
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  ${GetParameters} $0
  ; NSIS reads at most 1023 characters of its command line: an address past them would
  ; be cut short without a word.
  StrLen $1 $CMDLINE
  Push $0
  Call ReadUrlOption
  StrCpy $UrlProblem ""
  ${If} $UrlGiven == 1
    Call CheckServiceUrl
  ${EndIf}
  ${If} $1 >= 1023
    StrCpy $UrlProblem "the command line is longer than the installer can read (1023 characters)"
  ${EndIf}
  ; An explicit request that cannot be carried out is refused, never ignored or cut
  ; short. Silent, the refusal is the first section's, so that the reason is on the
  ; details page.
  ${If} $UrlProblem != ""
  ${AndIfNot} ${Silent}
    MessageBox MB_ICONSTOP "Setup cannot continue: $UrlProblem.$\r$\n$\r$\n/URL= takes the address of the product's web page, for example /URL=https://intranet.example/mft"
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; Before anything is written: a silent install with an unusable /URL= ends here, with
; its reason in the details and exit status 2.
Section "-Refuse"
  ${If} $UrlProblem != ""
    DetailPrint "Refused, nothing changed: $UrlProblem"
    SetErrorLevel 2
    Abort "Refused: $UrlProblem"
  ${EndIf}
SectionEnd

Section "Install"
  SetRegView 64
  SetShellVarContext all

  SetOutPath "$INSTDIR"
  File "${STAGE}/codelook.exe"
  File "${STAGE}/SENSDATA.DAT"
  File "${STAGE}/pagelaunch.exe"
  File "${STAGE}/linkmend.exe"
  File "${STAGE}/cfgsvc.dll"
  File "${STAGE}/cfgtool.exe"
  File "${STAGE}/regtool.exe"
  SetOutPath "$INSTDIR\codelook\help"
  File "${STAGE}/codelook/help/codelook.html"

  SetOutPath "$INSTDIR"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"

  ; The default address of the product's web page. An address that is already there
  ; (the product's own) stays, unless /URL= asks for another. Whether this installer
  ; wrote it is kept with the uninstall entry, so that the uninstaller removes only
  ; what was written here.
  ReadRegDWORD $3 HKLM "${UNINSTKEY}" "WroteServiceURL"
  ClearErrors
  ReadRegStr $2 HKLM "${CONFIGKEY}" "Service URL"
  ${If} $UrlGiven == 1
    WriteRegStr HKLM "${CONFIGKEY}" "Service URL" "$ServiceUrl"
    DetailPrint "Service URL set to $ServiceUrl, as /URL= asks"
    ${If} ${Errors}
    ${OrIf} $2 == ""
      StrCpy $3 1
    ${EndIf}
  ${ElseIf} ${Errors}
  ${OrIf} $2 == ""
    WriteRegStr HKLM "${CONFIGKEY}" "Service URL" "${DEFAULT_URL}"
    DetailPrint "Service URL set to ${DEFAULT_URL}"
    StrCpy $3 1
  ${Else}
    DetailPrint "Service URL kept: $2 (/URL= sets another)"
  ${EndIf}

  ; codelook finds SENSDATA.DAT in its working folder: the shortcut starts it there.
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Sense Code Lookup.lnk" "$INSTDIR\codelook.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Web Page.lnk" "$INSTDIR\pagelaunch.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall utilities.lnk" "$INSTDIR\uninstall.exe"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT} ${VERSION} utilities"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Qorvel"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; In place (_?=), so that it returns only when everything is removed; the command
  ; then removes the uninstaller and the folder.
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" 'cmd.exe /c ""$INSTDIR\uninstall.exe" /S _?=$INSTDIR && del /f /q "$INSTDIR\uninstall.exe" && rmdir "$INSTDIR""'
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\codelook.exe,0"
  WriteRegStr HKLM "${UNINSTKEY}" "URLInfoAbout" "${PRODUCT_PAGE}"
  WriteRegStr HKLM "${UNINSTKEY}" "HelpLink" "$INSTDIR\README.txt"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  ${If} $3 == 1
    WriteRegDWORD HKLM "${UNINSTKEY}" "WroteServiceURL" 1
  ${EndIf}
SectionEnd

Var RemoveSettings

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVESETTINGS" $1
  ${If} ${Errors}
    StrCpy $RemoveSettings 0
  ${Else}
    StrCpy $RemoveSettings 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all

  Delete "$SMPROGRAMS\${PRODUCT}\Sense Code Lookup.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} Web Page.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall utilities.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  Delete "$INSTDIR\codelook.exe"
  Delete "$INSTDIR\SENSDATA.DAT"
  Delete "$INSTDIR\pagelaunch.exe"
  Delete "$INSTDIR\linkmend.exe"
  Delete "$INSTDIR\cfgsvc.dll"
  Delete "$INSTDIR\cfgtool.exe"
  Delete "$INSTDIR\regtool.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\codelook\help\codelook.html"
  RMDir "$INSTDIR\codelook\help"
  RMDir "$INSTDIR\codelook"
  ; No folder is removed while it is a working folder, the uninstaller's included. Run
  ; in place (_?=), the uninstaller cannot delete itself: the quiet uninstall string
  ; deletes it and the folder after it has returned.
  SetOutPath "$TEMP"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."

  ; Only what this installer wrote; the launcher's own settings when asked.
  ReadRegDWORD $0 HKLM "${UNINSTKEY}" "WroteServiceURL"
  ${If} $0 == 1
    DeleteRegValue HKLM "${CONFIGKEY}" "Service URL"
  ${EndIf}
  ${If} $RemoveSettings == 1
    DeleteRegValue HKLM "${CONFIGKEY}" "Browser Path"
    DeleteRegValue HKLM "${CONFIGKEY}" "User Service URL"
  ${EndIf}
  DeleteRegKey /ifempty HKLM "${CONFIGKEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Qorvel\Mirrowen for Tesk"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Qorvel"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
