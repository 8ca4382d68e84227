#pragma once

// The verify window's controls' ids and their checks, its timers and the
// messages its threads send, shared by the window's making
// (verify_window_layout.cpp), its commands (verify_window.cpp) and its
// messages (verify_window_messages.cpp).
#include <windows.h>

namespace pelorin::verify_controls {

inline constexpr UINT_PTR kPoll = 1;
inline constexpr UINT_PTR kDrivePoll = 2;
// Told by the job's thread that it ended.
inline constexpr UINT kJobEnded = WM_APP + 2;
inline constexpr UINT kExportEnded = WM_APP + 3;
// Told by the probe's thread whether the job named can be resumed.
inline constexpr UINT kResumableKnown = WM_APP + 4;
// Whether it can is asked once the fields rest a moment.
inline constexpr UINT_PTR kAskResume = 2;
// Enter presses the default button, Esc closes the window.
inline constexpr int kStartId = IDOK;
inline constexpr int kCloseId = IDCANCEL;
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

inline bool Checked(HWND button) { return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
inline void Check(HWND button, bool checked) {
  ::SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace pelorin::verify_controls
