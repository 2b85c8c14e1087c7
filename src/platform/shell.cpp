/*
 * Answers what a desktop shell knows of a file: its type's name, its icon and its thumbnail. Types
 * come from the Qt module's desktop interface; icons, type descriptions and thumbnailers are
 * looked up in the data folders in order. A thumbnail is taken from the user's cache if its
 * recorded URL and modification time still match. Otherwise a thumbnailer program is run under a
 * time limit, its picture read through the module, stamped with both values and written to the
 * cache. Failures end as false or an empty string.
 */
#include "platform/shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "platform/desktop_files.h"
#include "platform/detail.h"
#include "platform/hash.h"
#include "platform/modules/qt_desktop.h"
#include "platform/modules/qt_module.h"
#include "platform/thread.h"

extern char** environ;

namespace {

// An unset variable and an empty one give the same answer, so callers need just one test.
std::string Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? v : "";
}

// A picture into a pf32bit bitmap, alpha in the fourth byte.
bool ToBitmap(const platform_desktop::TPngPicture& Source, TBitmap& Out) {
  // Refuses an empty picture before Out is touched.
  if (Source.Width <= 0 || Source.Height <= 0) return false;
  Out.SetPixelFormat(pf32bit);
  Out.SetSize(Source.Width, Source.Height);
  for (int32_t y = 0; y < Source.Height; ++y)
    std::memcpy(Out.ScanLine(y), Source.Row(y), size_t(Source.Width) * 4);
  return true;
}

// What the MIME database says of a file, through the windowing module (which
// needs no application for it).
struct TFileType {
  std::string Name, IconName, GenericIconName, Comment;
};

// Null without the windowing module or its desktop part; callers check before use.
TKQQtDesktop* Desktop() {
  TKQQtModule* m = platform_detail::GuiModule();
  return m ? m->Desktop() : nullptr;
}

// False when the type is not valid or the module is missing.
bool FileType(const std::string& FileName, TFileType& Out) {
  TKQQtDesktop* desktop = Desktop();
  platform_desktop::TCollected t;
  // The answer must be exactly four strings in the order of TFileType's fields; another count is
  // taken as failure.
  if (desktop == nullptr || !desktop->FileType(FileName.c_str(), &t) || t.Items.size() != 4)
    return false;
  Out = {t.Items[0], t.Items[1], t.Items[2], t.Items[3]};
  return true;
}

// The theme's picture of a name: <data>/icons/hicolor/<n>x<n>/<context>/<name>.png,
// the smallest n not below Size, else the largest; then <data>/pixmaps.
std::string FindIcon(const std::string& Name, int32_t Size) {
  std::string best;
  int bestSize = 0;
  for (const std::string& d : platform_desktop::DataFolders()) {
    const std::string theme = d + "/icons/hicolor";
    for (const std::string& sizeDir : platform_desktop::FolderEntries(theme, true, true)) {
      // "48x48" gives 48. A folder whose name yields no positive number is passed over.
      const int n = platform_desktop::ParseInt(sizeDir.substr(0, sizeDir.find('x')));
      if (n <= 0) continue;
      const std::string sized = theme + "/" + sizeDir;
      for (const std::string& context : platform_desktop::FolderEntries(sized, true, true)) {
        const std::string file = sized + "/" + context + "/" + Name + ".png";
        if (!platform_desktop::Exists(file)) continue;
        // With Size 40, finding 32, 64, 48 in turn picks 32, then 64 (large enough beats too
        // small), then 48 (closer from above); another 32 would then lose. Equal sizes keep the
        // earlier find, so earlier data folders take precedence.
        const bool better = bestSize == 0 || (n >= Size && (bestSize < Size || n < bestSize)) ||
                            (n < Size && bestSize < Size && n > bestSize);
        if (better) {
          best = file;
          bestSize = n;
        }
      }
    }
  }
  // Reached when no sized folder has the name; the requested size plays no part here.
  if (best.empty())
    for (const std::string& d : platform_desktop::DataFolders()) {
      const std::string p = d + "/pixmaps/" + Name + ".png";
      if (platform_desktop::Exists(p)) return p;
    }
  return best;
}

