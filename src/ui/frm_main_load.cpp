#include "ui/frm_main.h"

#include <QMessageBox>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "guard/guard_settings.h"
#include "platform/kernel/capabilities.h"
#include "settings/settings.h"
#include "tray/ctx_sys_tray.h"
#include "ui/list_box.h"

// Loading: the settings read, the tray icon, the firewall and the greeting with start-up's
// warnings, then the settings used or the program refused.

namespace {

const QString kGreeting = QStringLiteral("Velmora By Quenby[xD] Activado");
const QString kBalloonTitle = QStringLiteral("Seguridad Zelt-Quenby[xD]");
// What is missing, and where the README tells how to give it: the recipe itself, a command
// line in English, is for standard error.
const QString kNoCutPermission =
    QStringLiteral("Sin permiso para cortar conexiones: falta CAP_NET_ADMIN (vea Privileges en el README)");
const QString kCannotCut = QStringLiteral("No se pueden cortar conexiones");
const QString kNoFirewallPermission =
    QStringLiteral("Sin permiso para usar el cortafuegos: falta CAP_NET_ADMIN (vea Privileges en el README)");
const QString kNoFirewall = QStringLiteral("Sin cortafuegos: los baneos solo cortan conexiones");
const QString kFirewallTableTaken =
    QStringLiteral("Sin cortafuegos: otro proceso tiene la tabla de esta instalacion");
constexpr std::int32_t kInformationIcon = 1;
constexpr std::int32_t kWarningIcon = 2;

// Below 2, the second connection of a pair reaches the maximum (the first is never tested).
ui::StartUpWarning LowMaxConexWarning(const settings::LoadResult& loaded) {
  const QString banned = QStringLiteral("toda Ip con 2 conexiones a un puerto sera baneada");
  const QString line = loaded.settings.MaxConexGiven
                           ? QStringLiteral("MaxConex = %1: ").arg(loaded.settings.MaxConex) + banned
                           : QStringLiteral("Falta MaxConex en [Configuracion]: ") + banned;
  return {line, QStringLiteral(" (%1)").arg(QString::fromStdString(loaded.path))};
}

// A word for Cortafuegos ("no", "off") may have meant it off: only 0 turns it off, and the
// operator hears that the firewall stays.
ui::StartUpWarning FirewallNotANumberWarning(const settings::LoadResult& loaded) {
  return {QStringLiteral("Cortafuegos = \"%1\" no es un numero: el cortafuegos sigue activo")
              .arg(QString::fromStdString(loaded.settings.FirewallNotANumber)),
          QStringLiteral(" (%1; only Cortafuegos=0 turns it off)").arg(QString::fromStdString(loaded.path))};
}

// A prefix outside 48 to 128 is held at the nearer limit: the operator hears what it counts by.
ui::StartUpWarning Ipv6PrefixWarning(const settings::LoadResult& loaded) {
  return {QStringLiteral("PrefijoIPv6 = %1 fuera de 48 a 128: se cuenta por /%2")
              .arg(loaded.settings.Ipv6PrefixWritten)
              .arg(loaded.settings.Ipv6Prefix),
          QStringLiteral(" (%1)").arg(QString::fromStdString(loaded.path))};
}

// Each entry of IpsIgnoradas that was left out, and a list that leaves every address alone:
// the guard then guards nothing, which the operator may mean (a trial run) but must know. A
// list of thousands of bad entries (a file of some other kind pasted in) is told by its first
// few and a count, each shown at most kShownEntry characters long: a line per entry would
// bury the journal and the balloon.
constexpr qsizetype kToldEntries = 5;
constexpr qsizetype kShownEntry = 64;

QString ShownEntry(const std::string& entry) {
  const QString text = QString::fromStdString(entry);
  return text.size() <= kShownEntry ? text : text.left(kShownEntry) + QStringLiteral("...");
}

QList<ui::StartUpWarning> IgnoreListWarnings(const guard::IgnoreList& ignored) {
  QList<ui::StartUpWarning> warnings;
  for (const guard::RejectedEntry& rejected : ignored.rejected) {
    if (warnings.size() == kToldEntries) {
      const qsizetype more = static_cast<qsizetype>(ignored.rejected.size()) - kToldEntries;
      warnings.append({QStringLiteral("IpsIgnoradas: %1 entradas mas quedan fuera").arg(more),
                       QStringLiteral(" (%1 entries in all are left out; the first %2 are told above)")
                           .arg(ignored.rejected.size())
                           .arg(kToldEntries)});
      break;
    }
    const QString entry = ShownEntry(rejected.entry);
    if (rejected.why == guard::RejectedEntry::Why::HostBitsSet) {
      warnings.append({QStringLiteral("IpsIgnoradas: \"%1\" no es un rango").arg(entry),
                       QStringLiteral(" (left out: the address has bits set past its prefix; the range "
                                      "would be written %1)")
                           .arg(QString::fromStdString(rejected.range))});
    } else {
      warnings.append(
          {QStringLiteral("IpsIgnoradas: \"%1\" no es una Ip ni un rango").arg(entry),
           QStringLiteral(" (left out: an entry is an address such as 203.0.113.5 or 2001:db8::5, "
                          "or a range such as 192.168.0.0/16 or 2001:db8::/32)")});
    }
  }
  if (ignored.addresses.CoversEverything()) {
    warnings.append({QStringLiteral("IpsIgnoradas abarca todas las Ips: no se vigila ninguna"),
                     QStringLiteral(" (no connection is counted, cut or banned)")});
  }
  return warnings;
}

// A file that cannot be used ends the program at start, like a missing one: read as empty,
// it would ban every address at its second connection.
std::optional<ui::Refusal> SettingsRefusal(const settings::LoadResult& loaded) {
  const QString title = QStringLiteral("error!!!");
  const QString path = QString::fromStdString(loaded.path);
  switch (loaded.outcome) {
    case settings::LoadOutcome::Loaded: return std::nullopt;
    case settings::LoadOutcome::Missing:
      return ui::Refusal{QMessageBox::Critical, title,
                         QStringLiteral("No se encontro el archivo de configuración"), path};
    case settings::LoadOutcome::Unreadable:
      return ui::Refusal{QMessageBox::Critical, title,
                         QStringLiteral("No se pudo leer el archivo de configuración: ") +
                             QString::fromLocal8Bit(std::strerror(loaded.error)),
                         path};
    case settings::LoadOutcome::TooLarge:
      return ui::Refusal{QMessageBox::Critical, title,
                         QStringLiteral("El archivo de configuración pasa de 1 MiB"), path};
  }
  return std::nullopt;
}

}  // namespace

