#pragma once
// The clicks the tray control raised, as text in the order raised: "MouseDown 1",
// "MouseUp 2", "DblClick 1" (the table's buttons: 1 left, 2 right).
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "tray/ctx_sys_tray.h"

class RaisedClicks {
 public:
  // `tray` must outlive the recording, which must not move.
  explicit RaisedClicks(ctxSysTray* tray) {
    QObject::connect(tray, &ctxSysTray::MouseDown, [this](std::int16_t b, std::int16_t, float, float) {
      events << QStringLiteral("MouseDown %1").arg(b);
    });
    QObject::connect(tray, &ctxSysTray::MouseUp, [this](std::int16_t b, std::int16_t, float, float) {
      events << QStringLiteral("MouseUp %1").arg(b);
    });
    QObject::connect(tray, &ctxSysTray::DblClick,
                     [this](std::int16_t b) { events << QStringLiteral("DblClick %1").arg(b); });
  }
  RaisedClicks(const RaisedClicks&) = delete;
  RaisedClicks& operator=(const RaisedClicks&) = delete;

  QStringList events;
};
