#pragma once

#include <QWidget>

#include <cstddef>
#include <vector>

#include "verify_session.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QRadioButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace pelorin {

class DriveList;
class ResultModel;
class TDriveComboBox;

// The verify window: its task chosen at the top (a check against a list,
// a manifest made of a folder, or two folders compared), then what the
// task asks for, its start and Parar, the progress, the summary and the
// table of results. A thin view: what it shows and does is the session's.
class VerifyWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit VerifyWindow(const QString& list = {}, const QString& target = {}, QWidget* parent = nullptr);
  ~VerifyWindow() override;
  VerifyWindow(const VerifyWindow&) = delete;
  VerifyWindow& operator=(const VerifyWindow&) = delete;

  [[nodiscard]] const VerifySession& Session() const noexcept { return session_; }

 signals:
  // A check or a manifest has run to its end, and the window shows it.
  void JobEnded();

 public slots:
  // The task chosen: a check, or a manifest made.
  void StartCheck();
  void StopCheck();
  // Retomar: goes on with the interrupted run of the job named, where
  // there is one.
  void ResumeJob();
  void CopySelected();
  // Verificar de novo: the selected rows' files checked again.
  void CheckSelectedAgain();
  // Every row the check kept written to `file` as CSV, on a thread of its
  // own: the status line says it is writing, then how it went. False
  // where it could not start.
  bool ExportTo(const QString& file);

 private slots:
  void CheckEnded();
  void ExportEnded();
  void ChooseOriginal();
  void Poll();
  void ChooseList();
  void ChooseFolder();
  void FilterChanged();
  void TaskChanged();
  void ChooseOutput();
  void ChooseExport();
  void EveryFileChanged();
  void AskResumable();
  void ResumableKnown();

 private:
  void ShowState();
  [[nodiscard]] QString StatusLine() const;
  void StartManifest();
  void StartCompare();
  // The list as it now is in both pickers, each on the drive its folder
  // names.
  void ShowDrives();
  void ShowDriveOf(TDriveComboBox* picker, const QLineEdit* folder);
  // The drive picked in `picker` fills `folder` with its own.
  void DrivePicked(const TDriveComboBox* picker, QLineEdit* folder);
  // The manifest the fields name.
  [[nodiscard]] ManifestOrder ManifestShown() const;
  // The job the fields name, as a resume would go on with it.
  [[nodiscard]] ResumeQuestion JobShown() const;
  // The job was started, or failed to: the window follows it.
  void Started(bool started);
  // The places (in the order shown) of the rows selected, in order.
  [[nodiscard]] std::vector<std::size_t> SelectedPlaces() const;

  VerifySession session_;
  QRadioButton* checkTask_;
  QRadioButton* manifestTask_;
  QRadioButton* compareTask_;
  QWidget* listPane_;
  QWidget* comparePane_;
  QWidget* manifestPane_;
  QWidget* resultPane_;
  QLineEdit* list_;
  QLineEdit* folder_;
  QPushButton* chooseList_;
  QLineEdit* original_;
  QPushButton* chooseOriginal_;
  QPushButton* chooseFolder_;
  QLineEdit* output_;
  QPushButton* chooseOutput_;
  QComboBox* hash_;
  QPlainTextEdit* exclusions_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* resume_;
  QTimer* askResume_;  // asks once the fields rest a moment
  QLabel* status_;
  QLabel* summary_;
  QCheckBox* onlyProblems_;
  QCheckBox* everyFile_;
  QPushButton* export_;
  bool keptEveryFile_ = false;  // the last check's rows are every file's
  QLineEdit* filter_;
  QPushButton* copy_;
  QPushButton* checkAgain_;
  QTableView* table_;
  ResultModel* model_;
  QTimer* poll_;
  // The main window's drive list, beside the folder and the original.
  TDriveComboBox* folderDrive_;
  TDriveComboBox* originalDrive_;
  DriveList* drives_;
};

}  // namespace pelorin
