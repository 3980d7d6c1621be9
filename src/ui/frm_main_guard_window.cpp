#include "ui/frm_main.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

// What the guard asks of its window: Label1's caption, Command2's, and Timer1.

void FrmMain::SetLabel1Caption(const std::string& caption) {
  Label1->setText(QString::fromStdString(caption));
}

std::string FrmMain::Command2Caption() const { return Command2->text().toStdString(); }

void FrmMain::SetCommand2Caption(const std::string& caption) {
  Command2->setText(QString::fromStdString(caption));
}

void FrmMain::SetTimer1Enabled(bool enabled) {
  if (enabled) {
    Timer1->start();
  } else {
    Timer1->stop();
  }
}
