#include "platform/qt/file_opener.h"

#include <QGuiApplication>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <utility>

namespace platform {
namespace {

QString& StandIn() {
  static QString program;
  return program;
}

QString Opener() {
  if (!StandIn().isEmpty()) return StandIn();
  // Nothing can show a file there, whatever the host has installed.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
  return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

}  // namespace

bool OpenLocalFile(QObject* owner, const QString& path, std::function<void(bool opened)> ended) {
  const QString program = Opener();
  if (program.isEmpty()) return false;
  auto* process = new QProcess(owner);
  process->setProgram(program);
  process->setArguments({path});
  process->setStandardInputFile(QProcess::nullDevice());
  // What it has to say (why it failed) goes where the program's own lines go.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  const auto told = std::make_shared<std::function<void(bool)>>(std::move(ended));
  QObject::connect(process, &QProcess::finished, process,
                   [process, told](int code, QProcess::ExitStatus status) {
                     (*told)(status == QProcess::NormalExit && code == 0);
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, told](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    (*told)(false);
    process->deleteLater();
  });
  process->start();
  return true;
}

void UseFileOpener(const QString& program) { StandIn() = program; }

}  // namespace platform
