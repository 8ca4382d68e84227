#include "upelorin.h"

#include <commctrl.h>
#include <dbt.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "win32_controls.h"

namespace pelorin {

namespace {

constexpr wchar_t kClassName[] = L"Tfprincipal";
constexpr int kClientWidth = 325;
constexpr int kClientHeight = 182;
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT_PTR kRefreshPoll = 2;
// Enter presses the default button, Esc the cancel button.
constexpr int kStartId = IDOK;
constexpr int kCloseId = IDCANCEL;
constexpr int kStopId = 101;
constexpr int kCopyId = 102;
constexpr int kDriveId = 103;
// The picker's place at 96 dpi; its height is the drop-down's.
constexpr RECT kPickerBounds{112, 12, 112 + 117, 12 + 200};

RECT Scaled(const RECT& bounds, UINT dpi) {
  const auto scale = [dpi](LONG value) { return ::MulDiv(value, static_cast<int>(dpi), 96); };
  return {scale(bounds.left), scale(bounds.top), scale(bounds.right), scale(bounds.bottom)};
}

}  // namespace

// The steps depend on each other: the synchronizer needs the window, Layout moves the controls
// that BuildControls made, centring measures the frame that Layout sized, and FormCreate fills a
// finished picker. `this` travels as the creation parameter, so Procedure can reach the object
// before CreateWindowExW returns.
Tfprincipal::Tfprincipal(HINSTANCE instance, DriveTable drives)
    : instance_(instance), commands_(*this, synchronizer_, std::make_shared<const DriveTable>(std::move(drives))) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &Tfprincipal::Procedure;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  type.lpszClassName = kClassName;
  type.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  ::RegisterClassExW(&type);
  // Fixed size: no sizing border, no maximise box.
  fprincipal_ =
      ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Pelorin",
                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  synchronizer_.Attach(fprincipal_);
  BuildControls();
  Layout(DpiOf(fprincipal_));
  // Centred on the desktop's work area.
  RECT frame{};
  ::GetWindowRect(fprincipal_, &frame);
  // The work area need not start at 0, so its origin is added: from 60 to 1920 with a frame 340
  // wide, the left edge is 60 + (1860 - 340) / 2 = 820.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::SetWindowPos(fprincipal_, nullptr, work.left + ((work.right - work.left) - (frame.right - frame.left)) / 2,
                 work.top + ((work.bottom - work.top) - (frame.bottom - frame.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  FormCreate();
}

// After a normal close fprincipal_ is already null and only the fonts remain. Otherwise the window
// is destroyed here, before the fonts its controls still use.
Tfprincipal::~Tfprincipal() {
  synchronizer_.Refuse();
  if (fprincipal_ != nullptr) ::DestroyWindow(fprincipal_);
  if (font_ != nullptr) ::DeleteObject(font_);
  if (smallFont_ != nullptr) ::DeleteObject(smallFont_);
}

// Created in tab order: the picker, Start, Stop, Close, Copy. A label's
// mnemonic moves the focus to the control created after it.
void Tfprincipal::BuildControls() {
  const HWND w = fprincipal_;
  Label4 = Child(w, instance_, L"STATIC", L"&Drive:", SS_RIGHT);
  CBdrive.Create(w, instance_, kDriveId, Scaled(kPickerBounds, DpiOf(w)));
  biniciar = Child(w, instance_, L"BUTTON", L"&Iniciar", WS_TABSTOP | BS_DEFPUSHBUTTON, kStartId);
  bparar = Child(w, instance_, L"BUTTON", L"&Parar", WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, kStopId);
  bfechar = Child(w, instance_, L"BUTTON", L"&Fechar", WS_TABSTOP | BS_PUSHBUTTON, kCloseId);
  bcopiar = Child(w, instance_, L"BUTTON", L"&Copiar", WS_TABSTOP | BS_PUSHBUTTON, kCopyId);
  Label1 = Child(w, instance_, L"STATIC", L"CRC:", SS_RIGHT | SS_NOPREFIX);
  Lcrc = Child(w, instance_, L"STATIC", L"", SS_CENTER | SS_NOPREFIX);
  Label2 = Child(w, instance_, L"STATIC", L"Bytes processados:", SS_RIGHT | SS_NOPREFIX);
  Lbytesproc = Child(w, instance_, L"STATIC", L"0", SS_RIGHT | SS_NOPREFIX);
  Label3 = Child(w, instance_, L"STATIC", L"Velocidade (bytes/s):", SS_RIGHT | SS_NOPREFIX);
  Lvel = Child(w, instance_, L"STATIC", L"0", SS_RIGHT | SS_NOPREFIX);
  barra.Create(w, instance_);
  Bevel1 = Child(w, instance_, L"STATIC", L"", SS_ETCHEDHORZ);
  Label5 = Child(w, instance_, L"STATIC", L"Pelorin " PELORIN_VERSION " ", SS_RIGHT | SS_NOPREFIX);
}

void Tfprincipal::Layout(UINT dpi) {
  const auto scale = [dpi](int value) { return ::MulDiv(value, static_cast<int>(dpi), 96); };
  if (font_ != nullptr) ::DeleteObject(font_);
  if (smallFont_ != nullptr) ::DeleteObject(smallFont_);
  const auto makeFont = [&](int height) {
    return ::CreateFontW(scale(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  };
  font_ = makeFont(-11);
  smallFont_ = makeFont(-8);

  // Client area, then the frame around it for that density.
  RECT frame{0, 0, scale(kClientWidth), scale(kClientHeight)};
  ::AdjustWindowRectEx(&frame, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_CONTROLPARENT);
  ::SetWindowPos(fprincipal_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  const auto place = [&](HWND control, int left, int top, int width, int height, HFONT font) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::MoveWindow(control, scale(left), scale(top), scale(width), scale(height), TRUE);
  };
  // A caption label sizes itself to its text, keeping its right edge.
  const auto caption = [&](HWND control, int right, int top) {
    std::array<wchar_t, 64> text{};
    const int length = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    RECT measured{};
    ::DrawTextW(dc, text.data(), length, &measured, DT_CALCRECT | DT_SINGLELINE);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    const int width = measured.right - measured.left;
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::MoveWindow(control, scale(right) - width, scale(top), width, scale(13), TRUE);
  };
  caption(Label4, 80 + 28, 16);
  place(CBdrive.Window(), kPickerBounds.left, kPickerBounds.top, kPickerBounds.right - kPickerBounds.left,
        kPickerBounds.bottom - kPickerBounds.top, font_);
  place(biniciar, 240, 12, 75, 25, font_);
  caption(Label1, 84 + 25, 48);
  place(Lcrc, 116, 48, 65, 13, font_);
  place(bcopiar, 188, 44, 41, 21, smallFont_);
  place(bparar, 240, 40, 75, 25, font_);
  caption(Label2, 17 + 92, 76);
  place(Lbytesproc, 116, 76, 109, 13, font_);
  place(bfechar, 240, 68, 75, 25, font_);
  caption(Label3, 9 + 100, 104);
  place(Lvel, 116, 104, 109, 13, font_);
  place(barra.Window(), 8, 132, 309, 17, font_);
  // Docked to the bottom edge: the footer, and above it the bevel's line.
  place(Bevel1, 0, kClientHeight - 16 - 5, kClientWidth, 2, font_);
  place(Label5, 0, kClientHeight - 16, kClientWidth, 16, font_);
  ::InvalidateRect(fprincipal_, nullptr, TRUE);
}

void Tfprincipal::FormCreate() {
  // Every file a scan opens is opened read-only, leaving others free to
  // read and write it, and the gauge paints through an off-screen image:
  // what remains is to list the drives.
  const DriveTable& drives = *commands_.Drives();
  CBdrive.Fill(drives, drives.LetterOf("."));
  ::SetFocus(CBdrive.Window());
  // The table was read before this window could hear of a drive's arrival:
  // one more read in the background, now that it can, shows a drive that
  // came in between without waiting for the next change.
  DrivesChanged();
}

// Called from WM_CLOSE before the window is destroyed, so commands_ can still reach the controls
// through the view.
void Tfprincipal::FormClose() {
  commands_.FormClose();
  // The window is going: no completion step may run on it any more.
  synchronizer_.Refuse();
}

void Tfprincipal::ShowCrc(const std::string& text) { SetText(Lcrc, text); }

void Tfprincipal::ShowBytes(const std::string& text) { SetText(Lbytesproc, text); }

void Tfprincipal::ShowSpeed(const std::string& text) { SetText(Lvel, text); }

// In both directions the button that is to get the focus is enabled first, and the other is
// disabled only after the focus has moved. Disabling a focused button would leave the focus on a
// window that takes no keys.
void Tfprincipal::ShowScanning(bool scanning) {
  if (scanning) {
    ::EnableWindow(bparar, TRUE);
    ::SetFocus(bparar);  // Enter now stops, and Start can take the focus back
    ::EnableWindow(biniciar, FALSE);
    return;
  }
  // Start takes the focus back from Stop, so Enter scans again; a control
  // the user moved to keeps it.
  const HWND focused = ::GetFocus();
  ::EnableWindow(biniciar, TRUE);
  if (focused == nullptr || focused == bparar) ::SetFocus(biniciar);
  ::EnableWindow(bparar, FALSE);
}

// Starting twice is harmless: SetTimer with an id already in use on the window replaces that timer
// instead of adding one.
void Tfprincipal::SetTickRunning(bool running) {
  if (running) {
    ::SetTimer(fprincipal_, kTimer1, 25, nullptr);
  } else {
    ::KillTimer(fprincipal_, kTimer1);
  }
}

// Blocks its caller until the box is dismissed, but the box runs its own message loop, so timer
// ticks and synchronizer steps are still handled meanwhile.
void Tfprincipal::ShowMessage(const std::string& text) {
  ::MessageBoxW(fprincipal_, Wide(text).c_str(), L"Pelorin", MB_OK);
}

void Tfprincipal::PutOnClipboard(const std::string& text) { pelorin::PutOnClipboard(fprincipal_, text); }

// The message is sent, not posted, so WM_CLOSE is handled before this returns: by then the window
// is destroyed and fprincipal_ is null.
void Tfprincipal::CloseWindow() { ::SendMessageW(fprincipal_, WM_CLOSE, 0, 0); }

// Start and Close have the ids the dialog manager sends for Enter and Esc, so those keys arrive
// here just like clicks. Other ids are ignored.
void Tfprincipal::Command(int id) {
  switch (id) {
    case kStartId:
      commands_.biniciarClick();
      break;
    case kStopId:
      commands_.bpararClick();
      break;
    case kCloseId:
      commands_.bfecharClick();
      break;
    case kCopyId:
      commands_.bcopiarClick();
      break;
    default:
      break;
  }
}

// One change can bring several notifications; each calls Start again, while the repeated SetTimer
// just restarts the single poll timer.
void Tfprincipal::DrivesChanged() {
  refresh_.Start(commands_.Drives());
  ::SetTimer(fprincipal_, kRefreshPoll, 20, nullptr);
}

// Runs on each poll tick. The timer stops once nothing is pending, whether or not this tick
// brought a result, and without a result the list is left as it is.
void Tfprincipal::TakeRefreshedDrives() {
  const std::optional<DriveRefresh::Drives> refreshed = refresh_.Poll();
  if (!refresh_.Pending()) ::KillTimer(fprincipal_, kRefreshPoll);
  if (!refreshed) return;
  // The selection stays on its drive while it is there; a running scan
  // keeps the table it was started on.
  const char selected = CBdrive.Drive();
  commands_.SetDrives(refreshed->table);
  // `selected` had to be read before this call, because Fill empties the list and the selection
  // with it.
  CBdrive.Fill(*refreshed->table, DriveToSelect(*refreshed->table, selected, refreshed->current));
}

LRESULT CALLBACK Tfprincipal::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = OwnerOf<Tfprincipal>(window, message, lParam);
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  self->fprincipal_ = window;  // from its first message on
  return self->Handle(message, wParam, lParam);
}

LRESULT Tfprincipal::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) Command(LOWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kTimer1) commands_.Timer1Timer();
      if (wParam == kRefreshPoll) TakeRefreshedDrives();
      return 0;
    case Win32Synchronizer::kRunStep:
      Win32Synchronizer::RunStep(lParam);
      return 0;
    case WM_CTLCOLORSTATIC:
      return LabelColours(wParam);
    case 0x02E0: {  // WM_DPICHANGED: moved to a monitor of another density
      Layout(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(fprincipal_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NEXTDLGCTL:
      MoveFocus(fprincipal_, wParam, lParam);
      return 0;
    case WM_DEVICECHANGE:
      if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) DrivesChanged();
      return TRUE;
    case WM_CLOSE:
      FormClose();
      ::DestroyWindow(fprincipal_);
      return 0;
    case WM_DESTROY:
      synchronizer_.Refuse();
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(fprincipal_, GWLP_USERDATA, 0);
      fprincipal_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(fprincipal_, message, wParam, lParam);
}

}  // namespace pelorin
