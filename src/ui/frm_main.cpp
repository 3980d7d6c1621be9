#include "ui/frm_main.h"

#include <QAction>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "platform/qt/twips.h"
#include "tray/ctx_sys_tray.h"
#include "ui/group_frame.h"
#include "ui/link_label.h"
#include "ui/list_box.h"
#include "ui/paint_pacer.h"
#include "ui/pictures.h"
#include "ui/web_host.h"

// The window's fonts, and its building: every control at its twip position.

namespace {

const QString kCaption =
    QStringLiteral("Velmora by Pellam | ") + QLatin1String(ui::kWebHost) + QString(10, QLatin1Char(' '));
const QString kCredits =
    QStringLiteral("Aplicación diseñada y programada por QuenbyGratis gracias a Pellam =P  ");

// Where the fonts the window asks for are missing, faces of close metrics, so the captions
// still fit the boxes sized for them; fontconfig's own choice for both is a much wider face.
void UseFontSubstitutes() {
  const QStringList closeMetrics = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed")};
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), closeMetrics);
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), closeMetrics);
}

// The standard font of the toolkit the window was drawn for; every box in the layout was
// sized for its metrics, and the window's other controls use it.
QFont StandardFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(8.25);
  font.setWeight(QFont::Normal);
  return font;
}

QFont HeadingFont() {
  QFont font = StandardFont();
  font.setWeight(QFont::Bold);
  return font;
}

QFont CreditFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(9.75);
  font.setWeight(QFont::Normal);
  return font;
}

QLabel* MakeLabel(const QString& caption, QWidget* parent, const char* name) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* MakeHeading(const QString& caption, QWidget* parent, const char* name) {
  QLabel* label = MakeLabel(caption, parent, name);
  label->setFont(HeadingFont());
  return label;
}

QPushButton* MakeButton(const QString& caption, QWidget* parent, const char* name) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);
  return button;
}

QAction* MakeItem(QMenu* menu, const QString& caption, const char* name) {
  QAction* item = menu->addAction(caption);
  item->setObjectName(QLatin1String(name));
  return item;
}

}  // namespace

FrmMain::FrmMain(guard::GuardEngine& engine, const QString& programFolder, int cutPermission,
                 ui::RefusalOutput refusals)
    : QWidget(nullptr),
      engine_(engine),
      programFolder_(programFolder),
      cutPermission_(cutPermission),
      refusals_(refusals) {
  BuildWindow();
  BuildFrame1();
  BuildFrame2();
  BuildCreditLine();
  BuildMenus();
  BuildTrayIcon();
  SetTabOrder();
  ConnectEvents();
  engine_.Attach(*this);
}

FrmMain::~FrmMain() { engine_.Detach(*this); }

void FrmMain::BuildWindow() {
  setObjectName(QStringLiteral("FrmMain"));
  UseFontSubstitutes();
  setFont(StandardFont());
  setWindowTitle(kCaption);
  setWindowIcon(ui::VelmoraIcon());
  // Fixed single border: a title bar with the system menu, minimise and close, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(TwipsX(9630), TwipsY(3360));
  setMouseTracking(true);
  new ui::PaintPacer(this);
}

