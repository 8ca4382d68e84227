#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "drive_picker.h"
#include "drive_refresh.h"
#include "drive_table.h"
#include "result_list.h"
#include "verify_session.h"

namespace pelorin {

// The verify window in Win32: its task chosen at the top (a check against
// a list, a manifest made of a folder, or two folders compared), then what
// the task asks for, Verificar, Criar manifesto or Comparar and Parar, the
// progress, the summary and the table of results. A thin view: what it shows and does is the session's,
// as the Qt window's is. Laid out at 96 pixels per inch and scaled to the
// density of the monitor it is on.
class VerifyWindow {
 public:
  VerifyWindow(HINSTANCE instance, const std::string& list, const std::string& target);
  ~VerifyWindow();
  VerifyWindow(const VerifyWindow&) = delete;
  VerifyWindow& operator=(const VerifyWindow&) = delete;

  [[nodiscard]] HWND Window() const noexcept { return window_; }
  // The task chosen: a check, or a manifest made.
  void StartCheck();

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildControls(const std::string& list, const std::string& target);
  void MakeFonts(UINT dpi);
  void Layout();
  void Command(int id, int code);
  void StartManifest();
  void StartCompare();
  void ChooseOriginal();
  // The drive list follows drives that come and go, as the main window's:
  // the table is read again in the background and taken when it has
  // answered.
  void DrivesChanged();
  void TakeRefreshedDrives();
  // The drive picked in `picker` fills `folder` with its own.
  void DrivePicked(const TDriveComboBox& picker, HWND folder);
  // `picker` shows the drive `folder` names, if it names one.
  void ShowDriveOf(TDriveComboBox& picker, HWND folder);
  [[nodiscard]] bool Comparing() const;
  void StopCheck();
  // Retomar: goes on with the interrupted run of the job named.
  void ResumeJob();
  void AskResumable();
  // The manifest the fields name, and the job, as a resume would go on with it.
  [[nodiscard]] ManifestOrder ManifestShown() const;
  [[nodiscard]] ResumeQuestion JobShown() const;
  // The job was started, or failed to: the window follows it.
  void Started(bool started);
  void JobEnded();
  void Poll();
  void CopySelected();
  // Verificar de novo: the selected rows' files checked again.
  void CheckSelectedAgain();
  void ChooseList();
  void ChooseFolder();
  void ChooseOutput();
  void ChooseExport();
  void FilterChanged();
  void EveryFileChanged();
  void TaskChanged();
  void ShowState();
  [[nodiscard]] bool Checking() const;

  HINSTANCE instance_;
  VerifySession session_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  bool keptEveryFile_ = false;  // the last check's rows are every file's
  std::string shownStatus_;     // set again only when it changes, so it can be selected
  HWND lastFocus_ = nullptr;    // when the window was last left

  HWND checkTask_ = nullptr;
  HWND manifestTask_ = nullptr;
  HWND compareTask_ = nullptr;
  HWND originalLabel_ = nullptr;
  HWND original_ = nullptr;
  HWND originalDriveLabel_ = nullptr;
  TDriveComboBox originalDrive_;
  HWND chooseOriginal_ = nullptr;
  HWND folderDriveLabel_ = nullptr;
  TDriveComboBox folderDrive_;
  HWND listLabel_ = nullptr;
  HWND list_ = nullptr;
  HWND chooseList_ = nullptr;
  HWND folderLabel_ = nullptr;
  HWND folder_ = nullptr;
  HWND chooseFolder_ = nullptr;
  HWND outputLabel_ = nullptr;
  HWND output_ = nullptr;
  HWND chooseOutput_ = nullptr;
  HWND hashLabel_ = nullptr;
  HWND hash_ = nullptr;
  HWND exclusionsLabel_ = nullptr;
  HWND exclusions_ = nullptr;
  HWND start_ = nullptr;
  HWND stop_ = nullptr;
  HWND resume_ = nullptr;
  HWND statusLabel_ = nullptr;
  HWND status_ = nullptr;
  HWND summaryLabel_ = nullptr;
  HWND summary_ = nullptr;
  HWND onlyProblems_ = nullptr;
  HWND everyFile_ = nullptr;
  HWND filterLabel_ = nullptr;
  HWND filter_ = nullptr;
  HWND copy_ = nullptr;
  HWND checkAgain_ = nullptr;
  HWND export_ = nullptr;
  HWND resultsLabel_ = nullptr;
  ResultList results_;
  // Empty until the first read in the background has answered.
  std::shared_ptr<const DriveTable> drives_ = std::make_shared<const DriveTable>();
  DriveRefresh refresh_;
};

}  // namespace pelorin