bool FrmMain::FormLoad() {
  // Read before the greeting, which tells what start-up found in it; reading has nothing to
  // show, so the icon and the greeting still come before a refusal, and nothing of the file
  // reaches the guard before them.
  const settings::LoadResult loaded = settings::LoadSettings(programFolder_.toStdString());
  icono->AddIconToSystray(kGreeting);
  if (loaded.outcome == settings::LoadOutcome::Loaded && loaded.settings.Firewall) {
    firewallError_ = engine_.StartFirewall();
  }
  guard::GuardSettings prepared = guard::PrepareSettings(loaded.settings);
  Greet(StartUpWarnings(loaded, prepared.ignored));
  if (const std::optional<ui::Refusal> refusal = SettingsRefusal(loaded)) {
    ui::Refuse(*refusal, refusals_);
    return false;
  }
  engine_.ApplySettings(std::move(prepared));
  loaded_ = loaded.settings;
  List1->setFocus();
  return true;
}

QList<ui::StartUpWarning> FrmMain::StartUpWarnings(const settings::LoadResult& loaded,
                                                   const guard::IgnoreList& ignored) const {
  QList<ui::StartUpWarning> warnings;
  // Without the right to cut, every later "Ip Bloqueda" balloon would report a cut that
  // never happened, and without the firewall a ban would not hold against reconnects as the
  // balloon says: the user hears of each once, here.
  if (cutPermission_ == EPERM) {
    warnings.append(
        {kNoCutPermission,
         QStringLiteral(" (%1); give the program the right with '%2' on its binary, or run it as root")
             .arg(QString::fromLocal8Bit(std::strerror(cutPermission_)),
                  QString::fromLatin1(platform::kSetcapRecipe))});
  } else if (cutPermission_ != 0) {
    // No right would mend it: the kernel has no socket destroy, or the trial cut of a
    // loopback connection of its own could not be made.
    warnings.append({kCannotCut, QStringLiteral(" (%1): the trial cut of a loopback connection failed")
                                     .arg(QString::fromLocal8Bit(std::strerror(cutPermission_)))});
  }
  // The firewall is tried again every few seconds, and the journal says when it works.
  if (firewallError_ == EBUSY) {
    warnings.append(
        {kFirewallTableTaken,
         QStringLiteral(" (%1): a process that is no copy of this installation holds its firewall "
                        "table, named after the folder; bans hold by cuts alone until it lets go, "
                        "and the table is tried again every 5 seconds")
             .arg(QString::fromLocal8Bit(std::strerror(firewallError_)))});
  } else if (firewallError_ != 0) {
    warnings.append({firewallError_ == EPERM ? kNoFirewallPermission : kNoFirewall,
                     QStringLiteral(" (%1); bans hold by cuts alone, and the table is tried again every 5 "
                                    "seconds. The firewall needs CAP_NET_ADMIN and a kernel with nf_tables; "
                                    "Cortafuegos=0 in Config.ini turns it off")
                         .arg(QString::fromLocal8Bit(std::strerror(firewallError_)))});
  }
  if (loaded.outcome == settings::LoadOutcome::Loaded && !loaded.settings.FirewallNotANumber.empty()) {
    warnings.append(FirewallNotANumberWarning(loaded));
  }
  if (loaded.outcome == settings::LoadOutcome::Loaded && loaded.settings.MaxConex < 2) {
    warnings.append(LowMaxConexWarning(loaded));
  }
  if (loaded.outcome == settings::LoadOutcome::Loaded && loaded.settings.Ipv6PrefixClamped) {
    warnings.append(Ipv6PrefixWarning(loaded));
  }
  warnings.append(IgnoreListWarnings(ignored));
  return warnings;
}

void FrmMain::Greet(const QList<ui::StartUpWarning>& warnings) {
  if (warnings.isEmpty()) {
    icono->Popup(kGreeting, kBalloonTitle, kInformationIcon);
    return;
  }
  icono->Popup(ui::GreetingWith(kGreeting, warnings), kBalloonTitle, kWarningIcon);
  ui::WriteToStandardError(warnings);
}
