#include "verify_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "drive_folder.h"
#include "drive_list.h"
#include "drive_picker.h"
#include "result_model.h"

namespace pelorin {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// A control's accessible name is its visible text without the mnemonic.
template <typename Widget>
Widget* Named(Widget* widget, const char* objectName, const QString& accessibleName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setAccessibleName(accessibleName);
  return widget;
}

// A line of text is read out as it stands: a name would hide it from a
// screen reader, so what the line is for is its description.
QLabel* Described(QLabel* label, const char* objectName, const QString& description) {
  label->setObjectName(QString::fromLatin1(objectName));
  label->setAccessibleDescription(description);
  return label;
}

}  // namespace

VerifyWindow::VerifyWindow(const QString& list, const QString& target, QWidget* parent)
    : QWidget(parent),
      checkTask_(Named(new QRadioButton(QStringLiteral("V&erificar uma cópia"), this), "checkTask",
                       QStringLiteral("Verificar uma cópia"))),
      manifestTask_(Named(new QRadioButton(QStringLiteral("Criar &manifesto"), this), "manifestTask",
                          QStringLiteral("Criar manifesto"))),
      compareTask_(Named(new QRadioButton(QStringLiteral("Comparar duas pa&stas"), this), "compareTask",
                         QStringLiteral("Comparar duas pastas"))),
      listPane_(new QWidget(this)),
      comparePane_(new QWidget(this)),
      manifestPane_(new QWidget(this)),
      resultPane_(new QWidget(this)),
      list_(Named(new QLineEdit(list, this), "list", QStringLiteral("Lista"))),
      folder_(Named(new QLineEdit(target, this), "folder", QStringLiteral("Pasta"))),
      chooseList_(Named(new QPushButton(QStringLiteral("Escolher &lista…"), this), "chooseList",
                        QStringLiteral("Escolher lista"))),
      original_(Named(new QLineEdit(this), "original", QStringLiteral("Pasta original"))),
      chooseOriginal_(Named(new QPushButton(QStringLiteral("Escol&her original…"), this), "chooseOriginal",
                            QStringLiteral("Escolher a pasta original"))),
      chooseFolder_(Named(new QPushButton(QStringLiteral("Escolher pas&ta…"), this), "chooseFolder",
                          QStringLiteral("Escolher pasta"))),
      output_(Named(new QLineEdit(this), "output", QStringLiteral("Gravar o manifesto em"))),
      chooseOutput_(Named(new QPushButton(QStringLiteral("Escolher on&de…"), this), "chooseOutput",
                          QStringLiteral("Escolher onde gravar o manifesto"))),
      hash_(Named(new QComboBox(this), "hash", QStringLiteral("Hash forte"))),
      exclusions_(Named(new QPlainTextEdit(this), "exclusions", QStringLiteral("Exclusões, um padrão por linha"))),
      start_(Named(new QPushButton(QStringLiteral("&Verificar"), this), "start", QStringLiteral("Verificar"))),
      stop_(Named(new QPushButton(QStringLiteral("Pa&rar"), this), "stop", QStringLiteral("Parar"))),
      resume_(Named(new QPushButton(QStringLiteral("Retomar"), this), "resume",
                    QStringLiteral("Retomar a execução interrompida"))),
      askResume_(new QTimer(this)),
      status_(Described(new QLabel(this), "status", QStringLiteral("Andamento"))),
      summary_(Described(new QLabel(this), "summary", QStringLiteral("Resumo"))),
      onlyProblems_(
          Named(new QCheckBox(QStringLiteral("Só &problemas"), this), "onlyProblems", QStringLiteral("Só problemas"))),
      everyFile_(Named(new QCheckBox(QStringLiteral("T&odas as linhas"), this), "everyFile",
                       QStringLiteral("Todas as linhas"))),
      export_(Named(new QPushButton(QStringLiteral("E&xportar CSV…"), this), "export",
                    QStringLiteral("Exportar todas as linhas como CSV"))),
      filter_(Named(new QLineEdit(this), "filter", QStringLiteral("Filtrar por caminho"))),
      copy_(Named(new QPushButton(QStringLiteral("&Copiar linhas"), this), "copy", QStringLiteral("Copiar linhas"))),
      checkAgain_(Named(new QPushButton(QStringLiteral("Verificar de &novo"), this), "checkAgain",
                        QStringLiteral("Verificar de novo as linhas selecionadas"))),
      table_(Named(new QTableView(this), "results", QStringLiteral("Resultados"))),
      model_(new ResultModel(session_, this)),
      poll_(new QTimer(this)),
      folderDrive_(Named(new TDriveComboBox(this), "folderDrive", QStringLiteral("Drive da pasta"))),
      originalDrive_(Named(new TDriveComboBox(this), "originalDrive", QStringLiteral("Drive do original"))),
      // Listed first in the background, as every change after: the window
      // never waits on a drive, not even to show the first list.
      drives_(new DriveList(
          MountWatch(), std::make_shared<const DriveTable>(),
          [this](const std::shared_ptr<const DriveTable>& /*table*/, char /*current*/) { ShowDrives(); }, this)) {
  setWindowTitle(QStringLiteral("Pelorin — Verificar"));
  setObjectName(QStringLiteral("verifyWindow"));
  checkTask_->setChecked(true);
  auto* tasks = new QButtonGroup(this);
  tasks->addButton(checkTask_);
  tasks->addButton(manifestTask_);
  tasks->addButton(compareTask_);
  // The names --hash takes, none first.
  hash_->addItem(QStringLiteral("nenhum"), QString());
  hash_->addItem(QStringLiteral("sha256"), QStringLiteral("sha256"));
  hash_->addItem(QStringLiteral("blake3"), QStringLiteral("blake3"));
  exclusions_->setTabChangesFocus(true);
  exclusions_->setPlaceholderText(QStringLiteral("um padrão por linha, como --exclude: *.tmp, /cache/"));
  exclusions_->setMaximumHeight(fontMetrics().lineSpacing() * 4);
  output_->setPlaceholderText(QStringLiteral("arquivo do manifesto"));
  onlyProblems_->setChecked(true);
  everyFile_->setToolTip(QStringLiteral("A verificação guarda também as linhas que conferem."));
  export_->setToolTip(
      QStringLiteral("Todas as linhas da verificação, na ordem da lista, qualquer que seja o filtro: "
                     "o mesmo CSV que pelorin-scan --check --report grava."));
  filter_->setPlaceholderText(QStringLiteral("Filtrar por caminho"));
  status_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  summary_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  status_->setWordWrap(true);

  original_->setPlaceholderText(QStringLiteral("a pasta de que a outra é cópia"));
  auto* originalLabel = new QLabel(QStringLiteral("Pasta origi&nal:"), this);
  originalLabel->setBuddy(original_);
  auto* listLabel = new QLabel(QStringLiteral("L&ista:"), this);
  listLabel->setBuddy(list_);
  auto* folderLabel = new QLabel(QStringLiteral("P&asta:"), this);
  folderLabel->setBuddy(folder_);
  auto* filterLabel = new QLabel(QStringLiteral("&Filtro:"), this);
  filterLabel->setBuddy(filter_);
  auto* outputLabel = new QLabel(QStringLiteral("&Gravar em:"), this);
  outputLabel->setBuddy(output_);
  auto* hashLabel = new QLabel(QStringLiteral("&Hash forte:"), this);
  hashLabel->setBuddy(hash_);
  auto* exclusionsLabel = new QLabel(QStringLiteral("Excl&usões:"), this);
  exclusionsLabel->setBuddy(exclusions_);
  // No key of their own: each picker is the next stop after its folder.
  auto* folderDriveLabel = new QLabel(QStringLiteral("Drive da pasta:"), this);
  folderDriveLabel->setBuddy(folderDrive_);
  auto* originalDriveLabel = new QLabel(QStringLiteral("Drive do original:"), this);
  originalDriveLabel->setBuddy(originalDrive_);

  table_->setModel(model_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(0, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setWordWrap(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  // Every row one line high, so the view never measures a million of them.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

  auto* taskRow = new QHBoxLayout;
  taskRow->addWidget(checkTask_);
  taskRow->addWidget(manifestTask_);
  taskRow->addWidget(compareTask_);
  taskRow->addStretch(1);
  auto* originalRow = new QHBoxLayout(comparePane_);
  originalRow->setContentsMargins(0, 0, 0, 0);
  originalRow->addWidget(originalLabel);
  originalRow->addWidget(original_, 1);
  originalRow->addWidget(originalDriveLabel);
  originalRow->addWidget(originalDrive_);
  originalRow->addWidget(chooseOriginal_);
  auto* listRow = new QHBoxLayout(listPane_);
  listRow->setContentsMargins(0, 0, 0, 0);
  listRow->addWidget(listLabel);
  listRow->addWidget(list_, 1);
  listRow->addWidget(chooseList_);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folderLabel);
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(folderDriveLabel);
  folderRow->addWidget(folderDrive_);
  folderRow->addWidget(chooseFolder_);
  auto* manifestRows = new QVBoxLayout(manifestPane_);
  manifestRows->setContentsMargins(0, 0, 0, 0);
  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(outputLabel);
  outputRow->addWidget(output_, 1);
  outputRow->addWidget(chooseOutput_);
  auto* hashRow = new QHBoxLayout;
  hashRow->addWidget(hashLabel);
  hashRow->addWidget(hash_);
  hashRow->addStretch(1);
  auto* exclusionsRow = new QHBoxLayout;
  exclusionsRow->addWidget(exclusionsLabel);
  exclusionsRow->addWidget(exclusions_, 1);
  manifestRows->addLayout(outputRow);
  manifestRows->addLayout(hashRow);
  manifestRows->addLayout(exclusionsRow);
  auto* commands = new QHBoxLayout;
  commands->addWidget(start_);
  commands->addWidget(resume_);
  commands->addWidget(stop_);
  commands->addStretch(1);
  auto* filters = new QHBoxLayout;
  filters->addWidget(onlyProblems_);
  filters->addWidget(everyFile_);
  filters->addWidget(filterLabel);
  filters->addWidget(filter_, 1);
  filters->addWidget(copy_);
  filters->addWidget(checkAgain_);
  filters->addWidget(export_);
  auto* results = new QVBoxLayout(resultPane_);
  results->setContentsMargins(0, 0, 0, 0);
  results->addWidget(summary_);
  results->addLayout(filters);
  results->addWidget(table_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(taskRow);
  layout->addWidget(listPane_);
  layout->addWidget(comparePane_);
  layout->addLayout(folderRow);
  layout->addWidget(manifestPane_);
  layout->addLayout(commands);
  layout->addWidget(status_);
  layout->addWidget(resultPane_, 1);

  setTabOrder(checkTask_, manifestTask_);
  setTabOrder(manifestTask_, compareTask_);
  setTabOrder(compareTask_, list_);
  setTabOrder(list_, chooseList_);
  setTabOrder(chooseList_, original_);
  setTabOrder(original_, chooseOriginal_);
  setTabOrder(chooseOriginal_, folder_);
  setTabOrder(folder_, chooseFolder_);
  setTabOrder(chooseFolder_, output_);
  setTabOrder(output_, chooseOutput_);
  setTabOrder(chooseOutput_, hash_);
  setTabOrder(hash_, exclusions_);
  setTabOrder(exclusions_, start_);
  setTabOrder(start_, resume_);
  setTabOrder(resume_, stop_);
  setTabOrder(stop_, onlyProblems_);
  setTabOrder(onlyProblems_, everyFile_);
  setTabOrder(everyFile_, filter_);
  setTabOrder(filter_, copy_);
  setTabOrder(copy_, checkAgain_);
  setTabOrder(checkAgain_, export_);
  setTabOrder(export_, table_);
  // Each picker just after its folder.
  setTabOrder(original_, originalDrive_);
  setTabOrder(originalDrive_, chooseOriginal_);
  setTabOrder(folder_, folderDrive_);
  setTabOrder(folderDrive_, chooseFolder_);

  connect(start_, &QPushButton::clicked, this, &VerifyWindow::StartCheck);
  connect(stop_, &QPushButton::clicked, this, &VerifyWindow::StopCheck);
  connect(copy_, &QPushButton::clicked, this, &VerifyWindow::CopySelected);
  connect(chooseList_, &QPushButton::clicked, this, &VerifyWindow::ChooseList);
  connect(chooseFolder_, &QPushButton::clicked, this, &VerifyWindow::ChooseFolder);
  connect(onlyProblems_, &QCheckBox::toggled, this, &VerifyWindow::FilterChanged);
  connect(everyFile_, &QCheckBox::toggled, this, &VerifyWindow::EveryFileChanged);
  connect(export_, &QPushButton::clicked, this, &VerifyWindow::ChooseExport);
  connect(chooseOutput_, &QPushButton::clicked, this, &VerifyWindow::ChooseOutput);
  connect(checkTask_, &QRadioButton::toggled, this, &VerifyWindow::TaskChanged);
  connect(compareTask_, &QRadioButton::toggled, this, &VerifyWindow::TaskChanged);
  connect(chooseOriginal_, &QPushButton::clicked, this, &VerifyWindow::ChooseOriginal);
  connect(original_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(original_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(output_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(folder_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(output_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(filter_, &QLineEdit::textChanged, this, &VerifyWindow::FilterChanged);
  connect(list_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(list_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(folder_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  auto* copyKey = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copyKey, &QShortcut::activated, this, &VerifyWindow::CopySelected);
  // The selected rows' files read again, by the button, the table's menu or F5.
  checkAgain_->setToolTip(
      QStringLiteral("Lê de novo só os arquivos das linhas selecionadas, contra a mesma lista (F5)."));
  connect(checkAgain_, &QPushButton::clicked, this, &VerifyWindow::CheckSelectedAgain);
  auto* again = new QAction(QStringLiteral("Verificar de novo"), table_);
  again->setShortcut(QKeySequence(Qt::Key_F5));
  again->setShortcutContext(Qt::WidgetShortcut);
  connect(again, &QAction::triggered, this, &VerifyWindow::CheckSelectedAgain);
  table_->addAction(again);
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VerifyWindow::ShowState);
  resume_->setToolTip(
      QStringLiteral("Continua a execução parada ou interrompida: o que ela já leu, sem mudança desde então, "
                     "não é lido de novo. Também retoma uma execução de pelorin-scan."));
  connect(resume_, &QPushButton::clicked, this, &VerifyWindow::ResumeJob);
  // Whether a job can be resumed is asked once the fields rest: the list
  // and the journal are looked at on a thread of their own.
  askResume_->setSingleShot(true);
  askResume_->setInterval(250);
  connect(askResume_, &QTimer::timeout, this, &VerifyWindow::AskResumable);
  for (QLineEdit* field : {list_, folder_, output_})
    connect(field, &QLineEdit::textChanged, askResume_, qOverload<>(&QTimer::start));
  connect(exclusions_, &QPlainTextEdit::textChanged, askResume_, qOverload<>(&QTimer::start));
  connect(hash_, &QComboBox::currentIndexChanged, askResume_, qOverload<>(&QTimer::start));
  connect(manifestTask_, &QRadioButton::toggled, askResume_, qOverload<>(&QTimer::start));
  connect(checkTask_, &QRadioButton::toggled, askResume_, qOverload<>(&QTimer::start));
  // Ten looks a second at the job's figures: never a wait on its thread.
  poll_->setInterval(100);
  connect(poll_, &QTimer::timeout, this, &VerifyWindow::Poll);
  for (TDriveComboBox* picker : {folderDrive_, originalDrive_}) {
    picker->setPlaceholderText(QStringLiteral("Drive…"));
    picker->setToolTip(QStringLiteral("A pasta é o drive escolhido, por inteiro."));
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }
  connect(folderDrive_, &QComboBox::activated, this, [this] { DrivePicked(folderDrive_, folder_); });
  connect(originalDrive_, &QComboBox::activated, this, [this] { DrivePicked(originalDrive_, original_); });
  // A folder typed, chosen or picked: its picker shows the drive it names,
  // if it names one.
  connect(folder_, &QLineEdit::textChanged, this, [this] { ShowDriveOf(folderDrive_, folder_); });
  connect(original_, &QLineEdit::textChanged, this, [this] { ShowDriveOf(originalDrive_, original_); });
  resize(900, 560);
  TaskChanged();
  drives_->Refresh();
  AskResumable();
}

void VerifyWindow::ShowDrives() {
  const DriveTable& drives = *drives_->Table();
  folderDrive_->Fill(drives, DriveNamedBy(drives.Drives(), folder_->text().toStdString()));
  originalDrive_->Fill(drives, DriveNamedBy(drives.Drives(), original_->text().toStdString()));
}

void VerifyWindow::ShowDriveOf(TDriveComboBox* picker, const QLineEdit* folder) {
  picker->Select(DriveNamedBy(drives_->Table()->Drives(), folder->text().toStdString()));
}

void VerifyWindow::DrivePicked(const TDriveComboBox* picker, QLineEdit* folder) {
  const pelorin::Drive* drive = drives_->Table()->Find(picker->Drive());
  if (drive != nullptr) folder->setText(QString::fromStdString(DriveFolder(*drive)));
}

VerifyWindow::~VerifyWindow() {
  // The job's thread is told nothing more before this window goes.
  session_.Stop();
}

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

void VerifyWindow::StopCheck() {
  if (session_.Current() == VerifySession::State::kRunning) poll_->stop();
  session_.Stop();
  ShowState();
  AskResumable();
  start_->setFocus();
}

void VerifyWindow::CheckEnded() {
  if (!session_.Finish()) return;
  poll_->stop();
  model_->Reset();
  ShowState();
  AskResumable();
  if (model_->rowCount() > 0) table_->setFocus();
  emit JobEnded();
}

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
  if (!file.isEmpty()) list_->setText(file);
}

void VerifyWindow::ChooseFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Escolher pasta"), folder_->text());
  if (!folder.isEmpty()) folder_->setText(folder);
}

void VerifyWindow::FilterChanged() {
  session_.SetFilter({onlyProblems_->isChecked(), filter_->text().toStdString()});
  model_->Reset();
}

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
  if (places.empty()) return;
  QApplication::clipboard()->setText(Text(RowsAsTabSeparated(session_.Order(), places)));
}

ManifestOrder VerifyWindow::ManifestShown() const {
  ManifestOrder order;
  order.folder = folder_->text().toStdString();
  order.output = output_->text().toStdString();
  const QString hash = hash_->currentData().toString();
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
  if (!session_.CanResume(question)) return;
  if (!question.manifest) keptEveryFile_ = everyFile_->isChecked();
  Started(session_.Resume(
      question, [this] { QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection); },
      !question.manifest && keptEveryFile_));
}

void VerifyWindow::Started(bool started) {
  model_->Reset();
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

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
  if (everyFile_->isChecked() && !keptEveryFile_ && session_.Job() == VerifySession::Task::kCheck &&
      session_.Current() == VerifySession::State::kDone)
    StartCheck();
}

void VerifyWindow::ShowState() {
  const bool running = session_.Current() == VerifySession::State::kRunning;
  const bool checking = checkTask_->isChecked();
  if (compareTask_->isChecked()) {
    start_->setEnabled(session_.CanCompare(original_->text().toStdString(), folder_->text().toStdString()));
  } else {
    start_->setEnabled(checking ? session_.CanStart(list_->text().toStdString())
                                : session_.CanMake(folder_->text().toStdString(), output_->text().toStdString()));
  }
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
  summary_->setVisible(!summary_->text().isEmpty());
}

}  // namespace pelorin
