// A copy of the program that holds CAP_NET_ADMIN by file capability, started by an
// unprivileged user with a display of their own and every variable through which Qt,
// Mesa, libglvnd, the Vulkan loader, GTK, GIO, fontconfig and the C library load code
// pointing at that user's libraries, loads none of them. The same start without the
// capability does load them: the test sees a load when there is one.
//
// The user's libraries are markers: each writes "<its path>.loaded" when loaded (see
// marker_constructor.h), and is copied under every name and into every folder the
// variables name. Run as root under tests/support/with-desktop.sh.
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kDeadlineMs = 30000;  // a loaded machine; every wait ends on its condition first

// The program guards this host's real table: with this maximum it never cuts anything, and
// it leaves the host's firewall alone.
const char* const kHarmlessConfig =
    "[Configuracion]\nMaxConex=1000000\nMinBan=10\nNPermitidos=0\nBloquearpuertos=0\nCortafuegos=0\n";

QString RunTool(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  process.waitForFinished(kDeadlineMs);
  return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > kDeadlineMs) return false;
    QThread::msleep(100);
  }
  return true;
}

// The marker libraries the build made: plain, and one Qt plugin per interface.
QString PlainMarker() { return QStringLiteral(MARKER_PLAIN); }
QString PluginMarker(const QString& kind) {
  for (const QString& entry : QStringLiteral(MARKER_PLUGINS).split(QLatin1Char(','))) {
    if (entry.startsWith(kind + QLatin1Char('='))) return entry.section(QLatin1Char('='), 1);
  }
  ADD_FAILURE() << "no marker plugin of kind " << kind.toStdString();
  return {};
}

