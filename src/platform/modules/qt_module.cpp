// libkq_qt.so: the windowing system's application and its loop, which
// drives the library's queue of posted messages, wake-ups and timers.

#include "platform/modules/qt_module.h"

#include "platform/modules/qt_internal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QLocale>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimerEvent>
#include <QTranslator>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set when the pool has been ended at exit: Qt's static objects die after that, the pool's
// record among them, and nothing here may reach it any more.
std::atomic<bool> gPoolEndedAtExit{false};

// The process's threads, and whether any is one of Qt's pools ("Thread (pooled)", the whole of
// what the system keeps of the name).
bool ListThreads(std::set<std::string>& Ids) {
  bool pooled = false;
  Ids.clear();
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      Ids.insert(e->d_name);
      char name[32] = {};
      const std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
      if (std::FILE* f = std::fopen(comm.c_str(), "r")) {
        if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
        std::fclose(f);
      }
      if (std::strncmp(name, "Thread (pooled)", 15) == 0) pooled = true;
    }
    ::closedir(d);
  }
  return pooled;
}

// Whether a thread of Qt's pools is still among the process's threads. A listing of them ends
// early, or skips some, when a thread listed before them ends while it is read: several pooled
// threads ending side by side hide each other. Only two listings in a row that agree count;
// while threads keep coming and going, some may be left.
bool PoolThreadsLeft() {
  std::set<std::string> before, now;
  ListThreads(before);
  for (int i = 0; i < 100; ++i) {
    const bool pooled = ListThreads(now);
    if (now == before) return pooled;
    before.swap(now);
  }
  return true;
}

