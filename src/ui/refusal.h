#pragma once
// Start-up's refusals: the messages after which the program ends instead of guarding.
#include <QMessageBox>
#include <QString>

namespace ui {

struct Refusal {
  QMessageBox::Icon icon;
  QString title;
  QString text;    // what the message box says
  QString detail;  // added on standard error: which file, which reason
};

// Where a refusal is told. On the offscreen platform a message box is seen by nobody and
// closed by nobody, so the program would hang in it instead of ending.
enum class RefusalOutput { MessageBox, StandardError };

// The output for the platform this QApplication runs on.
RefusalOutput RefusalOutputForThisPlatform();

// Shows `refusal` in a modal box with a single OK button and returns once it is closed,
// or writes "velmora: TEXT (DETAIL)" on standard error and returns at once.
void Refuse(const Refusal& refusal, RefusalOutput output);

}  // namespace ui
