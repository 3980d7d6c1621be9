#include "ui/frm_main.h"

#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <optional>

#include "settings/settings.h"
#include "tray/ctx_sys_tray.h"
#include "ui/list_box.h"

// Loading: the tray icon and the greeting, then the settings.

namespace {

const QString kGreeting = QStringLiteral("Velmora By Quenby[xD] Activado");
const QString kBalloonTitle = QStringLiteral("Seguridad Zelt-Quenby[xD]");
const QString kNoCutPermission = QStringLiteral("Sin permiso para cortar conexiones");
constexpr std::int32_t kInformationIcon = 1;
constexpr std::int32_t kWarningIcon = 2;

}  // namespace

bool FrmMain::FormLoad() {
  state_.BanTickCount = 0;
  icono->AddIconToSystray(kGreeting);
  Greet();
  const std::optional<settings::Settings> loaded = settings::LoadSettings(programFolder_.toStdString());
  if (!loaded) {
    QMessageBox::critical(nullptr, QStringLiteral("error!!!"),
                          QStringLiteral("No se encontro el archivo de configuración"));
    return false;
  }
  UseSettings(*loaded);
  List1->setFocus();
  return true;
}

// Without the right to cut, every later "Ip Bloqueda" balloon would report a cut that
// never happened: the user hears of it once, here.
void FrmMain::Greet() {
  if (cutPermission_ == 0) {
    icono->Popup(kGreeting, kBalloonTitle, kInformationIcon);
    return;
  }
  icono->Popup(kGreeting + QLatin1Char('\n') + kNoCutPermission, kBalloonTitle, kWarningIcon);
  std::fprintf(
      stderr,
      "velmora: %s (%s); give the program the right with 'setcap cap_net_admin,cap_bpf,cap_perfmon+ep' "
      "on its binary, or run it as root\n",
      kNoCutPermission.toLocal8Bit().constData(), std::strerror(cutPermission_));
}

void FrmMain::UseSettings(const settings::Settings& loaded) {
  state_.MaxConex = loaded.MaxConex;
  state_.BanTicks = loaded.BanTicks;
  state_.NPermitidos = loaded.NPermitidos;
  state_.BlockPorts = loaded.BlockPorts;
  for (const std::string& port : loaded.AllowedPorts) state_.List5.Append(port);
  settingsLoaded_ = true;
}
