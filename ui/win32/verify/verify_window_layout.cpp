// The Win32 verify window made: its class, its controls in tab order, its
// font at the window's dpi, and their places. Its commands and the state
// it shows are in verify_window.cpp.
#include "verify_window.h"

#include <commctrl.h>

#include <algorithm>

#include "verify_controls.h"
#include "wide_path.h"
#include "win32_controls.h"

namespace pelorin {

using namespace verify_controls;

namespace {

// Registration and creation must use the same name.
constexpr wchar_t kClassName[] = L"PelorinVerify";
// The client area at 96 dpi, as first shown (at its smallest, in
// verify_window.cpp).
constexpr int kClientWidth = 900;
constexpr int kClientHeight = 560;

}  // namespace

// The order matters: the controls must exist before they get a font, and MakeFonts sets the dpi
// that the frame's size and Layout use.
VerifyWindow::VerifyWindow(HINSTANCE instance, const std::string& list, const std::string& target)
    : instance_(instance) {
  // Registered for each window made. A later registration in the same process fails because the
  // class exists, and the result is ignored: the first one serves.
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &VerifyWindow::Procedure;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  type.lpszClassName = kClassName;
  type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  ::RegisterClassExW(&type);
  // Made at the unscaled size, since its monitor, and so its dpi, is known only once it exists.
  // `this` reaches the window procedure with the creation messages, which arrive before any
  // control is made.
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Pelorin \u2014 Verificar",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth,
                              kClientHeight, nullptr, nullptr, instance, this);
  BuildControls(list, target);
  MakeFonts(DpiOf(window_));
  // At 144 dpi this asks for a client area of 1350 by 840 pixels; the frame's borders and title
  // are then added around it.
  RECT frame{0, 0, ::MulDiv(kClientWidth, static_cast<int>(dpi_), 96),
             ::MulDiv(kClientHeight, static_cast<int>(dpi_), 96)};
  ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  // Hides what the first task does not use; BuildControls has already ticked the check.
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
  // Destroyed in the destructor's body, while the members that its last messages may reach still
  // exist, and before the font its controls draw with.
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

// Created in tab order. A label's mnemonic moves the focus to the control
// created after it, and names it for a screen reader.
void VerifyWindow::BuildControls(const std::string& list, const std::string& target) {
  const HWND w = window_;
  const HINSTANCE i = instance_;
  // The three radio buttons form one group, from this WS_GROUP to the one on the list's label, and
  // ticking one by hand clears the others. Only the first is a tab stop; the arrow keys move among
  // them.
  checkTask_ =
      Child(w, i, L"BUTTON", L"V&erificar uma c\u00f3pia", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, kCheckTaskId);
  manifestTask_ = Child(w, i, L"BUTTON", L"Criar &manifesto", BS_AUTORADIOBUTTON, kManifestTaskId);
  compareTask_ = Child(w, i, L"BUTTON", L"Comparar duas pa&stas", BS_AUTORADIOBUTTON, kCompareTaskId);
  // Without this neither Checking nor Comparing would hold, and the window would open on the
  // manifest task.
  Check(checkTask_, true);
  listLabel_ = Child(w, i, L"STATIC", L"L&ista:", WS_GROUP);
  // Besides drawing the border, WS_EX_CLIENTEDGE is what Layout looks at to line a field up with
  // its label.
  list_ = Child(w, i, L"EDIT", Wide(list).c_str(), WS_TABSTOP | ES_AUTOHSCROLL, kListId, WS_EX_CLIENTEDGE);
  chooseList_ = Child(w, i, L"BUTTON", L"Escolher &lista\u2026", WS_TABSTOP, kChooseListId);
  // Each folder's drive picker is the main window's, made at a size (see
  // TDriveComboBox::Create) and named by the label before it.
  const RECT picker{0, 0, 150, 200};
  originalLabel_ = Child(w, i, L"STATIC", L"Pasta orig&inal:", 0);
  original_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kOriginalId, WS_EX_CLIENTEDGE);
  // A label without a mnemonic: SS_NOPREFIX makes an ampersand plain text.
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
  // A drop-down list takes no typed text, so the choice is one of the names below; ManifestShown
  // reads it by index.
  hash_ = Child(w, i, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kHashId);
  // The names --hash takes, none first.
  for (const wchar_t* name : {L"nenhum", L"sha256", L"blake3"})
    ::SendMessageW(hash_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  ::SendMessageW(hash_, CB_SETCURSEL, 0, 0);
  exclusionsLabel_ = Child(w, i, L"STATIC", L"Excl&us\u00f5es (um padr\u00e3o por linha, como --exclude):", 0);
  // ES_WANTRETURN lets Enter begin a new line here instead of pressing the default button.
  exclusions_ = Child(w, i, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
                      kExclusionsId, WS_EX_CLIENTEDGE);
  // WS_GROUP ends the fields' group here. With IDOK as its id and the default style, Enter starts
  // the job.
  start_ = Child(w, i, L"BUTTON", L"&Verificar", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, kStartId);
  // Resume and Stop begin disabled; ShowState turns them on when the session allows it.
  resume_ = Child(w, i, L"BUTTON", L"Retomar", WS_TABSTOP | WS_DISABLED, kResumeId);
  stop_ = Child(w, i, L"BUTTON", L"Pa&rar", WS_TABSTOP | WS_DISABLED, kStopId);
  // Read-only fields rather than labels: reached by Tab, selected whole
  // as they are, and copied.
  statusLabel_ = Child(w, i, L"STATIC", L"A&ndamento:", 0);
  // No client edge, so Layout sets its text level with the label's.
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
  // Created last and so last in the tab order, just after the label that names it.
  results_.Create(w, i, kResultsId);
  ::SendMessageW(filter_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Filtrar por caminho"));
  ::SendMessageW(output_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"arquivo do manifesto"));
}

void VerifyWindow::MakeFonts(UINT dpi) {
  // Layout scales by this value, so after a change of dpi MakeFonts must run first.
  dpi_ = dpi;
  if (font_ != nullptr) ::DeleteObject(font_);
  // A negative height asks for the size of the characters, not of the line. Nine points are 12
  // pixels at 96 dpi and 18 at 144.
  font_ = ::CreateFontW(-::MulDiv(9, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, L"MS Shell Dlg 2");
  // Goes through the window's direct children, so a control created later would not have this
  // font. FALSE leaves the redrawing to Layout, which repaints the window.
  for (HWND control = ::GetWindow(window_, GW_CHILD); control != nullptr; control = ::GetWindow(control, GW_HWNDNEXT))
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  results_.Scale(dpi);
}

// When this and Comparing are both false, the task is a manifest; callers rely on that instead of
// a third test.
bool VerifyWindow::Checking() const { return Checked(checkTask_); }

bool VerifyWindow::Comparing() const { return Checked(compareTask_); }

// Rows from the top, each as high as a button; the table takes what is left.
void VerifyWindow::Layout() {
  // Sizes below are written for 96 dpi: a margin of 8 becomes 12 at 144.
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
  // Moves are gathered and made together at the end, so the window does not show controls halfway.
  // The 40 is only a first allowance, which grows if more are placed.
  HDWP moves = ::BeginDeferWindowPos(40);
  const auto place = [&moves](HWND control, int left, int y, int width, int height) {
    // The call may return a different handle, so the next one must use the one returned. In a
    // narrow window the widths worked out below can fall under zero; they are held at zero.
    moves = ::DeferWindowPos(moves, control, nullptr, left, y, std::max(width, 0), std::max(height, 0),
                             SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // A label, its field and the field's button, on one line.
  const auto row = [&](HWND label, HWND field, HWND button) {
    // Moved down 4 so that the label's text is level with the text inside a bordered field.
    place(label, margin, top + scale(4), labelWidth, edit);
    const int fieldRight = button != nullptr ? right - buttonWidth - gap : right;
    // A field with no border shows its text where a label would.
    const bool bordered = (::GetWindowLongPtrW(field, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
    place(field, margin + labelWidth, top + (bordered ? 0 : scale(4)), fieldRight - margin - labelWidth, edit);
    // The button is 24 high and the field 22, so it starts one higher to be centred on it.
    if (button != nullptr) place(button, right - buttonWidth, top - scale(1), buttonWidth, line);
    top += line + gap;
  };
  // A folder's row: its drive picker, named by its label, before its button.
  const auto folderRow = [&](HWND label, HWND field, HWND driveLabel, HWND drive, HWND button) {
    const int pickerWidth = scale(150);
    const int driveLabelWidth = scale(100);
    const int pickerLeft = right - buttonWidth - gap - pickerWidth;
    place(label, margin, top + scale(4), labelWidth, edit);
    // The field takes what the fixed parts leave. In a client area 900 wide at 96 dpi, the right
    // edge is 892, the picker starts at 606, and the field gets 606 - 100 - 6 - 8 - 90 = 402.
    place(field, margin + labelWidth, top, pickerLeft - driveLabelWidth - gap - margin - labelWidth, edit);
    place(driveLabel, pickerLeft - driveLabelWidth, top + scale(4), driveLabelWidth, edit);
    // A combo box's height includes its dropped list, so this is not the height of the row; the
    // hash choice below is sized the same way.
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
  // Only the rows of the chosen task move `top` down, so hidden ones leave no hole. Their controls
  // keep old places until they are shown and laid out again.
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
    // Placed for a compare too, though hidden then, so the filter and buttons stand in the same
    // places for both tasks.
    place(everyFile_, left, top, scale(130), line);
    left += scale(134);
    place(filterLabel_, left, top + scale(4), scale(44), edit);
    left += scale(44);
    // The three buttons are set from the right and the filter fills the middle. At 900 wide they
    // take 110 + 6 + 130 + 6 + 120 = 372, and the filter, starting at 310, gets 892 - 372 - 6 -
    // 310 = 204.
    const int buttons = scale(110) + gap + scale(130) + gap + scale(120);
    place(filter_, left, top, right - buttons - gap - left, edit);
    place(copy_, right - buttons, top - scale(1), scale(110), line);
    place(checkAgain_, right - buttons + scale(110) + gap, top - scale(1), scale(130), line);
    place(export_, right - scale(120), top - scale(1), scale(120), line);
    top += line + gap;
    place(resultsLabel_, margin, top, scale(200), edit - scale(4));
    top += edit - scale(4);
    // For a check in a client area 560 high at 96 dpi, the rows above end at 236, which leaves 560
    // - 8 - 236 = 316 for the table.
    place(results_.Window(), margin, top, right - margin, client.bottom - margin - top);
  }
  ::EndDeferWindowPos(moves);
  ::InvalidateRect(window_, nullptr, TRUE);
}

}  // namespace pelorin
