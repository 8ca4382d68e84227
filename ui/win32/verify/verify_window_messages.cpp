// The Win32 verify window's messages: a control's command taken to the
// window's own, and the window's timers, the threads' word, the drives come
// and gone, its size, dpi and colours. The commands are in verify_window.cpp.
#include "verify_window.h"

#include <commctrl.h>
#include <dbt.h>

#include "verify_controls.h"
#include "win32_controls.h"

namespace pelorin {

using namespace verify_controls;

namespace {

// The client area at 96 dpi at its smallest (as first shown, in
// verify_window_layout.cpp).
constexpr int kSmallestWidth = 560;
constexpr int kSmallestHeight = 380;

}  // namespace

// Takes a control's id and notification code, as WM_COMMAND carried them, to the method that does
// the work. A control sends other codes too, focus changes among them, so all cases but the close
// button's ask for the one code that means a click, a new choice or changed text.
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
    // Any code closes here. The call goes through WM_CLOSE, so that the session is stopped before
    // the window is destroyed, and it returns only when that is done: nothing may use the window
    // after it.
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
    // The folder brings its drive list into line first, then shares the steps of the list and
    // output fields.
    case kFolderId:
      if (code == EN_CHANGE) ShowDriveOf(folderDrive_, folder_);
      [[fallthrough]];
    case kListId:
    case kOutputId:
      if (code == EN_CHANGE) ShowState();
      // Setting a timer that is already running starts it over, so the question waits for a pause
      // in the typing: with changes at 0, 100 and 200 ms, the first tick comes at about 450 ms.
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
  // Some messages, WM_GETMINMAXINFO among them, come before WM_NCCREATE has named the owner; the
  // system's own handling answers those.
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
      // Notify() answers the list's notification and leaves in `asked` what the window is to do
      // about it. It starts as kNothing, so a notification that asks for nothing only has its
      // answer returned.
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
      // The first WM_SIZE can come while the window is still being created, before there is a list
      // to place.
      if (results_.Window() != nullptr) Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      // The smallest client area at the window's density, grown by its frame, since the limit is
      // on the whole window. At 144 dpi 560 by 380 becomes 840 by 570 before the frame is added;
      // the frame puts left and top below zero, hence the differences.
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
      // The fonts come first, because SetWindowPos() sends WM_SIZE, and so runs Layout(), before
      // it returns. The call to Layout() after it serves the case where the suggested size is the
      // present one and no WM_SIZE comes.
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
        // The focus has not moved yet when this message arrives, so GetFocus() still gives the
        // control being left.
        lastFocus_ = ::GetFocus();
      } else if (lastFocus_ != nullptr && ::IsWindow(lastFocus_) && ::IsWindowVisible(lastFocus_)) {
        ::SetFocus(lastFocus_);
        // DefWindowProcW would give the focus to the window itself and undo the line before.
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
