/*
 * Builds the main window at fixed pixel positions and relays between its widgets and commands_,
 * which answers the buttons and the timer. The controls have to exist before they are connected
 * and before the picker is filled, which sets the order of the calls in the constructor. A
 * refreshed drive table comes in through drives_ and goes to both commands_ and the picker. On
 * closing, commands_ is told first and the synchronizer then refuses further steps.
 */
#include "upelorin.h"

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
#include "drive_entry.h"

namespace pelorin {

namespace {

constexpr int kClientWidth = 325;
constexpr int kClientHeight = 182;

// The layout's font, with fallbacks of similar width for systems without it.
QFont LayoutFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  // Sized in pixels like the layout around it; a point size would vary with the screen's DPI and
  // could outgrow the fixed labels.
  font.setPixelSize(pixelSize);
  return font;
}

// A caption label that sizes itself to its text, keeping its right edge.
QLabel* CaptionLabel(QWidget* parent, const char* name, const QString& text, int right, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // Measured with the font inherited from the parent, so the parent's font has to be set by now.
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

// Members are initialised in the order the class declares them: commands_ takes the synchronizer,
// and drives_ starts from the table commands_.Drives() returns. The table and the watch are moved
// out of `drives` separately. The synchronizer and the drive list are children of this window, so
// the base class deletes them, after commands_ has been destroyed.
Tfprincipal::Tfprincipal(WatchedDrives drives, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      synchronizer_(new QtSynchronizer(this)),
      commands_(*this, *synchronizer_, std::make_shared<const DriveTable>(std::move(drives.table))),
      drives_(new DriveList(
          std::move(drives.watch), commands_.Drives(),
          [this](const std::shared_ptr<const DriveTable>& table, char current) { TakeRefreshedDrives(table, current); },
          this)) {
  setObjectName(QStringLiteral("fprincipal"));
  setWindowTitle(QStringLiteral("Pelorin"));
  // Has to come before BuildControls, where the captions take their width from this font.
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
  // A label takes no focus itself: its Alt+D goes to the picker through the buddy.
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
  // Nothing runs yet; ShowScanning enables Stop when a scan starts.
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
  // 8 + 309 = 317, which leaves the same 8 pixels free at the right of the 325-pixel window.
  barra->setGeometry(8, 132, 309, 17);
  barra->setAccessibleName(QStringLiteral("Progresso"));

  // Docked to the bottom edge: the footer, and above it a line along the
  // bevel's top edge.
  Label5 = ValueLabel(this, "Label5", QStringLiteral("Pelorin " PELORIN_VERSION " "),
                      {0, kClientHeight - 16, kClientWidth, 16}, Qt::AlignRight);
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  // The top is 182 - 16 - 5 = 161, 12 pixels below the gauge, which ends at 149.
  Bevel1->setGeometry(0, kClientHeight - 16 - 5, kClientWidth, 5);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  // Qt draws an HLine halfway down the frame rectangle, so cutting that to 2 of the 5 pixels keeps
  // the line at the top.
  Bevel1->setFrameRect(QRect(0, 0, kClientWidth, 2));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Only the interval is set here; SetTickRunning starts and stops the timer.
  Timer1->setInterval(25);

  for (QPushButton* button : {biniciar, bparar, bfechar, bcopiar}) {
    button->setFocusPolicy(Qt::StrongFocus);
    // A screen reader gets the caption without its mnemonic mark, "&Iniciar" as "Iniciar". text()
    // returns a copy, so the button keeps its mark.
    button->setAccessibleName(button->text().remove(QLatin1Char('&')));
  }
  CBdrive->setFocusPolicy(Qt::StrongFocus);
  // Without these calls Tab would follow the order of creation, in which Copy comes before Stop
  // and Close.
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
}

void Tfprincipal::FormCreate() {
  // Every file a scan opens is opened read-only, leaving others free to read
  // and write it, and Qt paints every widget through an off-screen buffer:
  // what remains is to list the drives.
  CBdrive->Fill(*commands_.Drives(), commands_.Drives()->LetterOf("."));
}

void Tfprincipal::TakeRefreshedDrives(const std::shared_ptr<const DriveTable>& table, char current) {
  // The selection stays on its drive while that is mounted; a running scan
  // keeps the table it was started on.
  const char selected = CBdrive->Drive();
  commands_.SetDrives(table);
  // The selection had to be read before this, because Fill clears the picker.
  CBdrive->Fill(*table, DriveToSelect(*table, selected, current));
}

void Tfprincipal::ShowCrc(const std::string& text) { Lcrc->setText(QString::fromStdString(text)); }

void Tfprincipal::ShowBytes(const std::string& text) { Lbytesproc->setText(QString::fromStdString(text)); }

void Tfprincipal::ShowSpeed(const std::string& text) { Lvel->setText(QString::fromStdString(text)); }

void Tfprincipal::ShowScanning(bool scanning) {
  if (scanning) {
    bparar->setEnabled(true);
    bparar->setFocus();  // Enter now stops, and Start can take the focus back
    biniciar->setEnabled(false);
    return;
  }
  // Start takes the focus back from Stop, so Enter scans again; a button
  // the user moved to keeps it.
  const QWidget* focused = focusWidget();
  // The order matters. Start is enabled first, since a disabled button cannot take the focus. Stop
  // is disabled last, since Qt moves the focus on when the focused widget is disabled, and it
  // could land on some other button.
  biniciar->setEnabled(true);
  if (focused == nullptr || focused == bparar) biniciar->setFocus();
  bparar->setEnabled(false);
}

void Tfprincipal::SetTickRunning(bool running) {
  if (running) {
    Timer1->start();
  } else {
    Timer1->stop();
  }
}

// The qualified name is needed: inside the class, ShowMessage alone finds this member, which hides
// the free function.
void Tfprincipal::ShowMessage(const std::string& text) { pelorin::ShowMessage(QString::fromStdString(text)); }

void Tfprincipal::PutOnClipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void Tfprincipal::FormClose() {
  commands_.FormClose();
  // The window is going: no completion step may run on it any more.
  synchronizer_->Refuse();
}

// Qt calls this for the title bar's close button and for close(), which CloseWindow uses, so both
// go through FormClose.
void Tfprincipal::closeEvent(QCloseEvent* event) {
  FormClose();
  QDialog::closeEvent(event);
}

// QDialog answers a plain Escape with reject(); here it presses the Close button instead and takes
// the same path as a click. Escape with a modifier, and other keys, keep QDialog's handling, such
// as Enter pressing the default button.
void Tfprincipal::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    bfechar->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace pelorin
