#pragma once
// The notification-area icon control: owns one tray icon, its tip and balloon, and
// turns the shell's mouse notifications into four events.
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <cstdint>

#include "platform/qt/notify_icon_data.h"
#include "platform/qt/shell_notify_icon.h"

class QMenu;

class ctxSysTray : public QWidget, public platform::ShellMouseTarget {
  Q_OBJECT
 public:
  // The control's persisted properties as the host saves and restores them: "TrayIcon"
  // holds a QIcon.
  using PropertyBag = QVariantMap;

  explicit ctxSysTray(QWidget* parent = nullptr);
  // Creation from stored properties: "TrayIcon", or the current face when it is absent.
  explicit ctxSysTray(const PropertyBag& properties, QWidget* parent = nullptr);
  ~ctxSysTray() override;

  QIcon TrayIcon() const;
  void SetTrayIcon(const QIcon& newPic);
  // Writes "TrayIcon" into `properties`.
  void WriteProperties(PropertyBag& properties) const;

  // AddIconToSystray and UpdateIcon throw std::runtime_error, without calling the shell,
  // when no TrayIcon picture is stored.
  void AddIconToSystray(const QString& ToolTip);
  void UpdateIcon(const QString& ToolTip);
  void RemoveIconFromSystray();
  void Popup(const QString& Message, const QString& Title, std::int32_t IconType);
  void HidePopUp();

  // The menu shown where the tray host draws the icon's menu itself (a StatusNotifierItem
  // host): there a right click never reaches the control. Each new icon gets it again.
  void SetHostMenu(QMenu* menu);

  // The control's mouse-move notification, X and Y in twips: the shell's reports for the
  // tray icon and the pointer's moves over the control's face both come here.
  void OnShellMouseMove(std::int16_t Button, std::int16_t Shift, float X, float Y) override;

 signals:
  void MouseMouse(float X, float Y);
  void MouseDown(std::int16_t Button, std::int16_t Shift, float X, float Y);
  void MouseUp(std::int16_t Button, std::int16_t Shift, float X, float Y);
  void DblClick(std::int16_t Button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void KeepSquare();
  platform::IconHandle PictureHandle() const;

  QIcon trayIcon_;
  platform::NOTIFYICONDATAA nid_{};
  QPointer<QMenu> hostMenu_;
};