bool LoadIcon(const std::vector<std::string>& Names, int32_t Size, TBitmap& Out) {
  // Names are tried in order of preference, and a picture that cannot be read moves the search on
  // to the next name.
  for (const std::string& n : Names) {
    if (n.empty()) continue;
    const std::string path = FindIcon(n, Size);
    platform_desktop::TPngPicture img;
    if (!path.empty() && platform_desktop::ReadPng(path, img) && ToBitmap(img, Out)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- thumbnails

struct TSizeClass {
  // Nine bytes just hold "xx-large" and its terminating zero.
  char Name[9];
  int Size;
};
constexpr TSizeClass kClasses[] = {
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// Picks the smallest class that covers the longer side: 200 x 300 gives x-large (512). Requests
// above 1024 get the largest class.
const TSizeClass& ClassFor(int32_t Width, int32_t Height) {
  const int32_t want = std::max(Width, Height);
  for (const TSizeClass& c : kClasses)
    if (c.Size >= want) return c;
  return kClasses[std::size(kClasses) - 1];
}

std::string CacheRoot() {
  const std::string c = Env("XDG_CACHE_HOME");
  return (c.empty() ? platform_desktop::HomeFolder() + "/.cache" : c) + "/thumbnails";
}

// Whether a program of that name can be run: the file itself when the name
// is absolute, else the first of that name in PATH.
bool ExecutableFound(const std::string& Name) {
  // The regular-file test is needed because directories usually carry the execute permission too.
  const auto runnable = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (Name.empty()) return false;
  if (Name[0] == '/') return runnable(Name);
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    // With PATH unset the system's default search path is used. The first confstr call returns the
    // length needed; the extra byte keeps the buffer a valid empty string if that is 0.
    std::vector<char> def(confstr(_CS_PATH, nullptr, 0) + 1);
    confstr(_CS_PATH, def.data(), def.size());
    path = def.data();
  }
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    // Empty PATH elements are skipped, so they do not stand for the current directory here.
    if (end > start &&
        runnable(platform_desktop::CleanPath(path.substr(start, end - start) + "/" + Name)))
      return true;
    start = end + 1;
  }
  return false;
}

// Just the characters of s are lowered, so Suffix must be given in lower case.
bool EndsWithNoCase(const std::string& s, const std::string& Suffix) {
  if (s.size() < Suffix.size()) return false;
  for (size_t i = 0; i < Suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - Suffix.size() + i])) != Suffix[i])
      return false;
  return true;
}

// The .thumbnailer files of a data folder, by name.
std::vector<std::string> ThumbnailerFiles(const std::string& DataFolder) {
  const std::string dir = DataFolder + "/thumbnailers";
  std::vector<std::string> files;
  for (const std::string& f : platform_desktop::FolderEntries(dir, false, false))
    if (EndsWithNoCase(f, ".thumbnailer")) files.push_back(dir + "/" + f);
  return files;
}

// The thumbnailer command for a MIME type, from the first .thumbnailer that lists it.
std::string FindThumbnailer(TKQQtDesktop& Desktop, const std::string& Type) {
  for (const std::string& d : platform_desktop::DataFolders()) {
    for (const std::string& path : ThumbnailerFiles(d)) {
      // The desktop-entry format: an INI reader would take ';' for a comment.
      std::ifstream file(path, std::ios::binary);
      if (!file) continue;
      std::string tryExec, exec;
      std::vector<std::string> types;
      bool inEntry = false;
      for (std::string raw; std::getline(file, raw);) {
        const std::string line = platform_desktop::Trim(raw);
        // Keys count only inside the [Thumbnailer Entry] section; a different section header
        // switches reading off again.
        if (!line.empty() && line[0] == '[') {
          inEntry = line == "[Thumbnailer Entry]";
          continue;
        }
        if (!inEntry || (!line.empty() && line[0] == '#')) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = platform_desktop::Trim(line.substr(0, eq)),
                          value = platform_desktop::Trim(line.substr(eq + 1));
        if (key == "TryExec") {
          tryExec = value;
        } else if (key == "Exec") {
          exec = value;
        } else if (key == "MimeType") {
          // A repeated MimeType line replaces the earlier list. A closing ';' leaves an empty
          // element, which the match below ignores.
          types.clear();
          size_t start = 0;
          while (start <= value.size()) {
            const size_t end = std::min(value.find(';', start), value.size());
            types.push_back(value.substr(start, end - start));
            start = end + 1;
          }
        }
      }
      if (exec.empty()) continue;
      // An entry whose TryExec program is not installed is passed over, so a later thumbnailer can
      // serve the type.
      if (!tryExec.empty() && !ExecutableFound(tryExec)) continue;
      // Matching follows inheritance: a thumbnailer listed for a parent type also serves the types
      // derived from it.
      for (const std::string& t : types)
        if (!t.empty() && !Type.empty() && Desktop.TypeInherits(Type.c_str(), t.c_str()))
          return exec;
    }
  }
  return {};
}

