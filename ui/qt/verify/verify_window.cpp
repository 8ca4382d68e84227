// The verify window's commands and state: a job started, stopped, resumed
// and polled, its rows filtered, copied and exported, and the controls
// shown for the task and the job's state. The controls are made and laid
// out in verify_window_layout.cpp.
#include "verify_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "drive_folder.h"
#include "drive_list.h"
#include "drive_picker.h"
#include "result_model.h"

namespace pelorin {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Fill rebuilds a picker from the table, so each selection is worked out anew from the folder
// typed beside it rather than carried over from the old entries.
void VerifyWindow::ShowDrives() {
  const DriveTable& drives = *drives_->Table();
  folderDrive_->Fill(drives, DriveNamedBy(drives.Drives(), folder_->text().toStdString()));
  originalDrive_->Fill(drives, DriveNamedBy(drives.Drives(), original_->text().toStdString()));
}

// Goes from the typed folder to the picker; DrivePicked goes the other way, from the picker to the
// folder.
void VerifyWindow::ShowDriveOf(TDriveComboBox* picker, const QLineEdit* folder) {
  picker->Select(DriveNamedBy(drives_->Table()->Drives(), folder->text().toStdString()));
}

void VerifyWindow::DrivePicked(const TDriveComboBox* picker, QLineEdit* folder) {
  const pelorin::Drive* drive = drives_->Table()->Find(picker->Drive());
  // When the table has no such drive, the field keeps its text.
  if (drive != nullptr) folder->setText(QString::fromStdString(DriveFolder(*drive)));
}

VerifyWindow::~VerifyWindow() {
  // The job's thread is told nothing more before this window goes.
  session_.Stop();
}

// Starts whichever of the three tasks is chosen. The starts share one pattern: ask the session
// whether the job can start, hand it a callback that queues CheckEnded on the window's thread,
// then refresh the table and controls. The queued connection matters, since the callback runs on
// the job's thread, where widgets must not be touched.
void VerifyWindow::StartCheck() {
  if (manifestTask_->isChecked()) {
    StartManifest();
    return;
  }
  if (compareTask_->isChecked()) {
    StartCompare();
    return;
  }
  if (!session_.CanStart(list_->text().toStdString())) return;
  // Remembered for EveryFileChanged, which has to know whether the rows of this check include the
  // matches.
  keptEveryFile_ = everyFile_->isChecked();
  // Told on the job's thread; taken up on this one.
  const bool started = session_.Start(
      list_->text().toStdString(), folder_->text().toStdString(),
      [this] { QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection); }, keptEveryFile_);
  model_->Reset();
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

// The state is read before the session is told to stop, as the timer is stopped here only for a
// running job. Afterwards the session is asked again what can be resumed, as the job just stopped
// may be.
void VerifyWindow::StopCheck() {
  if (session_.Current() == VerifySession::State::kRunning) poll_->stop();
  session_.Stop();
  ShowState();
  AskResumable();
  start_->setFocus();
}

void VerifyWindow::CheckEnded() {
  // A queued call can still arrive after StopCheck. When Finish returns false, nothing here
  // changes and JobEnded is not emitted.
  if (!session_.Finish()) return;
  poll_->stop();
  model_->Reset();
  ShowState();
  AskResumable();
  // An empty table would be of no use to the keyboard, so the focus then stays where it is.
  if (model_->rowCount() > 0) table_->setFocus();
  emit JobEnded();
}

// Renews the status text alone; the rows and the buttons wait for CheckEnded.
void VerifyWindow::Poll() { status_->setText(StatusLine()); }

QString VerifyWindow::StatusLine() const {
  QString status = Text(session_.StatusText());
  // How an export goes, after what the job says.
  const std::string exported = session_.ExportText();
  if (!exported.empty()) status += QLatin1Char(' ') + Text(exported);
  return status;
}

void VerifyWindow::ChooseList() {
  const QString file = QFileDialog::getOpenFileName(
      this, QStringLiteral("Escolher lista"), list_->text(),
      QStringLiteral("Listas de verificação (*.pelorin *.txt *.sfv *.md5 *.sha1 *.sha256 *.sha512 *.b3 *SUMS);;"
                     "Todos os arquivos (*)"));
  // A cancelled dialog returns an empty string, and the field then keeps its text. The other
  // choosers do the same.
  if (!file.isEmpty()) list_->setText(file);
}

void VerifyWindow::ChooseFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Escolher pasta"), folder_->text());
  if (!folder.isEmpty()) folder_->setText(folder);
}

// The session does the filtering, so places in the order shift. The model is reset after it, and
// the view then fetches the rows from the new order.
void VerifyWindow::FilterChanged() {
  session_.SetFilter({onlyProblems_->isChecked(), filter_->text().toStdString()});
  model_->Reset();
}

