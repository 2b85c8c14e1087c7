#include "platform/shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/bitmap.h"

extern char** environ;

namespace {

std::string Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? v : "";
}

std::string HomeDir() {
  return QDir::homePath().toStdString();
}

// XDG_DATA_HOME first, then XDG_DATA_DIRS (their defaults when unset).
std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs;
  const std::string home = Env("XDG_DATA_HOME");
  dirs.push_back(home.empty() ? HomeDir() + "/.local/share" : home);
  std::string list = Env("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

// A QImage into a pf32bit bitmap, alpha in the fourth byte.
bool ToBitmap(const QImage& Source, TBitmap& Out) {
  if (Source.isNull()) return false;
  const QImage img = Source.convertToFormat(QImage::Format_ARGB32);
  Out.SetPixelFormat(pf32bit);
  Out.SetSize(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(Out.ScanLine(y), img.constScanLine(y), size_t(img.width()) * 4);
  return true;
}

// The theme's picture of a name: <data>/icons/hicolor/<n>x<n>/<context>/<name>.png,
// the smallest n not below Size, else the largest; then <data>/pixmaps.
std::string FindIcon(const std::string& Name, int32_t Size) {
  std::string best;
  int bestSize = 0;
  for (const std::string& d : DataDirs()) {
    QDir theme(QString::fromStdString(d + "/icons/hicolor"));
    if (!theme.exists()) continue;
    for (const QString& sizeDir : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const int n = sizeDir.section('x', 0, 0).toInt();
      if (n <= 0) continue;
      QDir sized(theme.filePath(sizeDir));
      for (const QString& context : sized.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = sized.filePath(context + "/" + QString::fromStdString(Name) + ".png");
        if (!QFileInfo::exists(file)) continue;
        const bool better = bestSize == 0 || (n >= Size && (bestSize < Size || n < bestSize)) ||
                            (n < Size && bestSize < Size && n > bestSize);
        if (better) {
          best = file.toStdString();
          bestSize = n;
        }
      }
    }
  }
  if (best.empty())
    for (const std::string& d : DataDirs()) {
      const std::string p = d + "/pixmaps/" + Name + ".png";
      if (QFileInfo::exists(QString::fromStdString(p))) return p;
    }
  return best;
}

bool LoadIcon(const std::vector<std::string>& Names, int32_t Size, TBitmap& Out) {
  for (const std::string& n : Names) {
    if (n.empty()) continue;
    const std::string path = FindIcon(n, Size);
    if (!path.empty() && ToBitmap(QImage(QString::fromStdString(path)), Out)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- thumbnails

struct TSizeClass {
  const char* Name;
  int Size;
};
constexpr TSizeClass kClasses[] = {
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

const TSizeClass& ClassFor(int32_t Width, int32_t Height) {
  const int32_t want = std::max(Width, Height);
  for (const TSizeClass& c : kClasses)
    if (c.Size >= want) return c;
  return kClasses[std::size(kClasses) - 1];
}

std::string FileUri(const std::string& FileName) {
  const QString abs = QFileInfo(QString::fromStdString(FileName)).absoluteFilePath();
  return QUrl::fromLocalFile(abs).toString(QUrl::FullyEncoded).toStdString();
}

std::string CacheRoot() {
  const std::string c = Env("XDG_CACHE_HOME");
  return (c.empty() ? HomeDir() + "/.cache" : c) + "/thumbnails";
}

// The thumbnailer command for a MIME type, from the first .thumbnailer that lists it.
std::string FindThumbnailer(const QMimeType& Type) {
  for (const std::string& d : DataDirs()) {
    QDir dir(QString::fromStdString(d + "/thumbnailers"));
    for (const QString& f : dir.entryList({"*.thumbnailer"}, QDir::Files, QDir::Name)) {
      // The desktop-entry format: QSettings would take ';' for a comment.
      QFile file(dir.filePath(f));
      if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
      QString tryExec, exec;
      QStringList types;
      bool inEntry = false;
      for (const QString& raw : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
          inEntry = line == "[Thumbnailer Entry]";
          continue;
        }
        if (!inEntry || line.startsWith('#')) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (key == "TryExec")
          tryExec = value;
        else if (key == "Exec")
          exec = value;
        else if (key == "MimeType")
          types = value.split(';');
      }
      if (exec.isEmpty()) continue;
      if (!tryExec.isEmpty() && QStandardPaths::findExecutable(tryExec).isEmpty()) continue;
      for (const QString& t : types)
        if (!t.isEmpty() && (Type.name() == t || Type.inherits(t))) return exec.toStdString();
    }
  }
  return {};
}

// The command's words with %i, %o, %u, %s and %% replaced; words split at
// blanks, double quotes keep blanks.
std::vector<std::string> CommandWords(const std::string& Exec, const std::string& In,
                                      const std::string& OutFile, const std::string& Uri,
                                      int Size) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < Exec.size(); ++i) {
    const char c = Exec[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
    } else if (c == '%' && i + 1 < Exec.size()) {
      const char f = Exec[++i];
      any = true;
      if (f == 'i')
        cur += In;
      else if (f == 'o')
        cur += OutFile;
      else if (f == 'u')
        cur += Uri;
      else if (f == 's')
        cur += std::to_string(Size);
      else if (f == '%')
        cur += '%';
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) words.push_back(cur);
  return words;
}

// Runs the command in its own process group; killed (with its children)
// when TimeoutMs pass. True when it exited with 0.
bool RunWithTimeout(const std::vector<std::string>& Words, int32_t TimeoutMs) {
  if (Words.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& w : Words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// ---------------------------------------------------------------- type names and icons

std::string KQShellFileTypeName(const std::string& FileName) {
  if (FileName.empty()) return {};
  QMimeDatabase db;
  const QMimeType t = db.mimeTypeForFile(QString::fromStdString(FileName));
  if (!t.isValid()) return {};
  // The English comment: the first one without a language in the type's
  // file (the database's own answer follows the user's locale).
  for (const std::string& d : DataDirs()) {
    QFile f(QString::fromStdString(d + "/mime/") + t.name() + ".xml");
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString xml = QString::fromUtf8(f.readAll());
    const qsizetype at = xml.indexOf("<comment>");
    if (at < 0) continue;
    const qsizetype end = xml.indexOf("</comment>", at);
    if (end < 0) continue;
    QString text = xml.mid(at + 9, end - at - 9);
    text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&apos;", "'");
    text.replace("&quot;", "\"");
    return text.toStdString();
  }
  return t.comment().toStdString();
}

bool KQShellFileIcon(const std::string& FileName, int32_t Size, TBitmap& Out) {
  QMimeDatabase db;
  const QMimeType t = db.mimeTypeForFile(QString::fromStdString(FileName));
  if (!t.isValid()) return false;
  return LoadIcon(
      {t.iconName().toStdString(), t.genericIconName().toStdString(), "text-x-generic", "unknown"},
      Size, Out);
}

bool KQShellComputerIcon(int32_t Size, TBitmap& Out) {
  return LoadIcon({"computer"}, Size, Out);
}

std::string KQShellDrivesFolderName() {
  return "This PC";
}

std::string KQShellThumbnailPath(const std::string& FileName, const std::string& SizeClass) {
  const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(FileUri(FileName)),
                                                  QCryptographicHash::Md5)
                             .toHex();
  return CacheRoot() + "/" + SizeClass + "/" + md5.toStdString() + ".png";
}

bool KQShellThumbnail(const std::string& FileName, int32_t Width, int32_t Height, TBitmap& Out,
                      int32_t TimeoutMs) {
  struct stat st {};
  if (FileName.empty() || stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string uri = FileUri(FileName);
  const QString mtime = QString::number(qint64(st.st_mtime));
  const TSizeClass& cls = ClassFor(Width, Height);
  const std::string cached = KQShellThumbnailPath(FileName, cls.Name);
  {
    QImage img(QString::fromStdString(cached));
    if (!img.isNull() && img.text("Thumb::URI").toStdString() == uri &&
        img.text("Thumb::MTime") == mtime)
      return ToBitmap(img, Out);
  }
  QMimeDatabase db;
  const std::string exec = FindThumbnailer(db.mimeTypeForFile(QString::fromStdString(FileName)));
  if (exec.empty()) return false;
  const std::string dir = CacheRoot() + "/" + cls.Name;
  if (!QDir().mkpath(QString::fromStdString(dir))) return false;
  QFile::setPermissions(QString::fromStdString(dir),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The thumbnailer writes a name of its own; the cache file appears whole or not at all.
  const std::string made =
      dir + "/.kq-" + std::to_string(getpid()) + "-" +
      std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + ".png";
  const bool ran = RunWithTimeout(CommandWords(exec, FileName, made, uri, cls.Size), TimeoutMs);
  QImage img(QString::fromStdString(made));
  QFile::remove(QString::fromStdString(made));
  if (!ran || img.isNull()) return false;
  if (img.width() > cls.Size || img.height() > cls.Size)
    img = img.scaled(cls.Size, cls.Size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  img.setText("Thumb::URI", QString::fromStdString(uri));
  img.setText("Thumb::MTime", mtime);
  const std::string temp = made + ".part";
  if (img.save(QString::fromStdString(temp), "PNG")) {
    if (std::rename(temp.c_str(), cached.c_str()) != 0) QFile::remove(QString::fromStdString(temp));
  }
  return ToBitmap(img, Out);
}

bool KQShellThumbnailServicePresent() {
  for (const std::string& d : DataDirs())
    if (!QDir(QString::fromStdString(d + "/thumbnailers"))
             .entryList({"*.thumbnailer"}, QDir::Files)
             .isEmpty())
      return true;
  return false;
}
