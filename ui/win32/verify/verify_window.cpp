#include "verify_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shlobj.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "drive_folder.h"
#include "escape_name.h"
#include "wide_path.h"
#include "win32_controls.h"

namespace pelorin {

namespace {

constexpr wchar_t kClassName[] = L"PelorinVerify";
constexpr UINT_PTR kPoll = 1;
constexpr UINT_PTR kDrivePoll = 2;
// Told by the job's thread that it ended.
constexpr UINT kJobEnded = WM_APP + 2;
constexpr UINT kExportEnded = WM_APP + 3;
// Told by the probe's thread whether the job named can be resumed.
constexpr UINT kResumableKnown = WM_APP + 4;
// Whether it can is asked once the fields rest a moment.
constexpr UINT_PTR kAskResume = 2;
// Enter presses the default button, Esc closes the window.
constexpr int kStartId = IDOK;
constexpr int kCloseId = IDCANCEL;
enum : int {
  kCheckTaskId = 101,
  kManifestTaskId,
  kListId,
  kChooseListId,
  kFolderId,
  kChooseFolderId,
  kOutputId,
  kChooseOutputId,
  kHashId,
  kExclusionsId,
  kStopId,
  kStatusId,
  kSummaryId,
  kOnlyProblemsId,
  kEveryFileId,
  kFilterId,
  kCopyId,
  kExportId,
  kResultsId,
  kCompareTaskId,
  kOriginalId,
  kOriginalDriveId,
  kChooseOriginalId,
  kFolderDriveId,
  kResumeId,
  kCheckAgainId,
};
// The client area at 96 dpi, as first shown and at its smallest.
constexpr int kClientWidth = 900;
constexpr int kClientHeight = 560;
constexpr int kSmallestWidth = 560;
constexpr int kSmallestHeight = 380;

bool Checked(HWND button) { return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void Check(HWND button, bool checked) { ::SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0); }
void ReadOnly(HWND edit, bool readOnly) { ::SendMessageW(edit, EM_SETREADONLY, readOnly ? TRUE : FALSE, 0); }

// Lines as the system's controls and clipboard take them.
std::string WithCarriageReturns(const std::string& text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// A file name asked for in the system's dialog; empty where none was chosen.
std::wstring AskFile(HWND owner, const wchar_t* title, const wchar_t* filter, const wchar_t* extension,
                     const std::wstring& start, bool saving) {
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
  dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                 (saving ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  const BOOL chosen = saving ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
  return chosen ? std::wstring(name.data()) : std::wstring();
}

// A folder asked for in the system's dialog; empty where none was chosen.
std::wstring AskFolder(HWND owner, const wchar_t* title) {
  BROWSEINFOW browse{};
  browse.hwndOwner = owner;
  browse.lpszTitle = title;
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return {};
  std::array<wchar_t, MAX_PATH> path{};
  const bool named = ::SHGetPathFromIDListW(chosen, path.data()) != FALSE;
  ::CoTaskMemFree(chosen);
  return named ? std::wstring(path.data()) : std::wstring();
}

}  // namespace

VerifyWindow::VerifyWindow(HINSTANCE instance, const std::string& list, const std::string& target)
    : instance_(instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &VerifyWindow::Procedure;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  type.lpszClassName = kClassName;
  type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  ::RegisterClassExW(&type);
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Pelorin \u2014 Verificar",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth,
                              kClientHeight, nullptr, nullptr, instance, this);
  BuildControls(list, target);
  MakeFonts(DpiOf(window_));
  RECT frame{0, 0, ::MulDiv(kClientWidth, static_cast<int>(dpi_), 96),
             ::MulDiv(kClientHeight, static_cast<int>(dpi_), 96)};
  ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  TaskChanged();
  // Taken as the window is first activated.
  lastFocus_ = list_;
  ::SetFocus(list_);
  // The drives are listed in the background, even the first time: the
  // window never waits on a drive.
  DrivesChanged();
}

VerifyWindow::~VerifyWindow() {
  // The job's thread is told nothing more before this window goes.
  session_.Stop();
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

// Created in tab order. A label's mnemonic moves the focus to the control
// created after it, and names it for a screen reader.
void VerifyWindow::BuildControls(const std::string& list, const std::string& target) {
  const HWND w = window_;
  const HINSTANCE i = instance_;
  checkTask_ =
      Child(w, i, L"BUTTON", L"V&erificar uma c\u00f3pia", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, kCheckTaskId);
  manifestTask_ = Child(w, i, L"BUTTON", L"Criar &manifesto", BS_AUTORADIOBUTTON, kManifestTaskId);
  compareTask_ = Child(w, i, L"BUTTON", L"Comparar duas pa&stas", BS_AUTORADIOBUTTON, kCompareTaskId);
  Check(checkTask_, true);
  listLabel_ = Child(w, i, L"STATIC", L"L&ista:", WS_GROUP);
  list_ = Child(w, i, L"EDIT", Wide(list).c_str(), WS_TABSTOP | ES_AUTOHSCROLL, kListId, WS_EX_CLIENTEDGE);
  chooseList_ = Child(w, i, L"BUTTON", L"Escolher &lista\u2026", WS_TABSTOP, kChooseListId);
  // Each folder's drive picker is the main window's, made at a size (see
  // TDriveComboBox::Create) and named by the label before it.
  const RECT picker{0, 0, 150, 200};
  originalLabel_ = Child(w, i, L"STATIC", L"Pasta orig&inal:", 0);
  original_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kOriginalId, WS_EX_CLIENTEDGE);
  originalDriveLabel_ = Child(w, i, L"STATIC", L"Drive do original:", SS_NOPREFIX);
  originalDrive_.Create(w, i, kOriginalDriveId, picker);
  chooseOriginal_ = Child(w, i, L"BUTTON", L"Escol&her original\u2026", WS_TABSTOP, kChooseOriginalId);
  folderLabel_ = Child(w, i, L"STATIC", L"P&asta:", 0);
  folder_ = Child(w, i, L"EDIT", Wide(target).c_str(), WS_TABSTOP | ES_AUTOHSCROLL, kFolderId, WS_EX_CLIENTEDGE);
  folderDriveLabel_ = Child(w, i, L"STATIC", L"Drive da pasta:", SS_NOPREFIX);
  folderDrive_.Create(w, i, kFolderDriveId, picker);
  chooseFolder_ = Child(w, i, L"BUTTON", L"Escolher pas&ta\u2026", WS_TABSTOP, kChooseFolderId);
  outputLabel_ = Child(w, i, L"STATIC", L"&Gravar em:", 0);
  output_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kOutputId, WS_EX_CLIENTEDGE);
  chooseOutput_ = Child(w, i, L"BUTTON", L"Escolher on&de\u2026", WS_TABSTOP, kChooseOutputId);
  hashLabel_ = Child(w, i, L"STATIC", L"&Hash forte:", 0);
  hash_ = Child(w, i, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kHashId);
  // The names --hash takes, none first.
  for (const wchar_t* name : {L"nenhum", L"sha256", L"blake3"})
    ::SendMessageW(hash_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  ::SendMessageW(hash_, CB_SETCURSEL, 0, 0);
  exclusionsLabel_ = Child(w, i, L"STATIC", L"Excl&us\u00f5es (um padr\u00e3o por linha, como --exclude):", 0);
  exclusions_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
                      kExclusionsId, WS_EX_CLIENTEDGE);
  start_ = Child(w, i, L"BUTTON", L"&Verificar", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, kStartId);
  resume_ = Child(w, i, L"BUTTON", L"Retomar", WS_TABSTOP | WS_DISABLED, kResumeId);
  stop_ = Child(w, i, L"BUTTON", L"Pa&rar", WS_TABSTOP | WS_DISABLED, kStopId);
  // Read-only fields rather than labels: reached by Tab, selected whole
  // as they are, and copied.
  statusLabel_ = Child(w, i, L"STATIC", L"A&ndamento:", 0);
  status_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, kStatusId);
  summaryLabel_ = Child(w, i, L"STATIC", L"Res&umo:", 0);
  summary_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, kSummaryId);
  onlyProblems_ = Child(w, i, L"BUTTON", L"S\u00f3 &problemas", WS_TABSTOP | BS_AUTOCHECKBOX, kOnlyProblemsId);
  Check(onlyProblems_, true);
  everyFile_ = Child(w, i, L"BUTTON", L"T&odas as linhas", WS_TABSTOP | BS_AUTOCHECKBOX, kEveryFileId);
  filterLabel_ = Child(w, i, L"STATIC", L"&Filtro:", 0);
  filter_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kFilterId, WS_EX_CLIENTEDGE);
  copy_ = Child(w, i, L"BUTTON", L"&Copiar linhas", WS_TABSTOP, kCopyId);
  checkAgain_ = Child(w, i, L"BUTTON", L"Verificar de &novo", WS_TABSTOP | WS_DISABLED, kCheckAgainId);
  export_ = Child(w, i, L"BUTTON", L"E&xportar CSV\u2026", WS_TABSTOP, kExportId);
  resultsLabel_ = Child(w, i, L"STATIC", L"Resultados:", SS_NOPREFIX);
  results_.Create(w, i, kResultsId);
  ::SendMessageW(filter_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Filtrar por caminho"));
  ::SendMessageW(output_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"arquivo do manifesto"));
}