// The caller's own folder, owned by the caller: markers under every name and path the
// variables below point at, and the files that name them.
class CallersFiles {
 public:
  explicit CallersFiles(const QString& root) : root_(root) {
    for (const auto& [kind, folder] : {std::pair{"style", "qt/styles"},
                                       {"theme", "qt/platformthemes"},
                                       {"generic", "qt/generic"},
                                       {"inputcontext", "qt/platforminputcontexts"},
                                       {"xcbgl", "qt/xcbglintegrations"},
                                       {"platform", "qt/platforms"},
                                       {"platform", "qpa"}}) {
      Place(PluginMarker(QLatin1String(kind)),
            QLatin1String(folder) + QStringLiteral("/libvelmoramarker.so"));
    }
    for (const char* name :
         {"lib/preload.so", "lib/audit.so", "lib/libvulkan_velmoramarker.so", "lib/libGLX_velmoramarker.so.0",
          "lib/libEGL_velmoramarker.so.0", "lib/vulkan_icd.so", "lib/vulkan_layer.so",
          "lib/vulkan_implicit_layer.so", "dri/swrast_dri.so", "dri/kms_swrast_dri.so",
          "dri/velmoramarker_dri.so", "gbm/dri_gbm.so", "gbm/velmoramarker_gbm.so",
          "gtk/modules/libvelmoramarker.so", "gtk/3.0.0/immodules/im-velmoramarker.so",
          "gtk/loaders/libpixbufloader-velmoramarker.so", "gio/libvelmoramarker.so",
          "gconv/VELMORAMARKER.so"}) {
      Place(PlainMarker(), QLatin1String(name));
    }
    Write("glvnd/10_velmoramarker.json",
          Manifest("ICD", "\"library_path\": \"" + Path("lib/libEGL_velmoramarker.so.0") + "\""));
    const QString icd = Manifest(
        "ICD", "\"library_path\": \"" + Path("lib/vulkan_icd.so") + "\", \"api_version\": \"1.3.0\"");
    const QString layer = Layer("VK_LAYER_VELMORA_marker", "lib/vulkan_layer.so", "");
    const QString implicitLayer = Layer("VK_LAYER_VELMORA_implicit", "lib/vulkan_implicit_layer.so",
                                        ", \"disable_environment\": {\"VELMORA_NO_MARKER\": \"1\"}");
    for (const char* base : {"vulkan", "share/vulkan", "config/vulkan", "home/.local/share/vulkan"}) {
      Write(QLatin1String(base) + QStringLiteral("/icd.d/velmoramarker_icd.json"), icd);
      Write(QLatin1String(base) + QStringLiteral("/explicit_layer.d/velmoramarker.json"), layer);
      Write(QLatin1String(base) + QStringLiteral("/implicit_layer.d/velmoramarker.json"), implicitLayer);
    }
    Write("gconv/gconv-modules",
          "module INTERNAL VELMORAMARKER// VELMORAMARKER 1\n"
          "module VELMORAMARKER// INTERNAL VELMORAMARKER 1\n");
    Write("gtk/immodules.cache", "\"" + Path("gtk/3.0.0/immodules/im-velmoramarker.so") +
                                     "\"\n\"velmoramarker\" \"marker\" \"gtk30\" \"\" \"*\"\n");
    Write("gtk/loaders.cache", "\"" + Path("gtk/loaders/libpixbufloader-velmoramarker.so") +
                                   "\"\n\"velmoramarker\" 5 \"gdk-pixbuf\" \"marker\" "
                                   "\"LGPL\"\n\"image/x-velmora\" \"\"\n\"vlm\" \"\"\n\"VLM\" \"\" 100\n\n");
    Write("fonts/fonts.conf",
          "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + Path("fonts") + "</dir></fontconfig>\n");
    for (const char* folder : {"run-privileged", "run-plain", "cache", "home"})
      QDir(root_).mkpath(QLatin1String(folder));
    GiveToTheCaller();
  }

  QString Path(const QString& name) const { return QDir(root_).filePath(name); }
  QString Path(const char* name) const { return Path(QLatin1String(name)); }

  // The markers that have been loaded, as paths under the folder.
  QStringList Loaded() const {
    QStringList loaded;
    QDirIterator found(root_, {QStringLiteral("*.loaded")}, QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) loaded << QDir(root_).relativeFilePath(found.next()).chopped(7);
    loaded.sort();
    return loaded;
  }

  // Lines of a process's memory map that come from this folder.
  QStringList MappedBy(qint64 pid) const {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(maps unreadable)")};
    QStringList mapped;
    for (const QByteArray& line : maps.readAll().split('\n')) {
      if (line.contains(root_.toLocal8Bit())) mapped << QString::fromLocal8Bit(line);
    }
    return mapped;
  }

 private:
  static QString Manifest(const char* key, const QString& body) {
    return QStringLiteral("{\"file_format_version\": \"1.0.0\", \"%1\": {%2}}\n")
        .arg(QLatin1String(key), body);
  }
  QString Layer(const char* name, const char* library, const char* more) const {
    return Manifest("layer",
                    QStringLiteral("\"name\": \"%1\", \"type\": \"GLOBAL\", \"library_path\": \"%2\", "
                                   "\"api_version\": \"1.3.0\", \"implementation_version\": \"1\", "
                                   "\"description\": \"marker\"%3")
                        .arg(QLatin1String(name), Path(library), QLatin1String(more)));
  }
  void Place(const QString& library, const QString& name) {
    QDir(root_).mkpath(QFileInfo(Path(name)).path());
    QFile::remove(Path(name));
    ASSERT_TRUE(QFile::copy(library, Path(name))) << name.toStdString();
  }
  void Write(const QString& name, const QString& text) {
    QDir(root_).mkpath(QFileInfo(Path(name)).path());
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  void Write(const char* name, const QString& text) { Write(QLatin1String(name), text); }
  void GiveToTheCaller() const {
    ASSERT_EQ(::chown(root_.toLocal8Bit().constData(), kNobody, kNobody), 0);
    QDirIterator all(root_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) ASSERT_EQ(::chown(all.next().toLocal8Bit().constData(), kNobody, kNobody), 0);
    for (const char* runtime : {"run-privileged", "run-plain"})
      ::chmod(Path(runtime).toLocal8Bit().constData(), 0700);
  }

  QString root_;
};

// How the program would draw: each way reads variables that the others do not, and some
// variables (QT_XCB_GL_INTEGRATION, QT_WIDGETS_RHI_BACKEND) take one value at a time.
struct Drawing {
  const char* name;
  QMap<QString, QString> variables;  // "%1" stands for the caller's folder
  QString shown;                     // the marker an ordinary start is bound to load
};

void PrintTo(const Drawing& drawing, std::ostream* out) { *out << drawing.name; }

const Drawing kDrawings[] = {
    // Qt's own plugins, the C library's preload and audit, the GLX vendor library.
    {"QtPlugins", {{"QT_XCB_GL_INTEGRATION", "velmoramarker"}}, "qt/styles/libvelmoramarker.so"},
    // The reported ones: Qt's widgets drawn through OpenGL (GLX, then Mesa's driver) and
    // through a Vulkan library of the caller's.
    {"OpenGlThroughGlx",
     {{"QT_WIDGETS_RHI", "1"}, {"QT_WIDGETS_RHI_BACKEND", "opengl"}, {"QT_XCB_GL_INTEGRATION", "xcb_glx"}},
     "dri/swrast_dri.so"},
    {"OpenGlThroughEgl",
     {{"QT_WIDGETS_RHI", "1"}, {"QT_WIDGETS_RHI_BACKEND", "opengl"}, {"QT_XCB_GL_INTEGRATION", "xcb_egl"}},
     "lib/libEGL_velmoramarker.so.0"},
    {"VulkanLibraryOfTheCallers",
     {{"QT_WIDGETS_RHI", "1"},
      {"QT_WIDGETS_RHI_BACKEND", "vulkan"},
      {"QT_VULKAN_LIB", "%1/lib/libvulkan_velmoramarker.so"}},
     "lib/libvulkan_velmoramarker.so"},
    // The system's Vulkan loader, told where drivers and layers are.
    {"VulkanLoader", {{"QT_WIDGETS_RHI", "1"}, {"QT_WIDGETS_RHI_BACKEND", "vulkan"}}, "lib/vulkan_icd.so"},
};

// Every variable the caller sets, with where it is documented; `graphics` adds the drawing's.
QProcessEnvironment CallersEnvironment(const CallersFiles& own, const Drawing& drawing, const char* runtime) {
  const QString o = own.Path(QString());
  QMap<QString, QString> variables = {
      // What a desktop session has: the display, its bus, a locale, the runtime folder.
      {"DISPLAY", qEnvironmentVariable("DISPLAY")},
      {"DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")},
      {"LANG", "C.UTF-8"},
      {"XDG_RUNTIME_DIR", QStringLiteral("%1/") + QLatin1String(runtime)},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", "%1/home"},
      // A sanitizer build checks that its runtime comes first, and a preloaded marker comes
      // before it; this check alone is let go.
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
      // Qt 6: the plugin folders and names (QCoreApplication::libraryPaths, Qt Platform
      // Abstraction, QStyleFactory, QT_IM_MODULE of the input methods), the debug output of
      // the plugin loader, Wayland's integrations, eglfs's device integration.
      {"QT_PLUGIN_PATH", "%1/qt"},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", "%1/qpa"},
      {"QT_QPA_PLATFORM", "velmoramarker;xcb"},
      {"QT_QPA_PLATFORMTHEME", "velmoramarker"},
      {"QT_QPA_GENERIC_PLUGINS", "velmoramarker"},
      {"QT_STYLE_OVERRIDE", "velmoramarker"},
      {"QT_IM_MODULE", "velmoramarker"},
      {"QT_DEBUG_PLUGINS", "1"},
      {"QT_WAYLAND_SHELL_INTEGRATION", "velmoramarker"},
      {"QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "velmoramarker"},
      {"QT_WAYLAND_DECORATION", "velmoramarker"},
      {"QT_QPA_EGLFS_INTEGRATION", "velmoramarker"},
      // Qt's platform theme follows the desktop: GNOME's is GTK's, which loads GTK.
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"DESKTOP_SESSION", "gnome"},
      // Mesa (docs.mesa3d.org/envvars.html): the driver folder (and its older name), the
      // driver named outright, GBM's backends, the shader cache.
      {"LIBGL_DRIVERS_PATH", "%1/dri"},
      {"LIBGL_DRIVERS_DIR", "%1/dri"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"MESA_LOADER_DRIVER_OVERRIDE", "velmoramarker"},
      {"GBM_BACKENDS_PATH", "%1/gbm"},
      {"GBM_BACKEND", "velmoramarker"},
      {"MESA_SHADER_CACHE_DIR", "%1/cache"},
      // libglvnd: EGL vendors by manifest (EGL ICD enumeration), GLX vendors by name.
      {"__EGL_VENDOR_LIBRARY_FILENAMES", "%1/glvnd/10_velmoramarker.json"},
      {"__EGL_VENDOR_LIBRARY_DIRS", "%1/glvnd"},
      {"__GLX_VENDOR_LIBRARY_NAME", "velmoramarker"},
      {"__GLX_FORCE_VENDOR_LIBRARY_0", "velmoramarker"},
      // The Vulkan loader (its table of debug environment variables, and the XDG and HOME
      // folders it searches for manifests).
      {"VK_ICD_FILENAMES", "%1/vulkan/icd.d/velmoramarker_icd.json"},
      {"VK_DRIVER_FILES", "%1/vulkan/icd.d/velmoramarker_icd.json"},
      {"VK_ADD_DRIVER_FILES", "%1/vulkan/icd.d/velmoramarker_icd.json"},
      {"VK_LAYER_PATH", "%1/vulkan/explicit_layer.d"},
      {"VK_ADD_LAYER_PATH", "%1/vulkan/explicit_layer.d"},
      {"VK_IMPLICIT_LAYER_PATH", "%1/vulkan/implicit_layer.d"},
      {"VK_ADD_IMPLICIT_LAYER_PATH", "%1/vulkan/implicit_layer.d"},
      {"VK_INSTANCE_LAYERS", "VK_LAYER_VELMORA_marker"},
      {"VK_LOADER_LAYERS_ENABLE", "*velmora*"},
      {"XDG_DATA_HOME", "%1/share"},
      {"XDG_DATA_DIRS", "%1/share"},
      {"XDG_CONFIG_HOME", "%1/config"},
      {"XDG_CONFIG_DIRS", "%1/config"},
      // GTK 3 (Running GTK Applications) and gdk-pixbuf's loaders.
      {"GTK_MODULES", "%1/gtk/modules/libvelmoramarker.so"},
      {"GTK3_MODULES", "%1/gtk/modules/libvelmoramarker.so"},
      {"GTK_PATH", "%1/gtk"},
      {"GTK_IM_MODULE", "velmoramarker"},
      {"GTK_IM_MODULE_FILE", "%1/gtk/immodules.cache"},
      {"GTK_EXE_PREFIX", "%1/gtk"},
      {"GTK_DATA_PREFIX", "%1/gtk"},
      {"GDK_PIXBUF_MODULE_FILE", "%1/gtk/loaders.cache"},
      {"GDK_PIXBUF_MODULEDIR", "%1/gtk/loaders"},
      // GIO (Running GIO applications): module folders and the extension points' choices.
      {"GIO_EXTRA_MODULES", "%1/gio"},
      {"GIO_MODULE_DIR", "%1/gio"},
      {"GIO_USE_VFS", "velmoramarker"},
      {"GIO_USE_VOLUME_MONITOR", "velmoramarker"},
      {"GIO_USE_TLS", "velmoramarker"},
      {"GIO_USE_PROXY_RESOLVER", "velmoramarker"},
      {"GSETTINGS_BACKEND", "velmoramarker"},
      // fontconfig (fonts-conf): its configuration names font folders, never code.
      {"FONTCONFIG_FILE", "%1/fonts/fonts.conf"},
      {"FONTCONFIG_PATH", "%1/fonts"},
      {"FONTCONFIG_SYSROOT", "%1/fonts"},
      // The C library: the dynamic linker (ld.so), iconv's converters, locales, catalogs.
      {"LD_PRELOAD", "%1/lib/preload.so"},
      {"LD_AUDIT", "%1/lib/audit.so"},
      {"LD_LIBRARY_PATH", "%1/lib"},
      {"GCONV_PATH", "%1/gconv"},
      {"LOCPATH", "%1/locale"},
      {"NLSPATH", "%1/nls/%N"},
  };
  for (auto it = drawing.variables.begin(); it != drawing.variables.end(); ++it)
    variables[it.key()] = it.value();
  QProcessEnvironment environment;
  for (auto it = variables.begin(); it != variables.end(); ++it) {
    environment.insert(it.key(), QString(it.value()).replace(QStringLiteral("%1/"), o + QLatin1Char('/')));
  }
  return environment;
}

class SecureStart : public testing::TestWithParam<Drawing> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || qEnvironmentVariableIsEmpty("DISPLAY")) {
      if (qEnvironmentVariable("CI") == QLatin1String("true"))
        FAIL() << "CI runs as root, under with-desktop.sh";
      GTEST_SKIP() << "needs root (setcap, another user) and a display";
    }
    ASSERT_TRUE(folder.isValid());
    // The program's folder is the administrators': others may read it, not write it.
    ASSERT_EQ(::chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
    for (const char* which : {"privileged", "plain"}) {
      QDir(folder.path()).mkdir(QLatin1String(which));
      ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), Program(which)));
      QFile config(QDir(folder.filePath(QLatin1String(which))).filePath(QStringLiteral("Config.ini")));
      ASSERT_TRUE(config.open(QIODevice::WriteOnly));
      config.write(kHarmlessConfig);
      // Made by the installation, as the README's: the folder is not the caller's to write.
      const QByteArray lock =
          QDir(folder.filePath(QLatin1String(which))).filePath(QStringLiteral("velmora.lock")).toLocal8Bit();
      QFile(QString::fromLocal8Bit(lock)).open(QIODevice::WriteOnly);
      ASSERT_EQ(::chown(lock.constData(), 0, kNobody), 0);
      ASSERT_EQ(::chmod(lock.constData(), 0640), 0);
    }
    QProcess setcap;
    setcap.start(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+ep"), Program("privileged")});
    ASSERT_TRUE(setcap.waitForFinished(kDeadlineMs) && setcap.exitCode() == 0)
        << setcap.readAllStandardError().toStdString();
    own.emplace(folder.filePath(QStringLiteral("own")));
  }
  void TearDown() override {
    copy.kill();
    copy.waitForFinished();
  }

  QString Program(const char* which) const {
    return QDir(folder.filePath(QLatin1String(which))).filePath(QStringLiteral("velmora"));
  }

  // Starts a copy as nobody, with no inheritable capability and exactly the caller's
  // environment, in a network namespace of its own: holding CAP_NET_ADMIN, it sets up its
  // firewall table there, never in the host's. The environment reaches only the copy:
  // unshare, setpriv and env run in ordinary processes, and would load the preload and
  // audit markers themselves. The display and the bus are sockets in the file system, which
  // the namespace does not hide.
  void Start(const char* which, const char* runtime) {
    QStringList arguments = {QStringLiteral("--net"),
                             QStringLiteral("--"),
                             QStringLiteral("/usr/bin/setpriv"),
                             QStringLiteral("--reuid=%1").arg(kNobody),
                             QStringLiteral("--regid=%1").arg(kNobody),
                             QStringLiteral("--clear-groups"),
                             QStringLiteral("--inh-caps=-all"),
                             QStringLiteral("--"),
                             QStringLiteral("/usr/bin/env"),
                             QStringLiteral("-i")};
    arguments += CallersEnvironment(*own, GetParam(), runtime).toStringList();
    arguments << Program(which);
    QProcessEnvironment bare;
    bare.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    copy.setProcessEnvironment(bare);
    copy.setWorkingDirectory(own->Path("home"));
    copy.start(QStringLiteral("/usr/bin/unshare"), arguments);
    ASSERT_TRUE(copy.waitForStarted());
  }

  bool Running() { return copy.state() == QProcess::Running; }

  std::optional<QString> MainWindow() {
    const QString id =
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(copy.processId()),
                                            QStringLiteral("--name"), QStringLiteral("Velmora by Pellam")})
            .section(QLatin1Char('\n'), 0, 0);
    if (id.isEmpty()) return std::nullopt;
    return id;
  }

  // Painted, not only mapped: whatever draws the window has been loaded by then.
  bool Painted(const QString& window) {
    const QString picture = folder.filePath(QStringLiteral("window.png"));
    RunTool(QStringLiteral("import"), {QStringLiteral("-window"), window, picture});
    return RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%k"), picture})
               .toInt() > 8;
  }

  QString Told() { return QString::fromLocal8Bit(copy.readAllStandardError()).right(3000); }

  QTemporaryDir folder;
  std::optional<CallersFiles> own;
  QProcess copy;
};

