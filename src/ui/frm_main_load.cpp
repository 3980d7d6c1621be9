#include "ui/frm_main.h"

#include <QMessageBox>
#include <QStringList>
#include <cerrno>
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
const QString kNoFirewallPermission = QStringLiteral("Sin permiso para usar el cortafuegos");
const QString kNoFirewall = QStringLiteral("Sin cortafuegos: los baneos solo cortan conexiones");
constexpr std::int32_t kInformationIcon = 1;
constexpr std::int32_t kWarningIcon = 2;

}  // namespace

bool FrmMain::FormLoad() {
  state_.BanTickCount = 0;
  // Read before the greeting, which tells what the settings could not have: reading has
  // nothing to show, so the icon and the greeting still come before a missing file's message.
  const std::optional<settings::Settings> loaded = settings::LoadSettings(programFolder_.toStdString());
  icono->AddIconToSystray(kGreeting);
  if (loaded && loaded->Firewall) StartFirewall();
  Greet();
  if (!loaded) {
    QMessageBox::critical(nullptr, QStringLiteral("error!!!"),
                          QStringLiteral("No se encontro el archivo de configuración"));
    return false;
  }
  UseSettings(*loaded);
  List1->setFocus();
  return true;
}

// A table left by a copy that was killed goes first; the set then follows the ban list.
void FrmMain::StartFirewall() {
  if (firewall_ == nullptr) return;
  firewallError_ = firewall_->Create();
  firewallInUse_ = firewallError_ == 0;
  actions_.UseFirewall(firewallInUse_ ? firewall_ : nullptr);
}

// Without the right to cut, every later "Ip Bloqueda" balloon would report a cut that
// never happened, and without the firewall a ban would not hold against reconnects as the
// balloon says: the user hears of each once, here.
void FrmMain::Greet() {
  QStringList warnings;
  if (cutPermission_ != 0) {
    warnings << kNoCutPermission;
    std::fprintf(
        stderr,
        "velmora: %s (%s); give the program the right with 'setcap cap_net_admin,cap_bpf,cap_perfmon+ep' "
        "on its binary, or run it as root\n",
        kNoCutPermission.toLocal8Bit().constData(), std::strerror(cutPermission_));
  }
  if (firewallError_ != 0) {
    const QString& warning = firewallError_ == EPERM ? kNoFirewallPermission : kNoFirewall;
    warnings << warning;
    std::fprintf(stderr,
                 "velmora: %s (%s); bans hold by cuts alone. The firewall needs CAP_NET_ADMIN and a "
                 "kernel with nf_tables; Cortafuegos=0 in Config.ini turns it off\n",
                 warning.toLocal8Bit().constData(), std::strerror(firewallError_));
  }
  if (warnings.isEmpty()) {
    icono->Popup(kGreeting, kBalloonTitle, kInformationIcon);
    return;
  }
  icono->Popup(kGreeting + QLatin1Char('\n') + warnings.join(QLatin1Char('\n')), kBalloonTitle, kWarningIcon);
}

void FrmMain::UseSettings(const settings::Settings& loaded) {
  state_.MaxConex = loaded.MaxConex;
  state_.BanTicks = loaded.BanTicks;
  state_.NPermitidos = loaded.NPermitidos;
  state_.BlockPorts = loaded.BlockPorts;
  for (const std::string& port : loaded.AllowedPorts) state_.List5.Append(port);
  settingsLoaded_ = true;
}
