// The verify window's controls: made, named for a screen reader, laid out
// in their panes, put in their tab order and connected to the window's
// commands, which are in verify_window.cpp.
#include "verify_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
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

#include "drive_list.h"
#include "drive_picker.h"
#include "result_model.h"

namespace pelorin {

namespace {

// A control's accessible name is its visible text without the mnemonic.
template <typename Widget>
Widget* Named(Widget* widget, const char* objectName, const QString& accessibleName) {
  // Returning the widget under its own type, not as QWidget, lets the constructor's initializer
  // list make, name and store a control in one expression, with no cast.
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setAccessibleName(accessibleName);
  return widget;
}

// A line of text is read out as it stands: a name would hide it from a
// screen reader, so what the line is for is its description.
QLabel* Described(QLabel* label, const char* objectName, const QString& description) {
  // Hands the label back, as Named does, so that a member can be initialised straight from the
  // call.
  label->setObjectName(QString::fromLatin1(objectName));
  label->setAccessibleDescription(description);
  return label;
}

}  // namespace

// Members are initialised in the order the header declares them, not in the order written here.
// session_ is declared first, so model_ can take it, and drives_ last, so both pickers exist by
// the time its callback reaches ShowDrives. The body then sets the controls' first values, lays
// them out and chains the tab order before it connects any signal. Those first values therefore
// call no slot, and the three calls at the end do that work once everything stands.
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
  // Checked before its toggled signal is connected, so TaskChanged does not run from here; the
  // call at the end of the constructor makes up for it.
  checkTask_->setChecked(true);
  auto* tasks = new QButtonGroup(this);
  tasks->addButton(checkTask_);
  tasks->addButton(manifestTask_);
  tasks->addButton(compareTask_);
  // The names --hash takes, none first.
  hash_->addItem(QStringLiteral("nenhum"), QString());
  // The second argument is the item's data, kept apart from the text shown, so the text can change
  // without changing the value. The box is filled before currentIndexChanged is connected: the
  // first item added to an empty box becomes current, and would otherwise start the resume timer.
  hash_->addItem(QStringLiteral("sha256"), QStringLiteral("sha256"));
  hash_->addItem(QStringLiteral("blake3"), QStringLiteral("blake3"));
  // Without this, Tab would type a tab character into the text, and a keyboard user could not get
  // from here to start_.
  exclusions_->setTabChangesFocus(true);
  exclusions_->setPlaceholderText(QStringLiteral("um padrão por linha, como --exclude: *.tmp, /cache/"));
  // Four lines of the window's font, the frame included: a line spacing of 17 pixels caps the box
  // at 68. A text box grows to fill the height it is given, so without the cap it would compete
  // with the results table.
  exclusions_->setMaximumHeight(fontMetrics().lineSpacing() * 4);
  output_->setPlaceholderText(QStringLiteral("arquivo do manifesto"));
  // FilterChanged is not connected yet, so it does not hear of this tick. Whoever changes the
  // default must see that the rows shown at the start still agree with the box.
  onlyProblems_->setChecked(true);
  everyFile_->setToolTip(QStringLiteral("A verificação guarda também as linhas que conferem."));
  export_->setToolTip(
      QStringLiteral("Todas as linhas da verificação, na ordem da lista, qualquer que seja o filtro: "
                     "o mesmo CSV que pelorin-scan --check --report grava."));
  filter_->setPlaceholderText(QStringLiteral("Filtrar por caminho"));
  // Lets the text be marked and copied. With these flags a label takes the focus by a click but
  // not by Tab, so neither label has a place in the tab order below.
  status_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  summary_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  // An unwrapped label asks for the full width of its text, so one long message would push the
  // whole window wider.
  status_->setWordWrap(true);

  original_->setPlaceholderText(QStringLiteral("a pasta de que a outra é cópia"));
  auto* originalLabel = new QLabel(QStringLiteral("Pasta origi&nal:"), this);
  // The buddy is what gives the label's mnemonic an effect: Alt+N moves the focus to original_. A
  // label without a buddy would only show the letter.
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
  // With no mnemonic in the text the buddy adds no key, but it still ties the label to its picker
  // for a screen reader.
  folderDriveLabel->setBuddy(folderDrive_);
  auto* originalDriveLabel = new QLabel(QStringLiteral("Drive do original:"), this);
  originalDriveLabel->setBuddy(originalDrive_);

