; The Pelorin installer: the programs, their Start-menu entries, the lists
; of sums the verify window opens by double-click, an uninstaller.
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
; The lists of sums pelorin-verify.exe opens: a class of its own, offered
; for each extension under "Open with" and taken as its handler where no
; program has the extension yet, so that no other tool's is taken over.
!define LIST_CLASS "Pelorin.ChecksumList"
!macro Associate EXTENSION
  WriteRegStr HKLM "Software\Classes\${EXTENSION}\OpenWithProgids" "${LIST_CLASS}" ""
  ReadRegStr $0 HKLM "Software\Classes\${EXTENSION}" ""
  ${If} $0 == ""
    WriteRegStr HKLM "Software\Classes\${EXTENSION}" "" "${LIST_CLASS}"
  ${EndIf}
!macroend
!macro Dissociate EXTENSION
  DeleteRegValue HKLM "Software\Classes\${EXTENSION}\OpenWithProgids" "${LIST_CLASS}"
  ReadRegStr $0 HKLM "Software\Classes\${EXTENSION}" ""
  ${If} $0 == "${LIST_CLASS}"
    DeleteRegValue HKLM "Software\Classes\${EXTENSION}" ""
  ${EndIf}
!macroend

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
  File "${BUILD}\ui\win32\verify\pelorin-verify.exe"
  File "${BUILD}\cli\pelorin-scan.exe"
  File "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Pelorin.lnk" "$INSTDIR\pelorin.exe"
  CreateShortcut "$SMPROGRAMS\Pelorin - Verificar.lnk" "$INSTDIR\pelorin-verify.exe"
  WriteRegStr HKLM "Software\Classes\${LIST_CLASS}" "" "Lista de somas (Pelorin)"
  WriteRegStr HKLM "Software\Classes\${LIST_CLASS}\DefaultIcon" "" "$INSTDIR\pelorin-verify.exe,0"
  WriteRegStr HKLM "Software\Classes\${LIST_CLASS}\shell\open\command" "" '"$INSTDIR\pelorin-verify.exe" "%1"'
  !insertmacro Associate .sfv
  !insertmacro Associate .md5
  !insertmacro Associate .sha1
  !insertmacro Associate .sha256
  !insertmacro Associate .sha512
  !insertmacro Associate .b3
  ; The shell shows the new handlers at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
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
  Delete "$SMPROGRAMS\Pelorin - Verificar.lnk"
  !insertmacro Dissociate .sfv
  !insertmacro Dissociate .md5
  !insertmacro Dissociate .sha1
  !insertmacro Dissociate .sha256
  !insertmacro Dissociate .sha512
  !insertmacro Dissociate .b3
  DeleteRegKey HKLM "Software\Classes\${LIST_CLASS}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  Delete "$INSTDIR\pelorin.exe"
  Delete "$INSTDIR\pelorin-verify.exe"
  Delete "$INSTDIR\pelorin-scan.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