void VerifyWindow::MakeFonts(UINT dpi) {
  dpi_ = dpi;
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = ::CreateFontW(-::MulDiv(9, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"MS Shell Dlg 2");
  for (HWND control = ::GetWindow(window_, GW_CHILD); control != nullptr; control = ::GetWindow(control, GW_HWNDNEXT))
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  results_.Scale(dpi);
}

bool VerifyWindow::Checking() const { return Checked(checkTask_); }

bool VerifyWindow::Comparing() const { return Checked(compareTask_); }

// Rows from the top, each as high as a button; the table takes what is left.
void VerifyWindow::Layout() {
  const auto scale = [this](int value) { return ::MulDiv(value, static_cast<int>(dpi_), 96); };
  RECT client{};
  ::GetClientRect(window_, &client);
  const int margin = scale(8);
  const int gap = scale(6);
  const int line = scale(24);
  const int edit = scale(22);
  const int labelWidth = scale(90);
  const int buttonWidth = scale(130);
  const int right = client.right - margin;
  int top = margin;
  HDWP moves = ::BeginDeferWindowPos(40);
  const auto place = [&moves](HWND control, int left, int y, int width, int height) {
    moves = ::DeferWindowPos(moves, control, nullptr, left, y, std::max(width, 0), std::max(height, 0),
                             SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // A label, its field and the field's button, on one line.
  const auto row = [&](HWND label, HWND field, HWND button) {
    place(label, margin, top + scale(4), labelWidth, edit);
    const int fieldRight = button != nullptr ? right - buttonWidth - gap : right;
    // A field with no border shows its text where a label would.
    const bool bordered = (::GetWindowLongPtrW(field, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
    place(field, margin + labelWidth, top + (bordered ? 0 : scale(4)), fieldRight - margin - labelWidth, edit);
    if (button != nullptr) place(button, right - buttonWidth, top - scale(1), buttonWidth, line);
    top += line + gap;
  };
  // A folder's row: its drive picker, named by its label, before its button.
  const auto folderRow = [&](HWND label, HWND field, HWND driveLabel, HWND drive, HWND button) {
    const int pickerWidth = scale(150);
    const int driveLabelWidth = scale(100);
    const int pickerLeft = right - buttonWidth - gap - pickerWidth;
    place(label, margin, top + scale(4), labelWidth, edit);
    place(field, margin + labelWidth, top, pickerLeft - driveLabelWidth - gap - margin - labelWidth, edit);
    place(driveLabel, pickerLeft - driveLabelWidth, top + scale(4), driveLabelWidth, edit);
    place(drive, pickerLeft, top, pickerWidth, scale(200));
    place(button, right - buttonWidth, top - scale(1), buttonWidth, line);
    top += line + gap;
  };
  place(checkTask_, margin, top, scale(180), line);
  place(manifestTask_, margin + scale(190), top, scale(180), line);
  place(compareTask_, margin + scale(380), top, scale(180), line);
  top += line + gap;
  const bool checking = Checking();
  const bool comparing = Comparing();
  if (checking) row(listLabel_, list_, chooseList_);
  if (comparing) folderRow(originalLabel_, original_, originalDriveLabel_, originalDrive_.Window(), chooseOriginal_);
  folderRow(folderLabel_, folder_, folderDriveLabel_, folderDrive_.Window(), chooseFolder_);
  if (!checking && !comparing) {
    row(outputLabel_, output_, chooseOutput_);
    place(hashLabel_, margin, top + scale(4), labelWidth, edit);
    place(hash_, margin + labelWidth, top, scale(120), scale(120));
    top += line + gap;
    place(exclusionsLabel_, margin, top, right - margin, edit);
    top += edit;
    place(exclusions_, margin, top, right - margin, scale(66));
    top += scale(66) + gap;
  }
  place(start_, margin, top, scale(140), line);
  place(resume_, margin + scale(148), top, scale(100), line);
  place(stop_, margin + scale(256), top, scale(100), line);
  top += line + gap;
  row(statusLabel_, status_, nullptr);
  if (checking || comparing) {
    row(summaryLabel_, summary_, nullptr);
    int left = margin;
    place(onlyProblems_, left, top, scale(120), line);
    left += scale(124);
    place(everyFile_, left, top, scale(130), line);
    left += scale(134);
    place(filterLabel_, left, top + scale(4), scale(44), edit);
    left += scale(44);
    const int buttons = scale(110) + gap + scale(130) + gap + scale(120);
    place(filter_, left, top, right - buttons - gap - left, edit);
    place(copy_, right - buttons, top - scale(1), scale(110), line);
    place(checkAgain_, right - buttons + scale(110) + gap, top - scale(1), scale(130), line);
    place(export_, right - scale(120), top - scale(1), scale(120), line);
    top += line + gap;
    place(resultsLabel_, margin, top, scale(200), edit - scale(4));
    top += edit - scale(4);
    place(results_.Window(), margin, top, right - margin, client.bottom - margin - top);
  }
  ::EndDeferWindowPos(moves);
  ::InvalidateRect(window_, nullptr, TRUE);
}

void VerifyWindow::TaskChanged() {
  const bool checking = Checking();
  const bool comparing = Comparing();
  // A compare's rows are a check's; it forgets the files alike on both
  // sides as it goes, and has no matches to show.
  const bool rows = checking || comparing;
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
  if (!session_.CanStart(list)) return;
  keptEveryFile_ = Checked(everyFile_);
  const HWND window = window_;
  // Told on the job's thread; taken up on this one.
  const bool started = session_.Start(
      list, TextOf(folder_), [window] { ::PostMessageW(window, kJobEnded, 0, 0); }, keptEveryFile_);
  results_.Show(session_.Order());
  if (started) ::SetTimer(window_, kPoll, 100, nullptr);
  ShowState();
  if (started) ::SetFocus(stop_);
}

ManifestOrder VerifyWindow::ManifestShown() const {
  ManifestOrder order;
  order.folder = TextOf(folder_);
  order.output = TextOf(output_);
  const LRESULT hash = ::SendMessageW(hash_, CB_GETCURSEL, 0, 0);
  if (hash == 1) order.hash = HashAlgorithm::kSha256;
  if (hash == 2) order.hash = HashAlgorithm::kBlake3;
  // One pattern a line, as --exclude-from reads them.
  const std::string patterns = TextOf(exclusions_);
  std::size_t from = 0;
  while (from <= patterns.size()) {
    std::size_t end = patterns.find('\n', from);
    if (end == std::string::npos) end = patterns.size();
    std::string pattern = patterns.substr(from, end - from);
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
  session_.AskResumable(JobShown(), [window] { ::PostMessageW(window, kResumableKnown, 0, 0); });
  ShowState();
}

void VerifyWindow::ResumeJob() {
  const ResumeQuestion question = JobShown();
  if (!session_.CanResume(question)) return;
  if (!question.manifest) keptEveryFile_ = Checked(everyFile_);
  const HWND window = window_;
  Started(session_.Resume(
      question, [window] { ::PostMessageW(window, kJobEnded, 0, 0); }, !question.manifest && keptEveryFile_));
}

void VerifyWindow::Started(bool started) {
  results_.Show(session_.Order());
  if (started) ::SetTimer(window_, kPoll, 100, nullptr);
  ShowState();
  if (started) ::SetFocus(stop_);
}

void VerifyWindow::StartCompare() {
  const std::string original = TextOf(original_);
  const std::string copy = TextOf(folder_);
  if (!session_.CanCompare(original, copy)) return;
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
  AskResumable();
  ::SetFocus(start_);
}

void VerifyWindow::JobEnded() {
  if (!session_.Finish()) return;
  ::KillTimer(window_, kPoll);
  results_.Show(session_.Order());
  ShowState();
  AskResumable();
  ::SetFocus(session_.Order().Size() > 0 ? results_.Window() : start_);
}

void VerifyWindow::Poll() {
  const std::string status = session_.StatusText();
  if (status == shownStatus_) return;
  shownStatus_ = status;
  SetText(status_, status);
}

void VerifyWindow::CheckSelectedAgain() {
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
  if (places.empty()) return;
  PutOnClipboard(window_, WithCarriageReturns(RowsAsTabSeparated(session_.Order(), places)));
}

void VerifyWindow::ChooseList() {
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
  folderDrive_.Fill(*drives_, DriveNamedBy(drives_->Drives(), TextOf(folder_)));
  originalDrive_.Fill(*drives_, DriveNamedBy(drives_->Drives(), TextOf(original_)));
}

void VerifyWindow::DrivePicked(const TDriveComboBox& picker, HWND folder) {
  const pelorin::Drive* drive = drives_->Find(picker.Drive());
  if (drive != nullptr) SetText(folder, DriveFolder(*drive));
}

void VerifyWindow::ShowDriveOf(TDriveComboBox& picker, HWND folder) {
  picker.Select(DriveNamedBy(drives_->Drives(), TextOf(folder)));
}

void VerifyWindow::ChooseOutput() {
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
  ShowState();
}

void VerifyWindow::FilterChanged() {
  session_.SetFilter({Checked(onlyProblems_), TextOf(filter_)});
  results_.Show(session_.Order());
}

void VerifyWindow::EveryFileChanged() {
  // Matches shown are matches kept: the check keeps them only when asked,
  // and is run again for them once it has ended without.
  if (Checked(everyFile_) && Checked(onlyProblems_)) {
    Check(onlyProblems_, false);
    FilterChanged();
  }
  if (Checked(everyFile_) && !keptEveryFile_ && session_.Job() == VerifySession::Task::kCheck &&
      session_.Current() == VerifySession::State::kDone)
    StartCheck();
}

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
  for (HWND button : {chooseList_, chooseFolder_, chooseOutput_, hash_, chooseOriginal_, folderDrive_.Window(),
                      originalDrive_.Window()})
    ::EnableWindow(button, !running);
  ::EnableWindow(export_, session_.CanExport());
  // The focus leaves a control as it is turned off: Enter keeps a button.
  const HWND focused = ::GetFocus();
  ::EnableWindow(stop_, session_.CanStop());
  if (focused == stop_ && !session_.CanStop()) ::SetFocus(start_);
  const bool resumable = session_.CanResume(JobShown());
  ::EnableWindow(resume_, resumable);
  if (focused == resume_ && !resumable) ::SetFocus(start_);
  ::EnableWindow(checkAgain_, session_.CanCheckAgain(results_.SelectedCount()));
  std::string status = session_.StatusText();
  if (const std::string exported = session_.ExportText(); !exported.empty() && !running) status += " " + exported;
  shownStatus_ = status;
  SetText(status_, status);
  SetText(summary_, session_.SummaryLine());
}

void VerifyWindow::Command(int id, int code) {
  switch (id) {
    case kStartId:
      if (code == BN_CLICKED) StartCheck();
      break;
    case kStopId:
      if (code == BN_CLICKED) StopCheck();
      break;
    case kResumeId:
      if (code == BN_CLICKED) ResumeJob();
      break;
    case kCloseId:
      ::SendMessageW(window_, WM_CLOSE, 0, 0);
      break;
    case kCheckTaskId:
    case kManifestTaskId:
    case kCompareTaskId:
      if (code == BN_CLICKED) TaskChanged();
      break;
    case kChooseOriginalId:
      if (code == BN_CLICKED) ChooseOriginal();
      break;
    case kFolderDriveId:
      if (code == CBN_SELCHANGE) DrivePicked(folderDrive_, folder_);
      break;
    case kOriginalDriveId:
      if (code == CBN_SELCHANGE) DrivePicked(originalDrive_, original_);
      break;
    case kOriginalId:
      if (code == EN_CHANGE) {
        ShowDriveOf(originalDrive_, original_);
        ShowState();
      }
      break;
    case kChooseListId:
      if (code == BN_CLICKED) ChooseList();
      break;
    case kChooseFolderId:
      if (code == BN_CLICKED) ChooseFolder();
      break;
    case kChooseOutputId:
      if (code == BN_CLICKED) ChooseOutput();
      break;
    case kExportId:
      if (code == BN_CLICKED) ChooseExport();
      break;
    case kCopyId:
      if (code == BN_CLICKED) CopySelected();
      break;
    case kCheckAgainId:
      if (code == BN_CLICKED) CheckSelectedAgain();
      break;
    case kOnlyProblemsId:
      if (code == BN_CLICKED) FilterChanged();
      break;
    case kEveryFileId:
      if (code == BN_CLICKED) EveryFileChanged();
      break;
    case kFilterId:
      if (code == EN_CHANGE) FilterChanged();
      break;
    case kFolderId:
      if (code == EN_CHANGE) ShowDriveOf(folderDrive_, folder_);
      [[fallthrough]];
    case kListId:
    case kOutputId:
      if (code == EN_CHANGE) ShowState();
      if (code == EN_CHANGE) ::SetTimer(window_, kAskResume, 250, nullptr);
      break;
    case kExclusionsId:
      if (code == EN_CHANGE) ::SetTimer(window_, kAskResume, 250, nullptr);
      break;
    case kHashId:
      if (code == CBN_SELCHANGE) ::SetTimer(window_, kAskResume, 250, nullptr);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK VerifyWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = OwnerOf<VerifyWindow>(window, message, lParam);
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  self->window_ = window;  // from its first message on
  return self->Handle(message, wParam, lParam);
}

LRESULT VerifyWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Built controls only: the window's messages before they are come too.
      if (start_ != nullptr && results_.Window() != nullptr) Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      auto& header = *reinterpret_cast<NMHDR*>(lParam);
      if (header.hwndFrom != results_.Window()) break;
      ResultList::Asked asked = ResultList::Asked::kNothing;
      const LRESULT answer = results_.Notify(header, session_.Order(), asked);
      if (asked == ResultList::Asked::kCopy) CopySelected();
      if (asked == ResultList::Asked::kCheckAgain) CheckSelectedAgain();
      if (asked == ResultList::Asked::kSelection)
        ::EnableWindow(checkAgain_, session_.CanCheckAgain(results_.SelectedCount()));
      return answer;
    }
    case WM_TIMER:
      if (wParam == kPoll) Poll();
      if (wParam == kDrivePoll) TakeRefreshedDrives();
      if (wParam == kAskResume) AskResumable();
      return 0;
    case kResumableKnown:
      if (session_.ResumableKnown()) ShowState();
      return 0;
    case WM_DEVICECHANGE:
      if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) DrivesChanged();
      return TRUE;
    case kJobEnded:
      JobEnded();
      return 0;
    case kExportEnded:
      if (session_.FinishExport()) ShowState();
      return 0;
    case WM_SIZE:
      if (results_.Window() != nullptr) Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      RECT frame{0, 0, ::MulDiv(kSmallestWidth, static_cast<int>(dpi_), 96),
                 ::MulDiv(kSmallestHeight, static_cast<int>(dpi_), 96)};
      ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      return LabelColours(wParam);
    case 0x02E0: {  // WM_DPICHANGED: moved to a monitor of another density
      MakeFonts(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_NEXTDLGCTL:
      MoveFocus(window_, wParam, lParam);
      return 0;
    case WM_ACTIVATE:
      // The focus comes back where it was when the window was left.
      if (LOWORD(wParam) == WA_INACTIVE) {
        lastFocus_ = ::GetFocus();
      } else if (lastFocus_ != nullptr && ::IsWindow(lastFocus_) && ::IsWindowVisible(lastFocus_)) {
        ::SetFocus(lastFocus_);
        return 0;
      }
      break;
    case WM_CLOSE:
      session_.Stop();
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace pelorin