  // Must come before anything that uses the table's selection model, since setModel gives the view
  // a new one. The selectionChanged connection further down would be lost if the model were set
  // again after it.
  table_->setModel(model_);
  // Turning sorting on sorts at once by whatever the header's indicator says, which starts as
  // descending. The next call settles the first order: column 0, ascending.
  table_->setSortingEnabled(true);
  table_->sortByColumn(0, Qt::AscendingOrder);
  // Whole rows, and several at once with Ctrl or Shift: copying and checking again both work on
  // rows, not on single cells.
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Rows have a fixed height of one line, so wrapped text would be cut off; unwrapped, it ends in
  // an ellipsis.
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
  // A layout built on a pane moves the widgets added to it into that pane, although they were made
  // as children of the window. Hiding comparePane_ thus hides the label, field, picker and button
  // together. A control added to the wrong row would show and hide with the wrong task.
  auto* originalRow = new QHBoxLayout(comparePane_);
  // The pane would otherwise add margins of its own, and its row would not line up with the folder
  // row, which sits in the window's layout without a pane.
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
  // In no pane, so the folder stays in view whichever pane is hidden.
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
  // Order here is order on screen. A hidden pane takes no room, so listPane_ and comparePane_ can
  // share the place above the folder row without leaving a gap. Only resultPane_ has a stretch
  // factor, so spare height goes to the results.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(taskRow);
  layout->addWidget(listPane_);
  layout->addWidget(comparePane_);
  layout->addLayout(folderRow);
  layout->addWidget(manifestPane_);
  layout->addLayout(commands);
  layout->addWidget(status_);
  layout->addWidget(resultPane_, 1);

  // Each call puts its second widget right after its first, so the calls must form one chain in
  // order, each starting where the last one ended. Tab passes over hidden widgets, so this single
  // chain serves all the tasks.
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
  // The call above has already moved originalDrive_ in, giving original_, originalDrive_,
  // chooseOriginal_, folder_. This one states the second half of that order, so it holds even if
  // the long chain changes.
  setTabOrder(originalDrive_, chooseOriginal_);
  setTabOrder(folder_, folderDrive_);
  setTabOrder(folderDrive_, chooseFolder_);

