#pragma once
// Driving Qt widgets from a test: modal dialogs, the event loop, the desktop's openers.
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

namespace ui_test {

// Runs `act` on the first modal dialog (or pop-up menu, with popup true) to appear while
// the returned watch lives, from inside the nested event loop that shows it.
inline std::unique_ptr<QTimer> WhenModalAppears(std::function<void(QWidget*)> act, bool popup = false) {
  auto poll = std::make_unique<QTimer>();
  QObject::connect(
      poll.get(), &QTimer::timeout, poll.get(), [timer = poll.get(), act = std::move(act), popup] {
        QWidget* shown = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (shown == nullptr || !shown->isVisible()) return;
        timer->stop();
        act(shown);
      });
  poll->start(5);
  return poll;
}

// What a message box showed.
struct SeenMessage {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Reads `modal` as a message box; false when it is something else.
inline bool ReadMessage(QWidget* modal, SeenMessage& seen) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  if (box == nullptr) return false;
  seen = SeenMessage{box->text(), box->windowTitle(), box->icon(), box->standardButtons()};
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void RunEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` holds, for at most `ms` milliseconds (generous: the
// machine may be loaded); whether it came to hold.
inline bool RunEventsUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() >= ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Records what the desktop is asked to open, for the schemes it is installed for.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  explicit OpenedUrls(const QStringList& schemes) : schemes_(schemes) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  ~OpenedUrls() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }

 private:
  QStringList schemes_;
};

}  // namespace ui_test
