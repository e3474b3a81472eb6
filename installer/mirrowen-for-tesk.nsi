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
;   setup.exe [/S] [/URL="http://host:port/"] [/D=C:\install\folder]
;   (an option value that holds "/" is quoted; /D= comes last, unquoted)
;   uninstall.exe [/S] [/REMOVESETTINGS] [_?=C:\install\folder]
;   (with _?= the uninstaller runs in place and returns when everything but itself is
;   removed; the uninstall entry's QuietUninstallString then deletes it and the folder)
; Exit statuses: 0 done, 1 cancelled, 2 refused (an empty /URL=).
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

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/URL=" $ServiceUrl
  ${If} ${Errors}
    StrCpy $UrlGiven 0
  ${Else}
    StrCpy $UrlGiven 1
    ; The quotes around an address (it holds slashes) are the command line's, not the
    ; address's; a caller that escapes them (\") leaves the backslashes too.
    Push $ServiceUrl
    Call StripQuotes
    Pop $ServiceUrl
    ${If} $ServiceUrl == ""
      ; An explicit request that cannot be carried out is refused, never ignored.
      IfSilent +2
        MessageBox MB_ICONSTOP "/URL= needs an address, for example /URL=$\"http://host:port/$\"."
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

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
  ReadRegStr $ServiceUrl HKLM "${CONFIGKEY}" "Service URL"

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
  WriteRegStr HKLM "${UNINSTKEY}" "URLInfoAbout" "$ServiceUrl"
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