  // One slot starts whichever task is chosen, so the button needs no reconnecting when the task
  // changes.
  connect(start_, &QPushButton::clicked, this, &VerifyWindow::StartCheck);
  connect(stop_, &QPushButton::clicked, this, &VerifyWindow::StopCheck);
  connect(copy_, &QPushButton::clicked, this, &VerifyWindow::CopySelected);
  connect(chooseList_, &QPushButton::clicked, this, &VerifyWindow::ChooseList);
  connect(chooseFolder_, &QPushButton::clicked, this, &VerifyWindow::ChooseFolder);
  connect(onlyProblems_, &QCheckBox::toggled, this, &VerifyWindow::FilterChanged);
  connect(everyFile_, &QCheckBox::toggled, this, &VerifyWindow::EveryFileChanged);
  connect(export_, &QPushButton::clicked, this, &VerifyWindow::ChooseExport);
  connect(chooseOutput_, &QPushButton::clicked, this, &VerifyWindow::ChooseOutput);
  // Two of the three buttons are enough, because they exclude one another and any change of task
  // toggles at least one of these. From check to manifest checkTask_ goes off; from manifest to
  // compare compareTask_ goes on. From check to compare both toggle, so TaskChanged runs twice and
  // must bear being repeated.
  connect(checkTask_, &QRadioButton::toggled, this, &VerifyWindow::TaskChanged);
  connect(compareTask_, &QRadioButton::toggled, this, &VerifyWindow::TaskChanged);
  connect(chooseOriginal_, &QPushButton::clicked, this, &VerifyWindow::ChooseOriginal);
  connect(original_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  // Enter in a field calls the slot directly, not through start_, so a disabled button does not
  // hold it back.
  connect(original_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(output_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(folder_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(output_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(filter_, &QLineEdit::textChanged, this, &VerifyWindow::FilterChanged);
  connect(list_, &QLineEdit::textChanged, this, &VerifyWindow::ShowState);
  connect(list_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  connect(folder_, &QLineEdit::returnPressed, this, &VerifyWindow::StartCheck);
  // WidgetShortcut limits the key to when the table itself has the focus, so Ctrl+C in the text
  // fields still copies their own text. In the table it comes before the view's built-in copy,
  // which takes the current cell only.
  auto* copyKey = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copyKey, &QShortcut::activated, this, &VerifyWindow::CopySelected);
  // The selected rows' files read again, by the button, the table's menu or F5.
  checkAgain_->setToolTip(
      QStringLiteral("Lê de novo só os arquivos das linhas selecionadas, contra a mesma lista (F5)."));
  connect(checkAgain_, &QPushButton::clicked, this, &VerifyWindow::CheckSelectedAgain);
  // The parent owns the action, but its key and menu entry work only once addAction has put it on
  // the table. ActionsContextMenu then builds the right-click menu from the table's actions, so
  // another action added there appears without more code.
  auto* again = new QAction(QStringLiteral("Verificar de novo"), table_);
  again->setShortcut(QKeySequence(Qt::Key_F5));
  again->setShortcutContext(Qt::WidgetShortcut);
  connect(again, &QAction::triggered, this, &VerifyWindow::CheckSelectedAgain);
  table_->addAction(again);
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // A model reset clears the selection without sending this signal, so after one ShowState has to
  // be reached some other way.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VerifyWindow::ShowState);
  resume_->setToolTip(
      QStringLiteral("Continua a execução parada ou interrompida: o que ela já leu, sem mudança desde então, "
                     "não é lido de novo. Também retoma uma execução de pelorin-scan."));
  connect(resume_, &QPushButton::clicked, this, &VerifyWindow::ResumeJob);
  // Whether a job can be resumed is asked once the fields rest: the list
  // and the journal are looked at on a thread of their own.
  askResume_->setSingleShot(true);
  // Starting a running timer begins its wait afresh, so a burst of changes asks once. Five letters
  // typed at 0, 100, 200, 300 and 400 ms lead to a single question at 650 ms.
  askResume_->setInterval(250);
  connect(askResume_, &QTimer::timeout, this, &VerifyWindow::AskResumable);
  // original_ is left out: typing a folder to compare with does not ask about a resume.
  for (QLineEdit* field : {list_, folder_, output_})
    connect(field, &QLineEdit::textChanged, askResume_, qOverload<>(&QTimer::start));
  connect(exclusions_, &QPlainTextEdit::textChanged, askResume_, qOverload<>(&QTimer::start));
  // qOverload<>() picks the start that takes no argument, and the signal's own is dropped. With
  // start(int) the chosen index would become the interval: picking the second entry would set it
  // to 1 ms.
  connect(hash_, &QComboBox::currentIndexChanged, askResume_, qOverload<>(&QTimer::start));
  // With checkTask_ below, this covers every change of task: leaving manifest for compare toggles
  // this one. From check to manifest both toggle, and the second start only renews the wait.
  connect(manifestTask_, &QRadioButton::toggled, askResume_, qOverload<>(&QTimer::start));
  connect(checkTask_, &QRadioButton::toggled, askResume_, qOverload<>(&QTimer::start));
  // Ten looks a second at the job's figures: never a wait on its thread.
  poll_->setInterval(100);
  // The timer is only connected here, not started, so setting its interval wakes nothing by
  // itself.
  connect(poll_, &QTimer::timeout, this, &VerifyWindow::Poll);
  for (TDriveComboBox* picker : {folderDrive_, originalDrive_}) {
    picker->setPlaceholderText(QStringLiteral("Drive…"));
    picker->setToolTip(QStringLiteral("A pasta é o drive escolhido, por inteiro."));
    // The drives arrive in the background, perhaps after the window is first shown. The default
    // policy would keep the width worked out at that first showing.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }
  // activated is sent only when the user picks an entry, not when code sets the current one. That
  // keeps the two directions from looping: a typed subfolder moves the picker to its drive, and
  // with currentIndexChanged DrivePicked would then overwrite the subfolder with the whole drive.
  connect(folderDrive_, &QComboBox::activated, this, [this] { DrivePicked(folderDrive_, folder_); });
  connect(originalDrive_, &QComboBox::activated, this, [this] { DrivePicked(originalDrive_, original_); });
  // A folder typed, chosen or picked: its picker shows the drive it names,
  // if it names one.
  connect(folder_, &QLineEdit::textChanged, this, [this] { ShowDriveOf(folderDrive_, folder_); });
  connect(original_, &QLineEdit::textChanged, this, [this] { ShowDriveOf(originalDrive_, original_); });
  resize(900, 560);
  // Run by hand because checkTask_ was checked before its signal was connected.
  TaskChanged();
  // drives_ began with an empty-made DriveTable; the list this brings reaches the pickers through
  // the ShowDrives callback.
  drives_->Refresh();
  // The list and target passed in were set as the fields were made, with no textChanged connected,
  // so the timer was never started for them. The first question is asked directly, without the 250
  // ms wait.
  AskResumable();
}

}  // namespace pelorin
