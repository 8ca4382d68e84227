// The Win32 verify window's commands and state: a job started, stopped,
// resumed and polled, its rows copied and exported, the controls shown for
// the task and the job's state. The window and its controls are made and
// laid out in verify_window_layout.cpp, its messages taken in
// verify_window_messages.cpp.
#include "verify_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "drive_folder.h"
#include "escape_name.h"
#include "verify_controls.h"
#include "wide_path.h"
#include "win32_controls.h"

namespace pelorin {

using namespace verify_controls;

namespace {

// Read-only rather than disabled: the text stays readable and can still be selected and copied
// while a job runs.
void ReadOnly(HWND edit, bool readOnly) { ::SendMessageW(edit, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0); }

// Lines as the system's controls and clipboard take them.
std::string WithCarriageReturns(const std::string& text) {
  std::string lines;
  // The reserve allows one line break in 32 characters; shorter lines only cost a reallocation.
  lines.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    // The input must use bare line feeds: "a\nb" becomes "a\r\nb", but a feed that already had its
    // carriage return would get a second one.
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// A file name asked for in the system's dialog; empty where none was chosen.
std::wstring AskFile(HWND owner, const wchar_t* title, const wchar_t* filter, const wchar_t* extension,
                     const std::wstring& start, bool saving) {
  // The dialog reads its starting name from this buffer and writes the chosen one back into it. It
  // is zeroed, and the copy stops one short of its size, so the name stays terminated even when
  // `start` is cut.
  std::vector<wchar_t> name(32768, L'\0');
  start.copy(name.data(), std::min(start.size(), name.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrTitle = title;
  dialog.lpstrDefExt = extension;
  // Saving asks before an existing file is replaced; opening accepts only a file that is there.
  dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                 (saving ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  const BOOL chosen = saving ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
  // Cancelling and a failed dialog both give an empty name, which callers take as leaving things
  // as they were.
  return chosen ? std::wstring(name.data()) : std::wstring();
}

// A folder asked for in the system's dialog; empty where none was chosen.
std::wstring AskFolder(HWND owner, const wchar_t* title) {
  BROWSEINFOW browse{};
  browse.hwndOwner = owner;
  browse.lpszTitle = title;
  // The new dialog style needs COM initialized on the calling thread.
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return {};
  std::array<wchar_t, MAX_PATH> path{};
  // The path is read before the item list is freed, which falls to the caller. An item with no
  // file system path, or one too long for MAX_PATH, fails here and counts as nothing chosen.
  const bool named = ::SHGetPathFromIDListW(chosen, path.data()) != FALSE;
  ::CoTaskMemFree(chosen);
  return named ? std::wstring(path.data()) : std::wstring();
}

}  // namespace

// Visibility is settled first, then Layout closes up the rows for the task, then ShowState turns
// controls on or off. The folder's own row is in none of the lists below because all three tasks
// use it.
void VerifyWindow::TaskChanged() {
  const bool checking = Checking();
  const bool comparing = Comparing();
  // A compare's rows are a check's; it forgets the files alike on both
  // sides as it goes, and has no matches to show.
  const bool rows = checking || comparing;
  // These two last controls sit among the results but belong to a check alone, so a compare leaves
  // their places empty.
  for (HWND control : {listLabel_, list_, chooseList_, everyFile_, checkAgain_})
    ::ShowWindow(control, checking ? SW_SHOW : SW_HIDE);
  for (HWND control : {summaryLabel_, summary_, onlyProblems_, filterLabel_, filter_, copy_, export_, resultsLabel_,
                       results_.Window()})
    ::ShowWindow(control, rows ? SW_SHOW : SW_HIDE);
  for (HWND control : {originalLabel_, original_, originalDriveLabel_, originalDrive_.Window(), chooseOriginal_})
    ::ShowWindow(control, comparing ? SW_SHOW : SW_HIDE);
  for (HWND control : {outputLabel_, output_, chooseOutput_, hashLabel_, hash_, exclusionsLabel_, exclusions_})
    ::ShowWindow(control, rows ? SW_HIDE : SW_SHOW);
  ::SetWindowTextW(start_, checking ? L"&Verificar" : comparing ? L"Comparar" : L"Cr&iar manifesto");
  Layout();
  ShowState();
  AskResumable();
}

// Starts whichever of the three tasks is chosen, not only a check. EveryFileChanged also comes
// through here to run a check again.
void VerifyWindow::StartCheck() {
  if (Comparing()) {
    StartCompare();
    return;
  }
  if (!Checking()) {
    StartManifest();
    return;
  }
  const std::string list = TextOf(list_);
  // Tested here as well as in ShowState, since a start need not come from the enabled button.
  if (!session_.CanStart(list)) return;
  // Remembered as the job starts, because the box can be ticked or cleared afterwards;
  // EveryFileChanged compares the two.
  keptEveryFile_ = Checked(everyFile_);
  // The callback holds a copy of the handle and not `this`, and posting does not wait for the
  // window's thread, so a job's thread cannot be held up by it.
  const HWND window = window_;
  // Told on the job's thread; taken up on this one.
  const bool started = session_.Start(
      list, TextOf(folder_), [window] { ::PostMessageW(window, kJobEnded, 0, 0); }, keptEveryFile_);
  results_.Show(session_.Order());
  if (started) ::SetTimer(window_, kPoll, 100, nullptr);
  // ShowState comes before the focus moves: Stop is disabled until then, and a disabled control
  // cannot take the focus.
  ShowState();
  if (started) ::SetFocus(stop_);
}

ManifestOrder VerifyWindow::ManifestShown() const {
  ManifestOrder order;
  order.folder = TextOf(folder_);
  order.output = TextOf(output_);
  // The index follows the order in which BuildControls adds the names: 0 is none, 1 sha256, 2
  // blake3. With 0, or no selection (-1), the order keeps its default hash. Names moved there must
  // be moved here.
  const LRESULT hash = ::SendMessageW(hash_, CB_GETCURSEL, 0, 0);
  if (hash == 1) order.hash = HashAlgorithm::kSha256;
  if (hash == 2) order.hash = HashAlgorithm::kBlake3;
  // One pattern a line, as --exclude-from reads them.
  const std::string patterns = TextOf(exclusions_);
  // "a\r\nb" gives "a" and "b": the feed is at 2, the next line starts at 3, and the end of the
  // text closes the last one. Since `from` may equal the size, a trailing break adds an empty
  // pattern, and an empty field gives one empty pattern.
  std::size_t from = 0;
  while (from <= patterns.size()) {
    std::size_t end = patterns.find('\n', from);
    if (end == std::string::npos) end = patterns.size();
    std::string pattern = patterns.substr(from, end - from);
    // The edit control ends its lines with "\r\n"; a carriage return left on would become part of
    // the pattern.
    if (!pattern.empty() && pattern.back() == '\r') pattern.pop_back();
    order.exclusions.push_back(std::move(pattern));
    from = end + 1;
  }
  order.version = PELORIN_VERSION;
  return order;
}

void VerifyWindow::StartManifest() {
  ManifestOrder order = ManifestShown();
  if (!session_.CanMake(order.folder, order.output)) return;
  const HWND window = window_;
  Started(session_.StartManifest(std::move(order), [window] { ::PostMessageW(window, kJobEnded, 0, 0); }));
}

// Built afresh from the fields at each use, so that ShowState and ResumeJob hand CanResume what
// the fields say now, even if they were edited after AskResumable asked.
ResumeQuestion VerifyWindow::JobShown() const {
  ResumeQuestion question;
  question.manifest = !Checking();
  if (question.manifest) {
    question.order = ManifestShown();
  } else {
    question.list = TextOf(list_);
    question.target = TextOf(folder_);
  }
  return question;
}

void VerifyWindow::AskResumable() {
  ::KillTimer(window_, kAskResume);
  if (session_.Current() == VerifySession::State::kRunning) return;  // its journal is the job's
  const HWND window = window_;
  // The answer comes later, as a kResumableKnown message; the state shown just below is the one
  // while it is awaited.
  session_.AskResumable(JobShown(), [window] { ::PostMessageW(window, kResumableKnown, 0, 0); });
  ShowState();
}

void VerifyWindow::ResumeJob() {
  const ResumeQuestion question = JobShown();
  if (!session_.CanResume(question)) return;
  // Set before the call below reads it. A manifest leaves the flag alone and passes false.
  if (!question.manifest) keptEveryFile_ = Checked(everyFile_);
  const HWND window = window_;
  Started(session_.Resume(
      question, [window] { ::PostMessageW(window, kJobEnded, 0, 0); }, !question.manifest && keptEveryFile_));
}

// The common end of StartManifest and ResumeJob. Rows and state are shown again even after a
// failed start, but only a running job gets the timer and moves the focus to Stop.
void VerifyWindow::Started(bool started) {
  results_.Show(session_.Order());
  // Ten times a second; setting a timer whose id is already in use replaces it, so a second one
  // never runs beside it.
  if (started) ::SetTimer(window_, kPoll, 100, nullptr);
  ShowState();
  if (started) ::SetFocus(stop_);
}

void VerifyWindow::StartCompare() {
  const std::string original = TextOf(original_);
  const std::string copy = TextOf(folder_);
  if (!session_.CanCompare(original, copy)) return;
  // Cleared so that an earlier check's setting is not taken for this job's.
  keptEveryFile_ = false;
  const HWND window = window_;
  const bool started = session_.StartCompare(original, copy, [window] { ::PostMessageW(window, kJobEnded, 0, 0); });
  results_.Show(session_.Order());
  if (started) ::SetTimer(window_, kPoll, 100, nullptr);
  ShowState();
  if (started) ::SetFocus(stop_);
}

void VerifyWindow::StopCheck() {
  ::KillTimer(window_, kPoll);
  session_.Stop();
  ShowState();
  // Only after Stop, since AskResumable returns at once while a job is running.
  AskResumable();
  ::SetFocus(start_);
}

void VerifyWindow::JobEnded() {
  // The message is posted, so it can arrive after StopCheck has dealt with the job; when Finish
  // returns false, nothing shown is touched.
  if (!session_.Finish()) return;
  ::KillTimer(window_, kPoll);
  results_.Show(session_.Order());
  ShowState();
  AskResumable();
  ::SetFocus(session_.Order().Size() > 0 ? results_.Window() : start_);
}

void VerifyWindow::Poll() {
  const std::string status = session_.StatusText();
  // ShowState records what it writes in the same string, so a tick right after it leaves the field
  // alone unless the status has moved on.
  if (status == shownStatus_) return;
  shownStatus_ = status;
  SetText(status_, status);
}

void VerifyWindow::CheckSelectedAgain() {
  // These are places in the order now shown, not fixed row numbers, so they must be used before a
  // sort or filter changes that order.
  const std::vector<std::size_t> places = results_.Selected();
  if (!session_.CanCheckAgain(places.size())) return;
  const HWND window = window_;
  // The table keeps its rows while their files are read again.
  const bool started = session_.CheckAgain(places, [window] { ::PostMessageW(window, kJobEnded, 0, 0); });
  if (started) ::SetTimer(window_, kPoll, 100, nullptr);
  ShowState();
  if (started) ::SetFocus(stop_);
}

void VerifyWindow::CopySelected() {
  const std::vector<std::size_t> places = results_.Selected();
  // With nothing selected the clipboard keeps what it had.
  if (places.empty()) return;
  PutOnClipboard(window_, WithCarriageReturns(RowsAsTabSeparated(session_.Order(), places)));
}

void VerifyWindow::ChooseList() {
  // The filter is pairs of a label and its patterns, each ended by a zero. The literal's own
  // terminator supplies the second zero that ends the whole list.
  const std::wstring file = AskFile(window_, L"Escolher lista",
                                    L"Listas de verifica\u00e7\u00e3o\0*.pelorin;*.txt;*.sfv;*.md5;*.sha1;*.sha256;"
                                    L"*.sha512;*.b3;*SUMS\0Todos os arquivos\0*.*\0",
                                    nullptr, Wide(TextOf(list_)), false);
  if (!file.empty()) ::SetWindowTextW(list_, file.c_str());
}

void VerifyWindow::ChooseFolder() {
  const std::wstring folder = AskFolder(window_, L"Escolher pasta");
  if (!folder.empty()) ::SetWindowTextW(folder_, folder.c_str());
}

void VerifyWindow::ChooseOriginal() {
  const std::wstring folder = AskFolder(window_, L"Escolher a pasta original");
  if (!folder.empty()) ::SetWindowTextW(original_, folder.c_str());
}

void VerifyWindow::DrivesChanged() {
  refresh_.Start(drives_);
  ::SetTimer(window_, kDrivePoll, 20, nullptr);
}

void VerifyWindow::TakeRefreshedDrives() {
  const std::optional<DriveRefresh::Drives> refreshed = refresh_.Poll();
  if (!refresh_.Pending()) ::KillTimer(window_, kDrivePoll);
  if (!refreshed) return;
  // Each picker on the drive its folder names: nothing is picked for the
  // user.
  drives_ = refreshed->table;
  // The new table is already in `drives_`, so a picker is filled from and matched against the same
  // one.
  folderDrive_.Fill(*drives_, DriveNamedBy(drives_->Drives(), TextOf(folder_)));
  originalDrive_.Fill(*drives_, DriveNamedBy(drives_->Drives(), TextOf(original_)));
}

void VerifyWindow::DrivePicked(const TDriveComboBox& picker, HWND folder) {
  const pelorin::Drive* drive = drives_->Find(picker.Drive());
  // A picked drive that is not in the current table leaves the folder field as it was.
  if (drive != nullptr) SetText(folder, DriveFolder(*drive));
}

// The reverse of DrivePicked: here the folder's text decides the drive.
void VerifyWindow::ShowDriveOf(TDriveComboBox& picker, HWND folder) {
  picker.Select(DriveNamedBy(drives_->Drives(), TextOf(folder)));
}

void VerifyWindow::ChooseOutput() {
  // A name typed without an extension gets the default one.
  const std::wstring file =
      AskFile(window_, L"Gravar o manifesto em", L"Manifestos\0*.pelorin\0Todos os arquivos\0*.*\0", L"pelorin",
              Wide(TextOf(output_)), true);
  if (!file.empty()) ::SetWindowTextW(output_, file.c_str());
}

void VerifyWindow::ChooseExport() {
  const std::wstring file =
      AskFile(window_, L"Exportar como CSV", L"CSV\0*.csv\0Todos os arquivos\0*.*\0", L"csv", {}, true);
  if (file.empty()) return;
  // Made aside and put in place whole, as every file the program writes,
  // on a thread of its own: the destination may be a drive that hangs.
  const HWND window = window_;
  session_.StartExport(NarrowName(file), [window] { ::PostMessageW(window, kExportEnded, 0, 0); });
  // The export runs on while this returns; ShowState lets the button follow CanExport.
  ShowState();
}

void VerifyWindow::FilterChanged() {
  session_.SetFilter({Checked(onlyProblems_), TextOf(filter_)});
  // The filter changes how many rows there are, and the list must be told, since it holds none
  // itself.
  results_.Show(session_.Order());
}

void VerifyWindow::EveryFileChanged() {
  // Matches shown are matches kept: the check keeps them only when asked,
  // and is run again for them once it has ended without.
  if (Checked(everyFile_) && Checked(onlyProblems_)) {
    // Setting a check by message sends no click notification, so FilterChanged has to be called by
    // hand.
    Check(onlyProblems_, false);
    FilterChanged();
  }
  // Example: a check ended with the box clear and the box is then ticked, so the check runs again.
  // Clearing the box, or ticking it after a run that kept every file, starts nothing.
  if (Checked(everyFile_) && !keptEveryFile_ && session_.Job() == VerifySession::Task::kCheck &&
      session_.Current() == VerifySession::State::kDone)
    StartCheck();
}

// Works everything out again from the session and the fields, so it can be called after any
// change, in any state. It must follow the change it is to show.
void VerifyWindow::ShowState() {
  const bool running = session_.Current() == VerifySession::State::kRunning;
  const bool checking = Checking();
  if (Comparing()) {
    ::EnableWindow(start_, session_.CanCompare(TextOf(original_), TextOf(folder_)));
  } else {
    ::EnableWindow(start_,
                   checking ? session_.CanStart(TextOf(list_)) : session_.CanMake(TextOf(folder_), TextOf(output_)));
  }
  ::EnableWindow(checkTask_, !running);
  ::EnableWindow(manifestTask_, !running);
  ::EnableWindow(compareTask_, !running);
  for (HWND edit : {list_, folder_, output_, exclusions_, original_}) ReadOnly(edit, running);
  // Buttons and combo boxes have no read-only state as the fields above do, so they are disabled.
  for (HWND button : {chooseList_, chooseFolder_, chooseOutput_, hash_, chooseOriginal_, folderDrive_.Window(),
                      originalDrive_.Window()})
    ::EnableWindow(button, !running);
  ::EnableWindow(export_, session_.CanExport());
  // The focus leaves a control as it is turned off: Enter keeps a button.
  const HWND focused = ::GetFocus();
  ::EnableWindow(stop_, session_.CanStop());
  // The focus was read before Stop was disabled, so the test still sees where the user was.
  if (focused == stop_ && !session_.CanStop()) ::SetFocus(start_);
  const bool resumable = session_.CanResume(JobShown());
  ::EnableWindow(resume_, resumable);
  if (focused == resume_ && !resumable) ::SetFocus(start_);
  ::EnableWindow(checkAgain_, session_.CanCheckAgain(results_.SelectedCount()));
  std::string status = session_.StatusText();
  // The export's text is left out while a job runs, so that the string kept is the bare status
  // Poll compares with.
  if (const std::string exported = session_.ExportText(); !exported.empty() && !running) status += " " + exported;
  shownStatus_ = status;
  SetText(status_, status);
  SetText(summary_, session_.SummaryLine());
}

}  // namespace pelorin
