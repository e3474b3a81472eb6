; The Windows installer of the Mirrowen for Tesk 3.0 utilities (NSIS 3, 64-bit).
;
; Installs codelook, pagelaunch, linkmend with cfgsvc.dll, cfgtool and regtool into
; one folder, SENSDATA.DAT beside codelook.exe (codelook reads it from its working
; folder, which its Start-menu entry sets), the help page below it, Start-menu entries,
; and the product's default web address in "Service URL", which pagelaunch only reads.
; The uninstaller removes all of it, and the launcher's own two settings, leaving keys
; that still hold anything else.
;
;   makensis -DVERSION=3.0.1 -DSTAGE=<folder of the files> -DOUTFILE=<setup.exe> this.nsi
;   setup.exe [/S] [/URL="http://host:port/"] [/D=C:\install\folder]
;   (an option value that holds "/" is quoted)
;   uninstall.exe [/S]
Unicode true
; The amd64 stub: the programs are 64-bit, and the registry view is the native one.
Target amd64-unicode

!include "FileFunc.nsh"
!include "LogicLib.nsh"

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
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} utilities setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Qorvel"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Qorvel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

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

  ; The default address of the product's web page; /URL= on the command line sets
  ; another. An address that is already there (the product's own) stays.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/URL=" $1
  ${If} ${Errors}
    StrCpy $1 "${DEFAULT_URL}"
  ${EndIf}
  ClearErrors
  ReadRegStr $2 HKLM "${CONFIGKEY}" "Service URL"
  ${If} ${Errors}
  ${OrIf} $2 == ""
    WriteRegStr HKLM "${CONFIGKEY}" "Service URL" "$1"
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
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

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
  Delete "$INSTDIR\codelook\help\codelook.html"
  RMDir "$INSTDIR\codelook\help"
  RMDir "$INSTDIR\codelook"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."

  DeleteRegValue HKLM "${CONFIGKEY}" "Service URL"
  DeleteRegValue HKLM "${CONFIGKEY}" "Browser Path"
  DeleteRegValue HKLM "${CONFIGKEY}" "User Service URL"
  DeleteRegKey /ifempty HKLM "${CONFIGKEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Qorvel\Mirrowen for Tesk\CurrentVersion"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Qorvel\Mirrowen for Tesk"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Qorvel"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
