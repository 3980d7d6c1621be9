#include <QLabel>
#include <QPushButton>

#include "tray/ctx_sys_tray.h"
#include "ui/frm_main.h"

// What the engine tells its window: the tray balloon, Label1's total and Command2's caption.

void FrmMain::OnAlert(const guard::Alert& alert) {
  icono->Popup(QString::fromStdString(alert.message), QString::fromStdString(alert.title), alert.iconType);
}

void FrmMain::OnTableCounted(std::int32_t, const std::string& caption) {
  Label1->setText(QString::fromStdString(caption));
}

void FrmMain::OnPaused() { Command2->setText(QStringLiteral("Seguir")); }

void FrmMain::OnResumed() { Command2->setText(QStringLiteral("Pausa")); }
