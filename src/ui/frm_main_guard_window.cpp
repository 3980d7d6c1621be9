#include <QLabel>
#include <QPushButton>

#include "tray/ctx_sys_tray.h"
#include "ui/frm_main.h"

// What the engine tells its window: the tray balloon, Label1's total and Command2's caption.

void FrmMain::OnAlert(const guard::Alert& alert) {
  icono->Popup(QString::fromUtf8(alert.message.data(), static_cast<qsizetype>(alert.message.size())),
               QString::fromUtf8(alert.title.data(), static_cast<qsizetype>(alert.title.size())),
               alert.iconType);
}

void FrmMain::OnTableCounted(std::int32_t, const std::string& caption) {
  Label1->setText(QString::fromStdString(caption));
}

void FrmMain::OnPaused() { Command2->setText(QStringLiteral("Seguir")); }

void FrmMain::OnResumed() { Command2->setText(QStringLiteral("Pausa")); }
