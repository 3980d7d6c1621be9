#include "ui/refusal.h"

#include <QGuiApplication>
#include <cstdio>

#include "platform/process/journal_stream.h"

namespace ui {

RefusalOutput RefusalOutputForThisPlatform() {
  return QGuiApplication::platformName() == QLatin1String("offscreen") ? RefusalOutput::StandardError
                                                                       : RefusalOutput::MessageBox;
}

void Refuse(const Refusal& refusal, RefusalOutput output) {
  if (output == RefusalOutput::MessageBox) {
    QMessageBox box(refusal.icon, refusal.title, refusal.text, QMessageBox::Ok);
    box.exec();
    return;
  }
  const QString detail = refusal.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(refusal.detail);
  std::fprintf(stderr, "%svelmora: %s%s\n", platform::JournalPrefix(platform::JournalPriority::Error),
               refusal.text.toLocal8Bit().constData(), detail.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace ui
