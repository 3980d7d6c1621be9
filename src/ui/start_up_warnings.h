#pragma once
// What start-up has to say about how the guard will run (no right to cut, a maximum that
// bans everyone, ...): each warning is a line of the greeting balloon, and once a line on
// standard error.
#include <QList>
#include <QString>

namespace ui {

struct StartUpWarning {
  QString line;    // in the balloon, and first on standard error
  QString detail;  // after it on standard error only: the reason, the file, what to do
};

// The greeting with one warning line under it for each.
QString GreetingWith(const QString& greeting, const QList<StartUpWarning>& warnings);

// One line each on standard error: "velmora: LINE DETAIL".
void WriteToStandardError(const QList<StartUpWarning>& warnings);

}  // namespace ui