void EndPool() {
  if (gPoolEndedAtExit.load(std::memory_order_acquire)) return;
  QThreadPool* pool = QThreadPool::globalInstance();
  if (!pool) return;
  pool->waitForDone();
  // Qt's threads are detached: waitForDone returns once each has said it ended, and the
  // system's thread may still be on its way out (a while, on a loaded machine). Waited for until
  // it is gone, within a bound that only keeps a pool of the program's own from holding the end.
  for (int i = 0; i < 2000 && PoolThreadsLeft(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void EndPoolAtExit() {
  EndPool();
  gPoolEndedAtExit.store(true, std::memory_order_release);
}

QEvent::Type PostedEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Lives on the user-interface thread while it drives the loop; each posted message is one
// event of its, so that the messages take their turns among Qt's own events.
class LoopObject : public QObject {
 public:
  explicit LoopObject(platform_loop::TLoopServices& Services) : services_(Services) {}
  bool event(QEvent* e) override {
    if (e->type() == PostedEventType()) {
      services_.DeliverPosted();
      return true;
    }
    if (e->type() == WakeEventType()) {
      services_.Synchronize();
      return true;
    }
    return QObject::event(e);
  }

 protected:
  void timerEvent(QTimerEvent* e) override { services_.TimerTicked(e->timerId()); }

 private:
  platform_loop::TLoopServices& services_;
};

class QtLoop final : public platform_loop::TLoopDriver {
 public:
  explicit QtLoop(platform_loop::TLoopServices& Services) : object_(new LoopObject(Services)) {}
  // Qt drops the events still queued for the object.
  ~QtLoop() override { delete object_; }
  void Posted() override { QCoreApplication::postEvent(object_, new QEvent(PostedEventType())); }
  void Wake() override { QCoreApplication::postEvent(object_, new QEvent(WakeEventType())); }
  int StartTimer(int IntervalMs, bool Precise) override {
    return object_->startTimer(IntervalMs, Precise ? Qt::PreciseTimer : Qt::CoarseTimer);
  }
  void StopTimer(int DriverId) override { object_->killTimer(DriverId); }
  void Process(bool Wait) override {
    QCoreApplication::processEvents(Wait ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                         : QEventLoop::AllEvents);
  }

 private:
  LoopObject* object_;
};

using namespace kqpixfmt;

struct DecodedFrame {
  QImage image;
};

// The names the installed platform plugins answer for (lower case), found once: where the
// application looks for them, the folder QT_QPA_PLATFORM_PLUGIN_PATH names, then "platforms"
// under each plugin folder (QT_PLUGIN_PATH's, Qt's own, the program's); a plugin answers for the
// names its metadata lists, case ignored.
const QSet<QString>& InstalledPlatforms() {
  static const QSet<QString> names = [] {
    QSet<QString> out;
    const auto add = [&out](const QJsonObject& Meta) {
      if (!Meta.value(QStringLiteral("IID"))
               .toString()
               .startsWith(QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactory")))
        return;
      const QJsonArray keys =
          Meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
      for (const QJsonValue& k : keys) out.insert(k.toString().toLower());
    };
    for (const QStaticPlugin& p : QPluginLoader::staticPlugins()) add(p.metaData());
    QStringList folders;
    const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!direct.isEmpty()) folders << direct;
    QStringList roots =
        qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    roots << QLibraryInfo::path(QLibraryInfo::PluginsPath)
          << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    for (const QString& root : roots)
      if (!root.isEmpty()) folders << root + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
      const QDir dir(folder);
      for (const QString& file : dir.entryList(QDir::Files))
        if (QLibrary::isLibrary(file)) add(QPluginLoader(dir.filePath(file)).metaData());
    }
    return out;
  }();
  return names;
}

// The language of Qt's own words: the translator installed for it and its locale.
struct LanguageState {
  bool loaded = false;
  QString code;
  QLocale locale;
  QPointer<QTranslator> translator;
  // TLanguageDefault: how many live, and the default before the first.
  int defaults = 0;
  QLocale before;
};

LanguageState& Language() {
  static LanguageState state;
  return state;
}

// The languages whose translations stand in for one, in order: itself, then its nearest where
// Debian ships none of its own (Norwegian Bokmål readers read Nynorsk).
QStringList NearestLanguages(const QString& Code) {
  QStringList out{Code};
  const QString language = Code.section('_', 0, 0).section('-', 0, 0).toLower();
  if (language == QLatin1String("nb") || language == QLatin1String("no"))
    out << QStringLiteral("nn");
  return out;
}

void LoadTranslations(const QString& Code) {
  LanguageState& s = Language();
  auto* app = QCoreApplication::instance();
  if (app == nullptr || (s.loaded && Code == s.code && s.translator != nullptr)) return;
  // Translators belong to the application's thread.
  if (QThread::currentThread() != app->thread()) return;
  if (s.translator != nullptr) {
    QCoreApplication::removeTranslator(s.translator);
    delete s.translator;
  }
  s.loaded = true;
  s.code = Code;
  s.locale = Code.isEmpty() ? QLocale::system() : QLocale(Code);
  // The application owns it: it goes with the application.
  auto* t = new QTranslator(app);
  s.translator = t;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  bool found = false;
  if (Code.isEmpty())
    found = t->load(s.locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
  else
    for (const QString& c : NearestLanguages(Code))
      if ((found = t->load(QLocale(c), QStringLiteral("qtbase"), QStringLiteral("_"), folder)))
        break;
  if (found) QCoreApplication::installTranslator(t);
  // A default some part set for its language follows the change.
  if (s.defaults > 0) QLocale::setDefault(s.locale);
}

class QtHost final : public TKQQtModule {
 public:
  QtHost() {
    // Qt makes the record of its global pool the first time it is asked for (at the latest as
    // an application ends) and drops it at exit, in the reverse order of all that runs then.
    // Asked for here, it outlives the end registered next; what was registered before Qt was
    // loaded (the library's own end of background work) finds the pool ended.
    QThreadPool::globalInstance();
    std::atexit(EndPoolAtExit);
  }
  bool StartApplication(int* Argc, char** Argv) override {
    if (QCoreApplication::instance() == nullptr) {
      const bool usable = Argc != nullptr && *Argc > 0 && Argv != nullptr && Argv[0] != nullptr;
      owned_ =
          usable ? new QApplication(*Argc, Argv) : new QApplication(fallbackArgc_, fallbackArgv_);
      return true;
    }
    return WidgetsApplication();
  }
  bool WidgetsApplication() override {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  }
  platform_loop::TLoopDriver* NewLoop(platform_loop::TLoopServices& Services) override {
    return new QtLoop(Services);
  }
  void EndPooledThreads() override { EndPool(); }
  void EndApplication() override {
    // Qt's pooled threads (smooth scaling, painting) end here, not while static objects are
    // torn down at exit.
    EndPooledThreads();
    delete owned_;
    owned_ = nullptr;
  }

  int Screens(int32_t* Out, int Max) override {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return 0;
    std::vector<QRect> all;
    for (QScreen* s : QGuiApplication::screens()) {
      const QRect g = s->geometry();
      if (g.width() > 0 && g.height() > 0) all.push_back(g);
    }
    // The primary screen is monitor 0, as the system numbers them.
    if (QScreen* p = QGuiApplication::primaryScreen()) {
      auto it = std::find(all.begin(), all.end(), p->geometry());
      if (it != all.end()) std::rotate(all.begin(), it, it + 1);
    }
    for (int i = 0; i < std::min(Max, static_cast<int>(all.size())); ++i) {
      const QRect& g = all[static_cast<size_t>(i)];
      Out[4 * i] = g.left();
      Out[4 * i + 1] = g.top();
      Out[4 * i + 2] = g.left() + g.width();
      Out[4 * i + 3] = g.top() + g.height();
    }
    return static_cast<int>(all.size());
  }

  bool PrimaryScreen(int* Depth, double* DpiX, double* DpiY) override {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return false;
    *Depth = s->depth();
    *DpiX = s->logicalDotsPerInchX();
    *DpiY = s->logicalDotsPerInchY();
    return true;
  }

  int PrimaryRotation() override {
    QCoreApplication* app = QCoreApplication::instance();
    if (qobject_cast<QGuiApplication*>(app) == nullptr || QThread::currentThread() != app->thread())
      return -1;
    QScreen* p = QGuiApplication::primaryScreen();
    if (p == nullptr) return -1;
    const int angle = p->angleBetween(p->nativeOrientation(), p->orientation());
    return ((angle % 360) + 360) % 360;
  }

  void Beep() override {
    if (WidgetsApplication()) QApplication::beep();
  }

  bool HasFontFamily(const char* Family) override {
    const QString name = QString::fromUtf8(Family);
    for (const QString& f : QFontDatabase::families())
      if (f.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
  }

  int AddFont(const char* Path) override {
    return QFontDatabase::addApplicationFont(QString::fromUtf8(Path));
  }

  void RemoveFont(int Id) override { QFontDatabase::removeApplicationFont(Id); }

  void ReleaseFrame(TKQQtDecodedFrame* Frame) override {
    delete static_cast<DecodedFrame*>(Frame->Owner);
    *Frame = {};
  }

  bool GrabScreen(int32_t X, int32_t Y, int32_t Width, int32_t Height,
                  TKQQtDecodedFrame* Out) override {
    *Out = {};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect g = screen->geometry();
    auto* frame = new DecodedFrame{screen->grabWindow(0, X - g.left(), Y - g.top(), Width, Height)
                                       .toImage()
                                       .convertToFormat(QImage::Format_RGB888)};
    const QImage& i = frame->image;
    Out->Frames = 1;
    Out->Width = static_cast<uint32_t>(std::max(i.width(), 0));
    Out->Height = static_cast<uint32_t>(std::max(i.height(), 0));
    Out->Format = RGB24;
    Out->Pixels = i.constBits();
    Out->BytesPerLine = static_cast<size_t>(i.bytesPerLine());
    Out->Owner = frame;
    return true;
  }

  TKQQtWindows* Windows() override { return &kqqt::Windows(); }
  TKQQtDialogs* Dialogs() override { return &kqqt::Dialogs(); }
  TKQQtPrinting* Printing() override { return &kqqt::Printing(); }
  TKQQtPainting* Painting() override { return &kqqt::Painting(); }
  TKQQtDesktop* Desktop() override { return &kqqt::Desktop(); }
  TKQQtImaging* Imaging() override { return &kqqt::Imaging(); }

  void UseLanguage(const char* Code) override {
    LoadTranslations(QString::fromUtf8(Code != nullptr ? Code : ""));
  }

  bool PlatformInstalled(const char* Name) override {
    const QString name = QString::fromUtf8(Name).toLower();
    return !name.isEmpty() && InstalledPlatforms().contains(name);
  }

 private:
  // Qt keeps references to argc and argv, so a stand-in must live as long as the application.
  int fallbackArgc_ = 1;
  char fallbackName_[8] = "pictrel";
  char* fallbackArgv_[2] = {fallbackName_, nullptr};
  QApplication* owned_ = nullptr;
};

}  // namespace

namespace kqqt {

TLanguageDefault::TLanguageDefault() {
  LanguageState& s = Language();
  if (s.defaults++ == 0) s.before = QLocale();
  if (s.loaded) QLocale::setDefault(s.locale);
}

TLanguageDefault::~TLanguageDefault() {
  LanguageState& s = Language();
  if (--s.defaults == 0) QLocale::setDefault(s.before);
}

}  // namespace kqqt

extern "C" __attribute__((visibility("default"))) TKQQtModule* KQModuleQtHost() {
  static QtHost host;
  return &host;
}