// The command's words with %i, %o, %u, %s and %% replaced; words split at
// blanks, double quotes keep blanks.
std::vector<std::string> CommandWords(const std::string& Exec, const std::string& In,
                                      const std::string& OutFile, const std::string& Uri,
                                      int Size) {
  // The result is passed on as an argument list without a shell. Values are put in while
  // splitting, so their blanks do not split words: "conv -s %s %i" with size 256 and "/tmp/a
  // b.png" gives the four words conv, -s, 256 and /tmp/a b.png.
  std::vector<std::string> words;
  std::string cur;
  // The second flag marks that a word has begun even if it holds no characters, so "" yields an
  // empty argument while repeated blanks yield nothing.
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
      // An unknown letter after % is dropped together with it; a % at the very end is kept as an
      // ordinary character.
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
  // The pointers refer to the strings in Words, which must stay unchanged until the program is
  // started.
  std::vector<char*> argv;
  for (const std::string& w : Words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group numbered by its own pid, which is what lets the
  // kill below reach its children.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  // A name without a slash is searched in PATH, and the program inherits this process's
  // environment.
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // The program's end does not wait for a thumbnailer.
  const uint64_t stops = KQBackgroundStopCount();
  int status = 0;
  // Polls about every 10 ms, so that the deadline and a request to stop background work are
  // noticed while the program runs.
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline || KQBackgroundStopCount() != stops) {
      // The negative pid addresses the whole group. The blocking waitpid after it collects the
      // child, so no zombie is left.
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
  TFileType t;
  if (!FileType(FileName, t)) return {};
  // The English comment: the first one without a language in the type's
  // file (the database's own answer follows the user's locale).
  for (const std::string& d : platform_desktop::DataFolders()) {
    // The type name is itself a relative path: image/png is described in mime/image/png.xml.
    std::ifstream f(d + "/mime/" + t.Name + ".xml", std::ios::binary);
    if (!f) continue;
    const std::string xml{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const size_t at = xml.find("<comment>");
    if (at == std::string::npos) continue;
    const size_t end = xml.find("</comment>", at);
    if (end == std::string::npos) continue;
    std::string text = xml.substr(at + 9, end - at - 9);
    // The entities, in the order they were always replaced.
    for (const auto& [entity, c] : {std::pair<const char*, const char*>{"&amp;", "&"},
                                    {"&lt;", "<"},
                                    {"&gt;", ">"},
                                    {"&apos;", "'"},
                                    {"&quot;", "\""}}) {
      const std::string e = entity;
      // Searching on from i + 1 steps over the character just put in, so a replaced ampersand
      // cannot match again in the same pass.
      for (size_t i = text.find(e); i != std::string::npos; i = text.find(e, i + 1))
        text.replace(i, e.size(), c);
    }
    return text;
  }
  // No usable description file was found, so the database's own localised comment has to do.
  return t.Comment;
}

bool KQShellFileIcon(const std::string& FileName, int32_t Size, TBitmap& Out) {
  TFileType t;
  if (!FileType(FileName, t)) return false;
  // Goes from the type's own icon to ever more general ones. Size guides the choice alone: Out
  // takes the size of the picture found, without scaling.
  return LoadIcon({t.IconName, t.GenericIconName, "text-x-generic", "unknown"}, Size, Out);
}

bool KQShellComputerIcon(int32_t Size, TBitmap& Out) {
  return LoadIcon({"computer"}, Size, Out);
}

std::string KQShellDrivesFolderName() {
  return "This PC";
}

std::string KQShellThumbnailPath(const std::string& FileName, const std::string& SizeClass) {
  // The cache is named by the MD5 of the file's URL, as every desktop program names it.
  const std::unique_ptr<TKQDigest> md5 = TKQDigest::Create(KQ_CALG_MD5);
  const std::string url = platform_desktop::FileUrl(FileName);
  std::vector<uint8_t> digest;
  // An empty path means the digest could not be made; KQShellThumbnail then works without the
  // cache.
  if (!md5 || !md5->Update(url.data(), url.size()) || !md5->Final(digest)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two lower-case hex digits a byte, high half first: 0xA7 becomes "a7". An MD5 of 16 bytes gives
  // a 32-character name.
  for (const uint8_t b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
  return CacheRoot() + "/" + SizeClass + "/" + hex + ".png";
}

// Blocks the calling thread while a thumbnailer runs. Width and Height only select the size class,
// so Out has the thumbnail's own size and the caller does any scaling.
bool KQShellThumbnail(const std::string& FileName, int32_t Width, int32_t Height, TBitmap& Out,
                      int32_t TimeoutMs) {
  struct stat st {};
  if (FileName.empty() || stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string uri = platform_desktop::FileUrl(FileName);
  // Whole seconds as decimal text, the form in which the cached picture's Thumb::MTime is compared
  // and written.
  const std::string mtime = std::to_string(static_cast<long long>(st.st_mtime));
  const TSizeClass& cls = ClassFor(Width, Height);
  const std::string cached = KQShellThumbnailPath(FileName, cls.Name);
  {
    // Both texts must match, so a file changed since the thumbnail was made gets a new one. This
    // comes before the module is asked for, so a cache hit works without it.
    platform_desktop::TPngPicture img;
    if (!cached.empty() && platform_desktop::ReadPng(cached, img) &&
        img.Text("Thumb::URI") == uri && img.Text("Thumb::MTime") == mtime)
      return ToBitmap(img, Out);
  }
  TKQQtDesktop* desktop = Desktop();
  TFileType type;
  if (desktop == nullptr || !FileType(FileName, type)) return false;
  const std::string exec = FindThumbnailer(*desktop, type.Name);
  if (exec.empty()) return false;
  const std::string dir = CacheRoot() + "/" + cls.Name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Checked in place of create_directories' outcome: what matters is that the folder is there,
  // whoever made it.
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // Owner access alone, since thumbnails can show the content of private files.
  chmod(dir.c_str(), 0700);
  // The thumbnailer writes a name of its own; the cache file appears whole or not at all.
  const std::string made =
      dir + "/.kq-" + std::to_string(getpid()) + "-" +
      std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + ".png";
  // Process id and thread are part of the output name, so simultaneous runs do not share a file.
  const bool ran = RunWithTimeout(CommandWords(exec, FileName, made, uri, cls.Size), TimeoutMs);
  // Read by the module: a thumbnailer may write any format, and a deep picture is scaled
  // before it is reduced to 8 bits.
  platform_desktop::TPngPicture img;
  platform_desktop::TCollected pixels, texts;
  const bool read =
      ran && desktop->ReadPicture(made.c_str(), cls.Size, &img.Width, &img.Height, &pixels, &texts);
  // Removed whatever the outcome, so a thumbnailer that failed or was killed halfway leaves no
  // partial picture behind.
  std::remove(made.c_str());
  // The pixels must be one block of exactly 4 bytes a pixel (256 x 128 needs 131072), because
  // ToBitmap copies full rows without checking the length.
  if (!read || pixels.Items.size() != 1 ||
      pixels.Items[0].size() != size_t(img.Width) * img.Height * 4)
    return false;
  img.Pixels.assign(pixels.Items[0].begin(), pixels.Items[0].end());
  // The texts arrive as keyword and value in turn; the bound drops a last keyword without a value.
  for (size_t i = 0; i + 1 < texts.Items.size(); i += 2)
    img.Texts.emplace_back(texts.Items[i], texts.Items[i + 1]);
  // The thumbnailer's own texts stay (one of each keyword); ours replace theirs.
  std::map<std::string, std::string> keep;
  // With a repeated keyword the last value wins; the map also puts the keywords in sorted order.
  for (const auto& [key, text] : img.Texts) keep[key] = text;
  keep["Thumb::URI"] = uri;
  keep["Thumb::MTime"] = mtime;
  img.Texts.assign(keep.begin(), keep.end());
  // The result of writing is not used: the picture is still returned if it could not be cached.
  if (!cached.empty()) platform_desktop::WritePng(cached, img);
  return ToBitmap(img, Out);
}

// Tells just that a .thumbnailer file exists; whether its program is installed or handles a given
// type shows when a thumbnail is asked for.
bool KQShellThumbnailServicePresent() {
  for (const std::string& d : platform_desktop::DataFolders())
    if (!ThumbnailerFiles(d).empty()) return true;
  return false;
}
