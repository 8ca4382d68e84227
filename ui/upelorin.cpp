#include "upelorin.h"

#include <fcntl.h>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "application.h"
#include "crc32.h"
#include "format_count.h"
#include "scan_state.h"
#include "tick_count.h"

namespace pelorin {

namespace {

constexpr int kClientWidth = 325;
constexpr int kClientHeight = 182;

// The layout's font, with fallbacks of similar width for systems without it.
QFont LayoutFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  font.setPixelSize(pixelSize);
  return font;
}

// A caption label that sizes itself to its text, keeping its right edge.
QLabel* CaptionLabel(QWidget* parent, const char* name, const QString& text, int right, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  const int width = label->sizeHint().width();
  label->setGeometry(right - width, top, width, 13);
  return label;
}

// A value label of fixed size.
QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text, QRect geometry, Qt::Alignment align) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(align | Qt::AlignTop);
  label->setGeometry(geometry);
  return label;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

}  // namespace

Tfprincipal::Tfprincipal(DriveTable drives, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      drives_(std::make_shared<const DriveTable>(std::move(drives))),
      synchronizer_(new QtSynchronizer(this)),
      mountTable_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)),
      refreshPoll_(new QTimer(this)) {
  setObjectName(QStringLiteral("fprincipal"));
  setWindowTitle(QStringLiteral("Pelorin"));
  setFont(LayoutFont(11));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFixedSize(kClientWidth, kClientHeight);
  BuildControls();
  ConnectEvents();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FormCreate();
}

Tfprincipal::~Tfprincipal() = default;

void Tfprincipal::BuildControls() {
  Label4 = CaptionLabel(this, "Label4", QStringLiteral("&Drive:"), 80 + 28, 16);
  CBdrive = new TDriveComboBox(this);
  CBdrive->setObjectName(QStringLiteral("CBdrive"));
  CBdrive->setGeometry(112, 12, 117, 19);
  CBdrive->setAccessibleName(QStringLiteral("Drive"));
  Label4->setBuddy(CBdrive);
  biniciar = Button(this, "biniciar", QStringLiteral("&Iniciar"), {240, 12, 75, 25});
  biniciar->setDefault(true);

  Label1 = CaptionLabel(this, "Label1", QStringLiteral("CRC:"), 84 + 25, 48);
  Lcrc = ValueLabel(this, "Lcrc", QString(), {116, 48, 65, 13}, Qt::AlignHCenter);
  Lcrc->setAccessibleName(QStringLiteral("CRC"));
  Lcrc->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bcopiar = Button(this, "bcopiar", QStringLiteral("&Copiar"), {188, 44, 41, 21});
  bcopiar->setFont(LayoutFont(8));
  bparar = Button(this, "bparar", QStringLiteral("&Parar"), {240, 40, 75, 25});
  bparar->setEnabled(false);

  Label2 = CaptionLabel(this, "Label2", QStringLiteral("Bytes processados:"), 17 + 92, 76);
  Lbytesproc = ValueLabel(this, "Lbytesproc", QStringLiteral("0"), {116, 76, 109, 13}, Qt::AlignRight);
  Lbytesproc->setAccessibleName(QStringLiteral("Bytes processados"));
  bfechar = Button(this, "bfechar", QStringLiteral("&Fechar"), {240, 68, 75, 25});

  Label3 = CaptionLabel(this, "Label3", QStringLiteral("Velocidade (bytes/s):"), 9 + 100, 104);
  Lvel = ValueLabel(this, "Lvel", QStringLiteral("0"), {116, 104, 109, 13}, Qt::AlignRight);
  Lvel->setAccessibleName(QStringLiteral("Velocidade (bytes/s)"));

  barra = new TGauge(this);
  barra->setObjectName(QStringLiteral("barra"));
  barra->setGeometry(8, 132, 309, 17);
  barra->setAccessibleName(QStringLiteral("Progresso"));

  // Docked to the bottom edge: the footer, and above it a line along the
  // bevel's top edge.
  Label5 = ValueLabel(this, "Label5", QStringLiteral("Pelorin " PELORIN_VERSION " "),
                      {0, kClientHeight - 16, kClientWidth, 16}, Qt::AlignRight);
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setGeometry(0, kClientHeight - 16 - 5, kClientWidth, 5);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setFrameRect(QRect(0, 0, kClientWidth, 2));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(25);

  for (QPushButton* button : {biniciar, bparar, bfechar, bcopiar}) {
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(button->text().remove(QLatin1Char('&')));
  }
  CBdrive->setFocusPolicy(Qt::StrongFocus);
  setTabOrder(CBdrive, biniciar);
  setTabOrder(biniciar, bparar);
  setTabOrder(bparar, bfechar);
  setTabOrder(bfechar, bcopiar);
  CBdrive->setFocus();
}

void Tfprincipal::ConnectEvents() {
  connect(biniciar, &QPushButton::clicked, this, &Tfprincipal::biniciarClick);
  connect(bparar, &QPushButton::clicked, this, &Tfprincipal::bpararClick);
  connect(bfechar, &QPushButton::clicked, this, &Tfprincipal::bfecharClick);
  connect(bcopiar, &QPushButton::clicked, this, &Tfprincipal::bcopiarClick);
  connect(Timer1, &QTimer::timeout, this, &Tfprincipal::Timer1Timer);
  // The kernel flags the mount table's descriptor as exceptional when
  // anything is mounted or unmounted: no polling while nothing changes.
  if (mountTable_) {
    mountWatch_ = new QSocketNotifier(mountTable_.Get(), QSocketNotifier::Exception, this);
    connect(mountWatch_, &QSocketNotifier::activated, this, &Tfprincipal::MountTableChanged);
  }
  refreshPoll_->setInterval(20);
  connect(refreshPoll_, &QTimer::timeout, this, &Tfprincipal::TakeRefreshedDrives);
}

