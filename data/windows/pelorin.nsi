; The Pelorin installer: both programs, a Start-menu entry, an uninstaller.
; Built by scripts/build-windows, which defines VERSION, BITS, ARCH, BUILD
; (the build directory), README (the README.txt, with Windows line endings)
; and OUTFILE.
Unicode true
!include LogicLib.nsh
!include x64.nsh
SetCompressor /SOLID lzma
RequestExecutionLevel admin

Name "Pelorin ${VERSION}"
OutFile "${OUTFILE}"
!if ${BITS} == 64
  InstallDir "$PROGRAMFILES64\Pelorin"
!else
  InstallDir "$PROGRAMFILES\Pelorin"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelorin"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  !if ${BITS} == 64
    ; Its programs could not start on 32-bit Windows: say so, install nothing.
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "This Pelorin is for 64-bit Windows. On 32-bit Windows, install pelorin-${VERSION}-windows-i686-setup.exe."
      Abort
    ${EndIf}
    SetRegView 64
  !endif
FunctionEnd

Section "Pelorin"
  SetOutPath "$INSTDIR"
  File "${BUILD}\ui\win32\pelorin.exe"
  File "${BUILD}\cli\pelorin-scan.exe"
  File "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Pelorin.lnk" "$INSTDIR\pelorin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Pelorin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Pelorin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pelorin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  !if ${BITS} == 64
    SetRegView 64
  !endif
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Pelorin.lnk"
  Delete "$INSTDIR\pelorin.exe"
  Delete "$INSTDIR\pelorin-scan.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
