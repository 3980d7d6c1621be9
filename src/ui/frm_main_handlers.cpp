#include "ui/frm_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/process/end_signals.h"
#include "platform/process/journal_stream.h"
#include "platform/qt/file_opener.h"
#include "platform/qt/shell_execute.h"
#include "tray/ctx_sys_tray.h"
#include "ui/link_label.h"
#include "ui/start_up.h"
#include "ui/web_host.h"

// The window's event handlers: the clock, the commands, the lists, the credit line, the
// tray icon and its menu.

namespace {

const QString kWebAddress = QStringLiteral("https://") + QLatin1String(ui::kWebHost) + QStringLiteral("/");

// Colours arrive as 0x00BBGGRR.
QColor FromBgr(std::uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFFu), static_cast<int>((bgr >> 8) & 0xFFu),
                static_cast<int>((bgr >> 16) & 0xFFu));
}
constexpr std::uint32_t kLinkBlue = 0xFF0000;
constexpr std::uint32_t kBlack = 0x000000;

// Where nothing can open files (no desktop opener, or no desktop at all), or the opener
// fails (it may be there and still have no application for text, or only one that needs a
// terminal), the user is told where the log is, rather than nothing happening.
void TellWhereTheLogIs(QWidget* window, const QString& log) {
  const QString where = QDir::toNativeSeparators(log);
  if (ui::HasDisplay()) {
    QMessageBox::information(window, QStringLiteral("Ver log"),
                             QStringLiteral("No hay un programa para abrir el log. Está en:\n") + where);
  } else {
    std::fprintf(stderr, "%svelmora: nothing here opens files; the log is %s\n",
                 platform::JournalPrefix(platform::JournalPriority::Notice), where.toLocal8Bit().constData());
  }
}

}  // namespace

void FrmMain::Command2Click() {
  if (engine_.IsPaused()) {
    engine_.Resume();
  } else {
    engine_.Pause();
  }
}

// Before the first ban there is no log: the shell would find no file and do nothing, while
// a desktop's opener may complain in a window of its own, so nothing is asked of it then.
void FrmMain::Command1Click() {
  const QString log = programFolder_ + QStringLiteral("/log.txt");
  if (!QFileInfo::exists(log)) return;
  const bool started = platform::OpenLocalFile(this, log, [this, log](bool opened) {
    if (!opened) TellWhereTheLogIs(this, log);
  });
  if (!started) TellWhereTheLogIs(this, log);
}

void FrmMain::Label5Click() {
  platform::ShellExecuteA(this, QStringLiteral("Open"), kWebAddress, QString(), QString(),
                          platform::SW_SHOWNORMAL);
}

void FrmMain::List1MouseUp(std::int16_t button) {
  if (button == 2) Menu->exec(QCursor::pos());
}

void FrmMain::BanearClick() {
  const QString answer = QInputDialog::getText(this, QStringLiteral("Bloqueador de Ip"),
                                               QStringLiteral("Ingrese la ip que desea banear"));
  if (answer.isEmpty()) return;
  if (engine_.Ban(answer.toStdString()).refusal == guard::Refusal::Ignored) {
    QMessageBox::warning(this, QStringLiteral("Bloqueador de Ip"),
                         QStringLiteral("Esa Ip esta en IpsIgnoradas: no se puede banear"));
  }
}

void FrmMain::DesbanearClick() { engine_.UnbanRow(State().List1.SelectedIndex()); }

// Selecting a row by program runs the selected column's own handler, nested; a row that is
// already selected starts nothing, so one click leaves all three columns on its row.
void FrmMain::List2Click() {
  const int row = State().List2.SelectedIndex();
  State().List4.SetSelectedIndex(row);
  State().List3.SetSelectedIndex(row);
}

void FrmMain::List3Click() {
  const int row = State().List3.SelectedIndex();
  State().List2.SetSelectedIndex(row);
  State().List4.SetSelectedIndex(row);
}

void FrmMain::List4Click() {
  const int row = State().List4.SelectedIndex();
  State().List2.SetSelectedIndex(row);
  State().List3.SetSelectedIndex(row);
}

void FrmMain::Label5MouseMove() { SetLabel5Colour(kLinkBlue); }

// Only the window's own background counts: a move over a frame, a list or a button reaches
// the window too, and must leave the credit line as it is.
void FrmMain::mouseMoveEvent(QMouseEvent* event) {
  if (childAt(event->position().toPoint()) == nullptr) SetLabel5Colour(kBlack);
  QWidget::mouseMoveEvent(event);
}

void FrmMain::SetLabel5Colour(std::uint32_t bgr) {
  QPalette palette = Label5->palette();
  palette.setColor(QPalette::WindowText, FromBgr(bgr));
  Label5->setPalette(palette);
}

void FrmMain::iconoMouseUp(std::int16_t button, std::int16_t, float, float) {
  if (button == 2) opciones->exec(QCursor::pos());
}

void FrmMain::iconoDblClick(std::int16_t) { mostrarClick(); }

void FrmMain::mostrarClick() {
  showNormal();
  raise();
  activateWindow();
}

void FrmMain::OcultarClick() { HideOrMinimise(); }

// Only Salir ends the program; a close request of any source hides the window.
void FrmMain::closeEvent(QCloseEvent* event) {
  event->ignore();
  HideOrMinimise();
}

// Without a notification area a hidden window could never come back, nor the program end:
// there the window is minimised instead.
void FrmMain::HideOrMinimise() {
  if (TrayHostPresent()) {
    hide();
  } else {
    showMinimized();
  }
}

bool FrmMain::TrayHostPresent() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void FrmMain::SalirClick() {
  icono->RemoveIconFromSystray();
  QCoreApplication::processEvents();
  // The kernel would take the table away with the process too; taking it here says so
  // before the end, and a table of another copy is never touched.
  engine_.StopFirewall();
  if (atEnd_) atEnd_();
  EndProgram();
}

void FrmMain::EndOnSignals(int fd) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
    if (platform::TakeEndSignal(fd) != 0) SalirClick();
  });
}

// _Exit ends the process without running the close handler or any destructor: the clock
// stops with the process. Standard output and error are flushed first.
void FrmMain::EndProgram() {
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}