void Tfprincipal::FormCreate() {
  // Every file a scan opens is opened read-only, leaving others free to read
  // and write it, and Qt paints every widget through an off-screen buffer:
  // what remains is to list the drives.
  CBdrive->Fill(*drives_, drives_->LetterOf("."));
}

void Tfprincipal::MountTableChanged() {
  if (refresh_) {
    refreshAgain_ = true;  // read once more when this one is in
    return;
  }
  refresh_.emplace([previous = drives_] {
    DriveRefresh refresh;
    refresh.table = std::make_shared<const DriveTable>(DriveTable::Read(previous.get()));
    refresh.current = refresh.table->LetterOf(".");
    return refresh;
  });
  // Reading the table is itself bounded; this only guards against a thread
  // that could not even be started.
  refreshGivenUp_ = std::chrono::steady_clock::now() + 4 * kDriveAnswerBound;
  refreshPoll_->start();
}

void Tfprincipal::TakeRefreshedDrives() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<DriveRefresh> refresh = refresh_->WaitUntil(now);
  if (!refresh && now < refreshGivenUp_) return;
  refresh_.reset();
  refreshPoll_->stop();
  if (!refresh) return;
  // The selection stays on its drive while that is mounted; a running scan
  // keeps the table it was started on.
  const char selected = static_cast<char>(std::toupper(static_cast<unsigned char>(CBdrive->Drive())));
  drives_ = std::move(refresh->table);
  CBdrive->Fill(*drives_, drives_->Find(selected) != nullptr ? selected : refresh->current);
  if (std::exchange(refreshAgain_, false)) MountTableChanged();
}

void Tfprincipal::ShowUsedSpace() {
  if (!usedSpacePending_) return;
  usedSpacePending_ = false;
  barra->SetMaxValue(ScanState.usedSpace.load(std::memory_order_relaxed) / 1024);
}

void Tfprincipal::biniciarClick() {
  TScanState& state = ScanState;
  // A disabled Start means the last worker has not handed over yet.
  if (state.busy.load(std::memory_order_acquire) || !biniciar->isEnabled()) return;
  state.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(CBdrive->Drive())));
  // The drive's used space is asked for by the worker, never here: a drive
  // that does not answer must not freeze the window. The gauge takes it on
  // the first tick of the scan.
  usedSpacePending_ = true;
  Lcrc->clear();
  bparar->setEnabled(true);
  bparar->setFocus();  // Enter now stops, and Start can take the focus back
  biniciar->setEnabled(false);
  // The clock ticks from here to the completion step: outside a scan every
  // tick would return at once, so an idle window need not wake at all.
  Timer1->start();
  try {
    state.worker = std::make_unique<tthread2>(*synchronizer_, drives_, *this);
  } catch (const std::exception& error) {
    // No thread to be had: back to the idle window, with the system's word
    // on why. Shown here rather than thrown through Qt's event delivery,
    // which does not unwind cleanly.
    Timer1->stop();
    usedSpacePending_ = false;
    biniciar->setEnabled(true);
    biniciar->setFocus();
    bparar->setEnabled(false);
    ShowMessage(QString::fromLocal8Bit(error.what()));
  }
}

void Tfprincipal::bpararClick() {
  if (ScanState.busy.load(std::memory_order_acquire) && ScanState.worker) ScanState.worker->Terminate();
}

void Tfprincipal::bfecharClick() { close(); }

void Tfprincipal::bcopiarClick() { QGuiApplication::clipboard()->setText(Lcrc->text()); }

void Tfprincipal::FormClose() {
  if (ScanState.busy.load(std::memory_order_acquire) && ScanState.worker) ScanState.worker->Terminate();
  // The window is going: no completion step may run on it any more.
  synchronizer_->Refuse();
}

void Tfprincipal::closeEvent(QCloseEvent* event) {
  FormClose();
  QDialog::closeEvent(event);
}

void Tfprincipal::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    bfechar->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void Tfprincipal::Timer1Timer() {
  const TScanState& state = ScanState;
  if (!state.busy.load(std::memory_order_acquire)) return;
  ShowUsedSpace();
  const std::int64_t bytes = state.byteCount.load(std::memory_order_relaxed);
  Lbytesproc->setText(QString::fromStdString(FormatCount(bytes)));
  const std::uint64_t elapsed = GetTickCount64() / 1000u - state.startSecond.load(std::memory_order_relaxed);
  const std::int64_t speed = elapsed == 0 ? bytes : bytes / static_cast<std::int64_t>(elapsed);
  Lvel->setText(QString::fromStdString(FormatCount(speed)));
  barra->SetProgress(bytes / 1024);
}

void Tfprincipal::ScanFinished(const tthread2& worker) {
  Timer1->stop();
  ShowUsedSpace();  // a scan may end before its first tick
  // Start takes the focus back from Stop, so Enter scans again; a button
  // the user moved to keeps it.
  const QWidget* focused = focusWidget();
  biniciar->setEnabled(true);
  if (focused == nullptr || focused == bparar) biniciar->setFocus();
  bparar->setEnabled(false);
  const TScanState& state = ScanState;
  if (state.readError) ShowMessage(QStringLiteral("Erro de Leitura!"));
  if (!worker.Terminated()) {
    barra->SetProgress(barra->MaxValue());
    Lcrc->setText(QString::fromStdString(FormatCrc(state.crc)));
    Lbytesproc->setText(QString::fromStdString(FormatCount(state.byteCount.load(std::memory_order_relaxed))));
  }
}

}  // namespace pelorin
