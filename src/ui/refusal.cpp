#include "ui/refusal.h"

#include <QGuiApplication>
#include <cstdio>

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
  std::fprintf(stderr, "velmora: %s%s\n", refusal.text.toLocal8Bit().constData(),
               detail.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace ui