// Places are positions in the order shown, not lasting names for rows: sorting or filtering
// changes what they point to, so they are collected afresh for each command. Qt promises no order
// for the selected rows, hence the sort: rows picked as 7, 2, 5 come back as 2, 5, 7 and are
// copied from top to bottom.
std::vector<std::size_t> VerifyWindow::SelectedPlaces() const {
  std::vector<std::size_t> places;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows())
    places.push_back(static_cast<std::size_t>(index.row()));
  std::sort(places.begin(), places.end());
  return places;
}

void VerifyWindow::CheckSelectedAgain() {
  const std::vector<std::size_t> places = SelectedPlaces();
  if (!session_.CanCheckAgain(places.size())) return;
  // The table keeps its rows while their files are read again.
  const bool started = session_.CheckAgain(
      places, [this] { QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection); });
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

void VerifyWindow::CopySelected() {
  const std::vector<std::size_t> places = SelectedPlaces();
  // With nothing selected, the clipboard keeps what it holds.
  if (places.empty()) return;
  QApplication::clipboard()->setText(Text(RowsAsTabSeparated(session_.Order(), places)));
}

// Reads the manifest pane into an order. StartManifest and JobShown both use it, so a job asked
// about for resuming is described just as it would be started. Blank lines among the exclusions
// are passed on as empty patterns.
ManifestOrder VerifyWindow::ManifestShown() const {
  ManifestOrder order;
  order.folder = folder_->text().toStdString();
  order.output = output_->text().toStdString();
  const QString hash = hash_->currentData().toString();
  // A choice that is neither of these two leaves the algorithm ManifestOrder starts with.
  if (hash == QLatin1String("sha256")) order.hash = HashAlgorithm::kSha256;
  if (hash == QLatin1String("blake3")) order.hash = HashAlgorithm::kBlake3;
  // One pattern a line, as --exclude-from reads them.
  for (const QString& line : exclusions_->toPlainText().split(QLatin1Char('\n')))
    order.exclusions.push_back(line.toStdString());
  order.version = PELORIN_VERSION;
  return order;
}

void VerifyWindow::StartManifest() {
  ManifestOrder order = ManifestShown();
  // Has to be asked before the order is moved into the session below.
  if (!session_.CanMake(order.folder, order.output)) return;
  const bool started = session_.StartManifest(
      std::move(order), [this] { QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection); });
  model_->Reset();
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

void VerifyWindow::StartCompare() {
  const std::string original = original_->text().toStdString();
  // folder_ serves all three tasks: the folder checked, the folder a manifest is made of, and here
  // the copy held against the original.
  const std::string copy = folder_->text().toStdString();
  if (!session_.CanCompare(original, copy)) return;
  keptEveryFile_ = false;
  const bool started = session_.StartCompare(
      original, copy, [this] { QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection); });
  model_->Reset();
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

// Describes the job the fields stand for now, not the one that ran last, so editing a field
// changes which job Resume means. Only the part belonging to the chosen task is filled in.
ResumeQuestion VerifyWindow::JobShown() const {
  ResumeQuestion question;
  question.manifest = manifestTask_->isChecked();
  if (question.manifest) {
    question.order = ManifestShown();
  } else {
    question.list = list_->text().toStdString();
    question.target = folder_->text().toStdString();
  }
  return question;
}

// Asks in the background whether the job shown can be resumed. Stopping askResume_ first drops an
// ask still waiting on it, which this one replaces. ShowState runs at once with what is known, and
// again from ResumableKnown when the answer brings something new.
void VerifyWindow::AskResumable() {
  askResume_->stop();
  // A compare keeps no journal; a job running is its own.
  if (compareTask_->isChecked() || session_.Current() == VerifySession::State::kRunning) return;
  session_.AskResumable(
      JobShown(), [this] { QMetaObject::invokeMethod(this, &VerifyWindow::ResumableKnown, Qt::QueuedConnection); });
  ShowState();
}

void VerifyWindow::ResumableKnown() {
  if (session_.ResumableKnown()) ShowState();
}

void VerifyWindow::ResumeJob() {
  const ResumeQuestion question = JobShown();
  // The same question is used for this test and for Resume, so both speak of one job.
  if (!session_.CanResume(question)) return;
  // A manifest has no such choice: the flag is left alone and false is passed below.
  if (!question.manifest) keptEveryFile_ = everyFile_->isChecked();
  Started(session_.Resume(
      question, [this] { QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection); },
      !question.manifest && keptEveryFile_));
}

