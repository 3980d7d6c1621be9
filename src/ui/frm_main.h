#pragma once
// The main window: a face of the guard engine. It shows the engine's lists, its total and
// its pause, with the tray icon and its balloons, and turns the user's commands into the
// engine's operations.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "guard/guard_engine.h"
#include "guard/guard_events.h"
#include "settings/settings.h"
#include "ui/refusal.h"
#include "ui/start_up_warnings.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class ctxSysTray;

namespace settings {
struct LoadResult;
}  // namespace settings
namespace ui {
class LinkLabel;
class ListBox;
}  // namespace ui

class FrmMain : public QWidget, public guard::GuardObserver {
  Q_OBJECT
 public:
  // `engine` must outlive the window; `programFolder` holds Config.ini and log.txt;
  // `cutPermission` is what the start-up probe answered (0 when this process may cut
  // connections, an errno value otherwise); `refusals` is where the load tells why the
  // program cannot go on.
  FrmMain(guard::GuardEngine& engine, const QString& programFolder, int cutPermission,
          ui::RefusalOutput refusals = ui::RefusalOutput::MessageBox);
  ~FrmMain() override;

  // The load handler, run once before the window is first shown: the tray icon and the
  // greeting (with the firewall's table made when the settings ask for it), then the
  // settings handed to the engine. False when Config.ini is missing, unreadable or too
  // large: its refusal has been told, and the program must end without showing the window.
  bool FormLoad();
  // The settings FormLoad read, for the faces main starts after it.
  const settings::Settings& LoadedSettings() const { return loaded_; }
  // What the ban list's tooltip says of an entry: who banned it, when not this guard.
  void DescribeBans(std::function<std::string(const std::string& entry)> tip);

  guard::GuardState& State() { return engine_.State(); }

  // From now on a byte on `fd` (the pipe of platform::WatchEndSignals) ends the program
  // the way Salir does.
  void EndOnSignals(int fd);
  // `last` runs when the program ends (Salir or a signal), before the process goes.
  void AtEnd(std::function<void()> last) { atEnd_ = std::move(last); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

  // Whether a notification area is there to bring a hidden window back from.
  virtual bool TrayHostPresent() const;
  // Ends the process at once: no close request, no further handler, no destructor.
  virtual void EndProgram();

 private:
  // Building (frm_main.cpp).
  void BuildWindow();
  void BuildFrame1();
  void BuildFrame2();
  void BuildCreditLine();
  void BuildMenus();
  void BuildTrayIcon();
  void SetTabOrder();
  void ConnectEvents();

  // Places `control` at a twip position and size inside its container.
  void Place(QWidget* control, int left, int top, int width, int height) const;
  int TwipsX(int twips) const;
  int TwipsY(int twips) const;

  // Loading (frm_main_load.cpp).
  QList<ui::StartUpWarning> StartUpWarnings(const settings::LoadResult& loaded,
                                            const guard::IgnoreList& ignored) const;
  void Greet(const QList<ui::StartUpWarning>& warnings);

  // What the engine tells its window (frm_main_guard_window.cpp).
  void OnAlert(const guard::Alert& alert) override;
  void OnTableCounted(std::int32_t total, const std::string& caption) override;
  void OnPaused() override;
  void OnResumed() override;

  // The event handlers (frm_main_handlers.cpp).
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

  guard::GuardEngine& engine_;
  const QString programFolder_;
  const int cutPermission_;
  const ui::RefusalOutput refusals_;
  // Why the firewall set is not in use though the settings ask for it: 0 when it is, or
  // when they do not.
  int firewallError_ = 0;
  settings::Settings loaded_;
  std::function<void()> atEnd_;

  // The controls, as the window lays them out (frm_main.cpp).
  QGroupBox* Frame1 = nullptr;      // "Ips Corruptas": the ban list and its commands
  ui::ListBox* List1 = nullptr;     // the ban list (the engine's List1), oldest first
  QLabel* Label1 = nullptr;         // "Total Conexiones = " and the last table's row count
  ctxSysTray* icono = nullptr;      // the notification-area icon, its balloons and clicks
  QPushButton* Command2 = nullptr;  // "Pausa" / "Seguir": pauses and resumes the engine
  QPushButton* Command1 = nullptr;  // "Ver log": opens log.txt
  QGroupBox* Frame2 = nullptr;      // "Trafico de Red": the tally and the allowed ports
  ui::ListBox* List2 = nullptr;     // the tally's remote addresses (the engine's List2)
  ui::ListBox* List3 = nullptr;     // the tally's local ports (the engine's List3)
  ui::ListBox* List4 = nullptr;     // the tally's counts (the engine's List4)
  ui::ListBox* List5 = nullptr;     // the allowed local ports (the engine's List5)
  QLabel* Label2 = nullptr;         // heading "Ip Remota", under List2
  QLabel* Label3 = nullptr;         // heading "Puerto Local", under List3
  QLabel* Label4 = nullptr;         // heading "Conexiones", under List4
  QLabel* Label6 = nullptr;         // heading "Permitidos", under List5
  ui::LinkLabel* Label5 = nullptr;  // the credit line, a link to the product's web site

  QMenu* Menu = nullptr;         // List1's pop-up menu
  QAction* Banear = nullptr;     // "Banear Ip": bans an address typed by hand
  QAction* Desbanear = nullptr;  // "Desbanear Ip": lifts the selected ban
  QMenu* opciones = nullptr;     // icono's pop-up menu
  QAction* mostrar = nullptr;    // "Mostrar": shows the window
  QAction* Ocultar = nullptr;    // "Ocultar": hides it (or minimises it without a tray)
  QAction* sa = nullptr;         // the separator before Salir
  QAction* Salir = nullptr;      // "Salir": the one way to end the program
};
