#include "tray/ctx_sys_tray.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "platform/qt/ansi_code_page.h"
#include "platform/qt/shell_handles.h"
#include "platform/qt/twips.h"

using namespace platform;

namespace {

const QString kTrayIconKey = QStringLiteral("TrayIcon");
constexpr int kSideTwips = 250;

// A text field of N characters: the text, one NUL, blanks up to N; a text of N characters
// or more fills the field with its first N and no NUL.
template <std::size_t N>
void FillText(char (&field)[N], const QString& text) {
  const QByteArray bytes = ToAnsi(text);
  const std::size_t length = std::min(N, static_cast<std::size_t>(bytes.size()));
  std::memset(field, ' ', N);
  std::memcpy(field, bytes.constData(), length);
  if (length < N) field[length] = '\0';
}

enum class Event { MouseMouse, MouseDown, MouseUp, DblClick };

struct Decoding {
  std::uint32_t code;
  Event event;
  std::int16_t button;
};

constexpr std::array<Decoding, 7> kDecoding = {{
    {WM_MOUSEMOVE, Event::MouseMouse, 0},
    {WM_LBUTTONDOWN, Event::MouseDown, 1},
    {WM_LBUTTONUP, Event::MouseUp, 1},
    {WM_LBUTTONDBLCLK, Event::DblClick, 1},
    {WM_RBUTTONDOWN, Event::MouseDown, 2},
    {WM_RBUTTONUP, Event::MouseUp, 2},
    {WM_RBUTTONDBLCLK, Event::DblClick, 2},
}};

std::int16_t ButtonMask(Qt::MouseButtons buttons) {
  return static_cast<std::int16_t>((buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
                                   (buttons & Qt::MiddleButton ? 4 : 0));
}

std::int16_t ShiftMask(Qt::KeyboardModifiers modifiers) {
  return static_cast<std::int16_t>((modifiers & Qt::ShiftModifier ? 1 : 0) |
                                   (modifiers & Qt::ControlModifier ? 2 : 0) |
                                   (modifiers & Qt::AltModifier ? 4 : 0));
}

}  // namespace

ctxSysTray::ctxSysTray(QWidget* parent) : ctxSysTray(PropertyBag(), parent) {}

ctxSysTray::ctxSysTray(const PropertyBag& properties, QWidget* parent) : QWidget(parent) {
  // Real pointer moves over the face reach the notification too, as the shell's do.
  setMouseTracking(true);
  SetTrayIcon(properties.value(kTrayIconKey, QVariant::fromValue(trayIcon_)).value<QIcon>());
  KeepSquare();
}

ctxSysTray::~ctxSysTray() { RemoveIconFromSystray(); }

QIcon ctxSysTray::TrayIcon() const { return trayIcon_; }

void ctxSysTray::SetTrayIcon(const QIcon& newPic) {
  trayIcon_ = newPic;
  update();
}

void ctxSysTray::WriteProperties(PropertyBag& properties) const {
  properties.insert(kTrayIconKey, QVariant::fromValue(trayIcon_));
}

IconHandle ctxSysTray::PictureHandle() const {
  if (trayIcon_.isNull()) throw std::runtime_error("ctxSysTray: no TrayIcon picture is stored");
  return IconHandleOf(trayIcon_);
}

void ctxSysTray::AddIconToSystray(const QString& ToolTip) {
  nid_.cbSize = NOTIFYICONDATAA_SIZE;
  nid_.hWnd = WindowHandleOf(this);
  nid_.uID = 1;
  nid_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  nid_.uCallbackMessage = WM_MOUSEMOVE;
  nid_.hIcon = PictureHandle();
  FillText(nid_.szTip, ToolTip);
  nid_.dwState = 0;
  nid_.dwStateMask = 0;
  Shell_NotifyIconA(NIM_ADD, &nid_);
  if (hostMenu_) SetNotifyIconMenu(nid_.hWnd, nid_.uID, hostMenu_);
}

void ctxSysTray::UpdateIcon(const QString& ToolTip) {
  nid_.hWnd = WindowHandleOf(this);
  nid_.uFlags = NIF_ICON | NIF_TIP;
  nid_.hIcon = PictureHandle();
  FillText(nid_.szTip, ToolTip);
  Shell_NotifyIconA(NIM_MODIFY, &nid_);
}

void ctxSysTray::RemoveIconFromSystray() {
  nid_.hWnd = WindowHandleOf(this);
  Shell_NotifyIconA(NIM_DELETE, &nid_);
}

void ctxSysTray::Popup(const QString& Message, const QString& Title, std::int32_t IconType) {
  nid_.hWnd = WindowHandleOf(this);
  nid_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  FillText(nid_.szInfo, Message);
  FillText(nid_.szInfoTitle, Title);
  nid_.dwInfoFlags = static_cast<std::uint32_t>(IconType);
  Shell_NotifyIconA(NIM_MODIFY, &nid_);
}

void ctxSysTray::HidePopUp() {
  nid_.hWnd = WindowHandleOf(this);
  nid_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  FillText(nid_.szInfo, QString());
  FillText(nid_.szInfoTitle, QString());
  nid_.dwInfoFlags = 0;
  Shell_NotifyIconA(NIM_MODIFY, &nid_);
}

void ctxSysTray::SetHostMenu(QMenu* menu) {
  hostMenu_ = menu;
  SetNotifyIconMenu(WindowHandleOf(this), nid_.uID, menu);
}

void ctxSysTray::OnShellMouseMove(std::int16_t Button, std::int16_t Shift, float X, float Y) {
  static_cast<void>(Button);  // the event's button comes from the decoding table
  const float code = X / TwipsPerPixelX(*this);
  for (const Decoding& row : kDecoding) {
    if (code != static_cast<float>(row.code)) continue;
    switch (row.event) {
      case Event::MouseMouse: emit MouseMouse(X, Y); break;
      case Event::MouseDown: emit MouseDown(row.button, Shift, X, Y); break;
      case Event::MouseUp: emit MouseUp(row.button, Shift, X, Y); break;
      case Event::DblClick: emit DblClick(row.button); break;
    }
    return;
  }
}

void ctxSysTray::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  trayIcon_.paint(&painter, rect());
}

void ctxSysTray::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  KeepSquare();
}

void ctxSysTray::mouseMoveEvent(QMouseEvent* event) {
  OnShellMouseMove(ButtonMask(event->buttons()), ShiftMask(event->modifiers()),
                   static_cast<float>(event->position().x()) * TwipsPerPixelX(*this),
                   static_cast<float>(event->position().y()) * TwipsPerPixelY(*this));
}

// Fixed, not just resized: a hidden control gets its resize events only when shown, and
// the host must see the square at once.
void ctxSysTray::KeepSquare() {
  const QSize square(TwipsToPixelsX(*this, kSideTwips), TwipsToPixelsY(*this, kSideTwips));
  if (minimumSize() != square || maximumSize() != square) setFixedSize(square);
}
