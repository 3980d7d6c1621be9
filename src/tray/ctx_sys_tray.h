#pragma once
// The notification-area icon control: owns one tray icon, its tip and balloon, and
// turns the shell's mouse notifications into four events.
#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>

class ctxSysTray : public QWidget {
  Q_OBJECT
 public:
  explicit ctxSysTray(QWidget* parent = nullptr);
  ~ctxSysTray() override;

  QIcon TrayIcon() const;
  void SetTrayIcon(const QIcon& newPic);

  void AddIconToSystray(const QString& ToolTip);
  void UpdateIcon(const QString& ToolTip);
  void RemoveIconFromSystray();
  void Popup(const QString& Message, const QString& Title, std::int32_t IconType);
  void HidePopUp();

 signals:
  void MouseMouse(float X, float Y);
  void MouseDown(std::int16_t Button, std::int16_t Shift, float X, float Y);
  void MouseUp(std::int16_t Button, std::int16_t Shift, float X, float Y);
  void DblClick(std::int16_t Button);
};
