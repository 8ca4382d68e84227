#include "verify_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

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

}  // namespace

VerifyWindow::VerifyWindow(const QString& list, const QString& target, QWidget* parent)
    : QWidget(parent),
      list_(Named(new QLineEdit(list, this), "list", QStringLiteral("Lista"))),
      folder_(Named(new QLineEdit(target, this), "folder", QStringLiteral("Pasta"))),
      chooseList_(Named(new QPushButton(QStringLiteral("Escolher &lista…"), this), "chooseList",
                        QStringLiteral("Escolher lista"))),
      chooseFolder_(Named(new QPushButton(QStringLiteral("Escolher pas&ta…"), this), "chooseFolder",
                          QStringLiteral("Escolher pasta"))),
      start_(Named(new QPushButton(QStringLiteral("&Verificar"), this), "start", QStringLiteral("Verificar"))),
      stop_(Named(new QPushButton(QStringLiteral("Pa&rar"), this), "stop", QStringLiteral("Parar"))),
      status_(Named(new QLabel(this), "status", QStringLiteral("Andamento"))),
      summary_(Named(new QLabel(this), "summary", QStringLiteral("Resumo"))),
      onlyProblems_(
          Named(new QCheckBox(QStringLiteral("Só &problemas"), this), "onlyProblems", QStringLiteral("Só problemas"))),
      filter_(Named(new QLineEdit(this), "filter", QStringLiteral("Filtrar por caminho"))),
      copy_(Named(new QPushButton(QStringLiteral("&Copiar linhas"), this), "copy", QStringLiteral("Copiar linhas"))),
      table_(Named(new QTableView(this), "results", QStringLiteral("Resultados"))),
      model_(new ResultModel(session_, this)),
      poll_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Pelorin — Verificar"));
  setObjectName(QStringLiteral("verifyWindow"));
  onlyProblems_->setChecked(true);
  filter_->setPlaceholderText(QStringLiteral("Filtrar por caminho"));
  status_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  summary_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  status_->setWordWrap(true);

  auto* listLabel = new QLabel(QStringLiteral("L&ista:"), this);
  listLabel->setBuddy(list_);
  auto* folderLabel = new QLabel(QStringLiteral("P&asta:"), this);
  folderLabel->setBuddy(folder_);
  auto* filterLabel = new QLabel(QStringLiteral("&Filtro:"), this);
  filterLabel->setBuddy(filter_);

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

  auto* listRow = new QHBoxLayout;
  listRow->addWidget(listLabel);
  listRow->addWidget(list_, 1);
  listRow->addWidget(chooseList_);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folderLabel);
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(chooseFolder_);
  auto* commands = new QHBoxLayout;
  commands->addWidget(start_);
  commands->addWidget(stop_);
  commands->addStretch(1);
  auto* filters = new QHBoxLayout;
  filters->addWidget(onlyProblems_);
  filters->addWidget(filterLabel);
  filters->addWidget(filter_, 1);
  filters->addWidget(copy_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(listRow);
  layout->addLayout(folderRow);
  layout->addLayout(commands);
  layout->addWidget(status_);
  layout->addWidget(summary_);
  layout->addLayout(filters);
  layout->addWidget(table_, 1);

  setTabOrder(list_, chooseList_);
  setTabOrder(chooseList_, folder_);
  setTabOrder(folder_, chooseFolder_);
  setTabOrder(chooseFolder_, start_);
  setTabOrder(start_, stop_);
  setTabOrder(stop_, onlyProblems_);
  setTabOrder(onlyProblems_, filter_);
  setTabOrder(filter_, copy_);
  setTabOrder(copy_, table_);

  connect(start_, &QPushButton::clicked, this, &VerifyWindow::StartCheck);
  connect(stop_, &QPushButton::clicked, this, &VerifyWindow::StopCheck);
  connect(copy_, &QPushButton::clicked, this, &VerifyWindow::CopySelected);
  connect(chooseList_, &QPushButton::clicked, this, &VerifyWindow::ChooseList);
  connect(chooseFolder_, &QPushButton::clicked, this, &VerifyWindow::ChooseFolder);
  connect(onlyProblems_, &QCheckBox::toggled, this, &VerifyWindow::FilterChanged);
  connect(filter_, &QLineEdit::textChanged, this, &VerifyWindow::FilterChanged);
  connect(list_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(list_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(folder_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  auto* copyKey = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copyKey, &QShortcut::activated, this, &VerifyWindow::CopySelected);
  // Ten looks a second at the job's figures: never a wait on its thread.
  poll_->setInterval(100);
  connect(poll_, &QTimer::timeout, this, &VerifyWindow::Poll);
  resize(900, 560);
  ShowState();
}

VerifyWindow::~VerifyWindow() {
  // The job's thread is told nothing more before this window goes.
  session_.Stop();
}

void VerifyWindow::StartCheck() {
  if (!session_.CanStart(list_->text().toStdString())) return;
  model_->Reset();
  // Told on the job's thread; taken up on this one.
  const bool started = session_.Start(list_->text().toStdString(), folder_->text().toStdString(), [this] {
    QMetaObject::invokeMethod(this, &VerifyWindow::CheckEnded, Qt::QueuedConnection);
  });
  if (started) poll_->start();
  ShowState();
  if (started) stop_->setFocus();
}

void VerifyWindow::StopCheck() {
  poll_->stop();
  session_.Stop();
  ShowState();
  start_->setFocus();
}

void VerifyWindow::CheckEnded() {
  if (!session_.Finish()) return;
  poll_->stop();
  model_->Reset();
  ShowState();
  if (model_->rowCount() > 0) table_->setFocus();
}

void VerifyWindow::Poll() { status_->setText(Text(session_.StatusText())); }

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

void VerifyWindow::CopySelected() {
  std::vector<std::size_t> places;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows())
    places.push_back(static_cast<std::size_t>(index.row()));
  if (places.empty()) return;
  std::sort(places.begin(), places.end());
  QApplication::clipboard()->setText(Text(RowsAsTabSeparated(session_.Order(), places)));
}

void VerifyWindow::ShowState() {
  const bool running = session_.Current() == VerifySession::State::kRunning;
  start_->setEnabled(session_.CanStart(list_->text().toStdString()));
  stop_->setEnabled(session_.CanStop());
  list_->setReadOnly(running);
  folder_->setReadOnly(running);
  chooseList_->setEnabled(!running);
  chooseFolder_->setEnabled(!running);
  status_->setText(Text(session_.StatusText()));
  summary_->setText(Text(session_.SummaryLine()));
  summary_->setVisible(!summary_->text().isEmpty());
}

}  // namespace pelorin