void FrmMain::BuildFrame1() {
  Frame1 = new ui::GroupFrame(QStringLiteral("Ips Corruptas"), this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  Place(Frame1, 45, 60, 3615, 2895);

  List1 = new ui::ListBox(engine_.State().List1, Frame1);
  List1->setObjectName(QStringLiteral("List1"));
  Place(List1, 120, 240, 3375, 2205);

  // Made before the buttons, so it lies beneath them where their boxes overlap.
  Label1 = MakeLabel(QStringLiteral("Total Conexiones = "), Frame1, "Label1");
  Place(Label1, 120, 2520, 3375, 255);

  Command2 = MakeButton(QStringLiteral("Pausa"), Frame1, "Command2");
  Place(Command2, 2055, 2520, 700, 315);

  Command1 = MakeButton(QStringLiteral("Ver log"), Frame1, "Command1");
  Place(Command1, 2775, 2520, 700, 315);
}

void FrmMain::BuildFrame2() {
  Frame2 = new ui::GroupFrame(QStringLiteral("Trafico de Red"), this);
  Frame2->setObjectName(QStringLiteral("Frame2"));
  Place(Frame2, 3765, 60, 5775, 2895);

  List2 = new ui::ListBox(engine_.State().List2, Frame2);
  List2->setObjectName(QStringLiteral("List2"));
  Place(List2, 120, 240, 2055, 2400);

  List3 = new ui::ListBox(engine_.State().List3, Frame2);
  List3->setObjectName(QStringLiteral("List3"));
  Place(List3, 2280, 240, 1215, 2400);

  List4 = new ui::ListBox(engine_.State().List4, Frame2);
  List4->setObjectName(QStringLiteral("List4"));
  Place(List4, 3600, 240, 975, 2400);

  // A pass clears the tally and fills it anew, and its yields would show the views an
  // empty or half-filled one: they show each pass's tally once the pass is over, its three
  // columns together.
  ui::ListBox::ShowTogether({List2, List3, List4}, [this] { return engine_.State().Processing; });

  List5 = new ui::ListBox(engine_.State().List5, Frame2);
  List5->setObjectName(QStringLiteral("List5"));
  Place(List5, 4680, 240, 975, 2400);

  Label2 = MakeHeading(QStringLiteral("Ip Remota"), Frame2, "Label2");
  Place(Label2, 120, 2640, 885, 195);
  Label3 = MakeHeading(QStringLiteral("Puerto Local"), Frame2, "Label3");
  Place(Label3, 2280, 2640, 1095, 195);
  Label4 = MakeHeading(QStringLiteral("Conexiones"), Frame2, "Label4");
  Place(Label4, 3600, 2640, 990, 195);
  Label6 = MakeHeading(QStringLiteral("Permitidos"), Frame2, "Label6");
  Place(Label6, 4680, 2640, 885, 195);
}

void FrmMain::BuildCreditLine() {
  Label5 = new ui::LinkLabel(kCredits, this);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setFont(CreditFont());
  Label5->setCursor(ui::PointingHandCursor());
  Place(Label5, 1440, 3030, 6435, 240);
}

// Both menus are hidden: no menu bar, each opens only as a pop-up at the pointer.
void FrmMain::BuildMenus() {
  Menu = new QMenu(QStringLiteral("Menu"), this);
  Menu->setObjectName(QStringLiteral("Menu"));
  Banear = MakeItem(Menu, QStringLiteral("Banear Ip"), "Banear");
  Desbanear = MakeItem(Menu, QStringLiteral("Desbanear Ip"), "Desbanear");

  opciones = new QMenu(QStringLiteral("Opciones"), this);
  opciones->setObjectName(QStringLiteral("opciones"));
  mostrar = MakeItem(opciones, QStringLiteral("Mostrar"), "mostrar");
  Ocultar = MakeItem(opciones, QStringLiteral("Ocultar"), "Ocultar");
  sa = opciones->addSeparator();
  sa->setObjectName(QStringLiteral("sa"));
  Salir = MakeItem(opciones, QStringLiteral("Salir"), "Salir");
}

void FrmMain::BuildTrayIcon() {
  icono = new ctxSysTray(Frame1);
  icono->setObjectName(QStringLiteral("icono"));
  icono->SetTrayIcon(windowIcon());
  icono->SetHostMenu(opciones);
  icono->move(TwipsX(1920), TwipsY(2520));
  icono->stackUnder(Command2);
}

// Frames and labels take no focus; the focusable controls in their tab index order.
void FrmMain::SetTabOrder() {
  QWidget::setTabOrder(List1, Command1);
  QWidget::setTabOrder(Command1, List4);
  QWidget::setTabOrder(List4, List3);
  QWidget::setTabOrder(List3, List2);
  QWidget::setTabOrder(List2, Command2);
  QWidget::setTabOrder(Command2, List5);
}

void FrmMain::ConnectEvents() {
  connect(Command1, &QPushButton::clicked, this, &FrmMain::Command1Click);
  connect(Command2, &QPushButton::clicked, this, &FrmMain::Command2Click);
  connect(List1, &ui::ListBox::MouseUp, this, &FrmMain::List1MouseUp);
  connect(Banear, &QAction::triggered, this, &FrmMain::BanearClick);
  connect(Desbanear, &QAction::triggered, this, &FrmMain::DesbanearClick);
  connect(List2, &ui::ListBox::Click, this, &FrmMain::List2Click);
  connect(List3, &ui::ListBox::Click, this, &FrmMain::List3Click);
  connect(List4, &ui::ListBox::Click, this, &FrmMain::List4Click);
  connect(Label5, &ui::LinkLabel::Click, this, &FrmMain::Label5Click);
  connect(Label5, &ui::LinkLabel::MouseMove, this, &FrmMain::Label5MouseMove);
  connect(icono, &ctxSysTray::MouseUp, this, &FrmMain::iconoMouseUp);
  connect(icono, &ctxSysTray::DblClick, this, &FrmMain::iconoDblClick);
  connect(mostrar, &QAction::triggered, this, &FrmMain::mostrarClick);
  connect(Ocultar, &QAction::triggered, this, &FrmMain::OcultarClick);
  connect(Salir, &QAction::triggered, this, &FrmMain::SalirClick);
}

void FrmMain::Place(QWidget* control, int left, int top, int width, int height) const {
  control->setGeometry(TwipsX(left), TwipsY(top), TwipsX(width), TwipsY(height));
}

int FrmMain::TwipsX(int twips) const { return platform::TwipsToPixelsX(*this, twips); }
int FrmMain::TwipsY(int twips) const { return platform::TwipsToPixelsY(*this, twips); }

void FrmMain::DescribeBans(std::function<std::string(const std::string& entry)> tip) {
  List1->Describe(std::move(tip));
}