// /proc/<pid>/status: the effective capabilities as a mask.
quint64 EffectiveCapabilities(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("CapEff:")) return line.mid(7).trimmed().toULongLong(nullptr, 16);
  }
  return 0;
}

// /proc/<pid>/auxv: whether the kernel started the process in secure mode.
bool StartedSecure(qint64 pid) {
  QFile auxv(QStringLiteral("/proc/%1/auxv").arg(pid));
  if (!auxv.open(QIODevice::ReadOnly)) return false;
  const QByteArray entries = auxv.readAll();
  for (qsizetype at = 0; at + 16 <= entries.size(); at += 16) {
    quint64 type = 0;
    quint64 value = 0;
    std::memcpy(&type, entries.constData() + at, sizeof type);
    std::memcpy(&value, entries.constData() + at + 8, sizeof value);
    if (type == AT_SECURE) return value != 0;
  }
  return false;
}

TEST_P(SecureStart, LoadsNoneOfTheCallersLibraries) {
  constexpr quint64 kNetAdmin = quint64{1} << 12;

  Start("privileged", "run-privileged");
  std::optional<QString> window;
  const bool windowShown =
      WaitUntil([&] { return (window = MainWindow()).has_value() || !Running(); }) && window;
  if (windowShown) {
    EXPECT_TRUE(WaitUntil([&] { return Painted(*window); }));
  }
  // What it has loaded by now, whether its window came or not.
  EXPECT_EQ(own->MappedBy(copy.processId()).join(QLatin1Char('\n')).toStdString(), "");
  EXPECT_EQ(own->Loaded().join(QLatin1Char(' ')).toStdString(), "");
  ASSERT_TRUE(windowShown) << "no window; the copy said: " << Told().toStdString();
  EXPECT_TRUE(EffectiveCapabilities(copy.processId()) & kNetAdmin) << "the copy did not hold the capability";
  EXPECT_TRUE(StartedSecure(copy.processId()));
  copy.kill();
  copy.waitForFinished();

  // The same start without the capability: what the variables make the libraries load.
  Start("plain", "run-plain");
  const QString shown = GetParam().shown;
  EXPECT_TRUE(WaitUntil([&] { return own->Loaded().contains(shown) || !Running(); }));
  EXPECT_TRUE(own->Loaded().contains(shown))
      << "loaded: " << own->Loaded().join(QLatin1Char(' ')).toStdString()
      << "\nthe copy said: " << Told().toStdString();
  std::printf("an ordinary start loaded: %s\n",
              own->Loaded().join(QLatin1Char(' ')).toLocal8Bit().constData());
}

INSTANTIATE_TEST_SUITE_P(Drawings, SecureStart, testing::ValuesIn(kDrawings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
