#pragma once
// The main window: home of the guard's lists and flags, its clock and its tray icon, and
// the user's commands.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "guard/guard_state.h"
#include "guard/guard_window.h"
#include "guard/host_actions.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class ctxSysTray;

namespace settings {
struct Settings;
}
namespace ui {
class LinkLabel;
class ListBox;
}  // namespace ui

class FrmMain : public QWidget, public guard::GuardWindow {
  Q_OBJECT
 public:
  // `programFolder` holds Config.ini and log.txt; `cutPermission` is what the start-up
  // probe answered (0 when this process may cut connections, an errno value otherwise).
  FrmMain(const QString& programFolder, int cutPermission);
  ~FrmMain() override;

  // The load handler, run once before the window is first shown: the tray icon and the
  // greeting, then the settings. False when Config.ini is missing: its message has been
  // shown, and the program must end without showing the window.
  bool FormLoad();

  guard::GuardState& State() { return state_; }

  // What the guard asks of its window.
  void SetLabel1Caption(const std::string& caption) override;
  std::string Command2Caption() const override;
  void SetCommand2Caption(const std::string& caption) override;
  void SetTimer1Enabled(bool enabled) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

  // Whether a notification area is there to bring a hidden window back from.
  virtual bool TrayHostPresent() const;
  // Ends the process at once: no close request, no further handler, no destructor.
  virtual void EndProgram();

 private:
  void BuildWindow();
  void BuildFrame1();
  void BuildFrame2();
  void BuildCreditLine();
  void BuildMenus();
  void BuildTrayIcon();
  void BuildTimer();
  void SetTabOrder();
  void ConnectEvents();

  // Places `control` at a twip position and size inside its container.
  void Place(QWidget* control, int left, int top, int width, int height) const;
  int TwipsX(int twips) const;
  int TwipsY(int twips) const;

  void Greet();
  void UseSettings(const settings::Settings& loaded);

  void Timer1Timer();
  void Command1Click();
  void Command2Click();
  void List1MouseUp(std::int16_t button);
  void BanearClick();
  void DesbanearClick();
  void List2Click();
  void List3Click();
  void List4Click();
  void Label5Click();
  void Label5MouseMove();
  void iconoMouseUp(std::int16_t button, std::int16_t shift, float x, float y);
  void iconoDblClick(std::int16_t button);
  void mostrarClick();
  void OcultarClick();
  void SalirClick();
  void HideOrMinimise();
  void SetLabel5Colour(std::uint32_t bgr);

  guard::GuardState state_;
  const QString programFolder_;
  const int cutPermission_;
  // The scan pass's cuts, balloons (on icono) and log lines (in programFolder_).
  guard::HostActions actions_;
  // Ticks fall due from creation, but none is handled before the settings are in: a
  // scan with MaxConex 0 would ban every address with two connections.
  bool settingsLoaded_ = false;

  QGroupBox* Frame1 = nullptr;
  ui::ListBox* List1 = nullptr;
  QLabel* Label1 = nullptr;
  ctxSysTray* icono = nullptr;
  QPushButton* Command2 = nullptr;
  QPushButton* Command1 = nullptr;
  QGroupBox* Frame2 = nullptr;
  ui::ListBox* List2 = nullptr;
  ui::ListBox* List3 = nullptr;
  ui::ListBox* List4 = nullptr;
  ui::ListBox* List5 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label6 = nullptr;
  ui::LinkLabel* Label5 = nullptr;
  QTimer* Timer1 = nullptr;

  QMenu* Menu = nullptr;
  QAction* Banear = nullptr;
  QAction* Desbanear = nullptr;
  QMenu* opciones = nullptr;
  QAction* mostrar = nullptr;
  QAction* Ocultar = nullptr;
  QAction* sa = nullptr;
  QAction* Salir = nullptr;
};