// The table is reset even when the job did not start. The focus moves last, because Stop cannot
// take it until ShowState has enabled it; the other starts keep the same order.
void VerifyWindow::Started(bool started) {
  model_->Reset();
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

// Shows the panes of the chosen task. Making a manifest has no result table, so only a check or a
// compare shows that pane.
void VerifyWindow::TaskChanged() {
  const bool checking = checkTask_->isChecked();
  const bool comparing = compareTask_->isChecked();
  listPane_->setVisible(checking);
  comparePane_->setVisible(comparing);
  manifestPane_->setVisible(manifestTask_->isChecked());
  resultPane_->setVisible(checking || comparing);
  // A compare forgets the files alike on both sides as it goes: it has no
  // matches to show.
  everyFile_->setVisible(!comparing);
  if (comparing) {
    start_->setText(QStringLiteral("Comparar"));
    start_->setAccessibleName(QStringLiteral("Comparar"));
  } else {
    start_->setText(checking ? QStringLiteral("&Verificar") : QStringLiteral("Cr&iar manifesto"));
    start_->setAccessibleName(checking ? QStringLiteral("Verificar") : QStringLiteral("Criar manifesto"));
  }
  ShowState();
}

void VerifyWindow::ChooseOriginal() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Escolher a pasta original"), original_->text());
  if (!folder.isEmpty()) original_->setText(folder);
}

void VerifyWindow::ChooseOutput() {
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Gravar o manifesto em"), output_->text(),
                                                    QStringLiteral("Manifestos (*.pelorin);;Todos os arquivos (*)"));
  if (!file.isEmpty()) output_->setText(file);
}

void VerifyWindow::ChooseExport() {
  const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar como CSV"), QString(),
                                                    QStringLiteral("CSV (*.csv);;Todos os arquivos (*)"));
  if (!file.isEmpty()) ExportTo(file);
}

// The result says only whether the export began. How it goes is shown in the status line, and
// ExportEnded takes up its end.
bool VerifyWindow::ExportTo(const QString& file) {
  // Made aside and put in place whole, as every file the program writes,
  // on a thread of its own: the destination may be a drive that hangs.
  const bool started = session_.StartExport(file.toStdString(), [this] {
    QMetaObject::invokeMethod(this, &VerifyWindow::ExportEnded, Qt::QueuedConnection);
  });
  ShowState();
  return started;
}

void VerifyWindow::ExportEnded() {
  if (session_.FinishExport()) ShowState();
}

void VerifyWindow::EveryFileChanged() {
  // Matches shown are matches kept: the check keeps them only when asked,
  // and is run again for them once it has ended without.
  if (everyFile_->isChecked()) onlyProblems_->setChecked(false);
  // Only a finished check that did not keep its matches is run again. Clearing the box starts
  // nothing, and a running job is left to go on.
  if (everyFile_->isChecked() && !keptEveryFile_ && session_.Job() == VerifySession::Task::kCheck &&
      session_.Current() == VerifySession::State::kDone)
    StartCheck();
}

// Works out the state of the controls from the session and the fields, so it has to run after a
// change to either. During a job the text fields turn read-only instead of disabled, and their
// text can still be selected and copied.
void VerifyWindow::ShowState() {
  const bool running = session_.Current() == VerifySession::State::kRunning;
  const bool checking = checkTask_->isChecked();
  if (compareTask_->isChecked()) {
    start_->setEnabled(session_.CanCompare(original_->text().toStdString(), folder_->text().toStdString()));
  } else {
    start_->setEnabled(checking ? session_.CanStart(list_->text().toStdString())
                                : session_.CanMake(folder_->text().toStdString(), output_->text().toStdString()));
  }
  // The task is locked during a job, because StartCheck, JobShown and AskResumable read these
  // buttons to tell which job is meant.
  checkTask_->setEnabled(!running);
  manifestTask_->setEnabled(!running);
  compareTask_->setEnabled(!running);
  original_->setReadOnly(running);
  chooseOriginal_->setEnabled(!running);
  output_->setReadOnly(running);
  chooseOutput_->setEnabled(!running);
  hash_->setEnabled(!running);
  exclusions_->setReadOnly(running);
  export_->setEnabled(session_.CanExport());
  stop_->setEnabled(session_.CanStop());
  resume_->setEnabled(!compareTask_->isChecked() && session_.CanResume(JobShown()));
  // Whether any row is selected, never how many: a million may be.
  checkAgain_->setEnabled(checking && session_.CanCheckAgain(table_->selectionModel()->hasSelection() ? 1 : 0));
  list_->setReadOnly(running);
  folder_->setReadOnly(running);
  chooseList_->setEnabled(!running);
  chooseFolder_->setEnabled(!running);
  folderDrive_->setEnabled(!running);
  originalDrive_->setEnabled(!running);
  status_->setText(StatusLine());
  summary_->setText(Text(session_.SummaryLine()));
  // An empty summary is hidden, so its label takes no room in the layout.
  summary_->setVisible(!summary_->text().isEmpty());
}

}  // namespace pelorin
