/*
 * Checks the type names, icons and thumbnails given for files against gio, the shared MIME
 * database and Qt. Most tests build a scratch folder and point the XDG variables into it before
 * the first call, so the user's own cache stays out of the results. A thumbnail request is
 * answered from a cache file named after the file's URL, or else by running the thumbnailer
 * registered for the MIME type. The test thumbnailers append a line to a log at each run, and
 * counting those lines shows whether the cache or the program answered.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/bitmap.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

// A file that cannot be opened reads as an empty string, which MimeComment in turn gives back as
// an empty comment.
std::string ReadAll(const std::string& Path) {
  std::ifstream f(Path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The English comment shared-mime-info gives for a type.
std::string MimeComment(const std::string& Type) {
  const std::string xml = ReadAll("/usr/share/mime/" + Type + ".xml");
  // Translated comments carry an xml:lang attribute, so the bare tag does not match them. The
  // first closing tag has to belong to the English comment, which must therefore come first. The 9
  // below is the length of the opening tag.
  const size_t a = xml.find("<comment>"), b = xml.find("</comment>");
  return a == std::string::npos || b == std::string::npos ? "" : xml.substr(a + 9, b - a - 9);
}

TEST(PlatformShell, TypeNamesAreTheMimeDatabaseComments) {
  KQ_REQUIRE_PEERS("gio", "convert", "ffmpeg");
  kqtest::TScratchDir dir("kq_shell_types");
  // The slash binds tighter than the plus, so each path is complete before the next piece of the
  // command is appended to it.
  ASSERT_TRUE(kqtest::RunTool("convert -size 8x8 xc:red " + dir / "a.png" +
                              " && convert -size 8x8 xc:red " + dir / "a.jpg" +
                              " && convert -size 8x8 xc:red " + dir / "a.tif"));
  std::ofstream(dir / "a.txt") << "plain words\n";
  ASSERT_TRUE(kqtest::RunTool("ffmpeg -loglevel error -f lavfi -i color=c=blue:s=32x24:d=0.2 " +
                              dir / "a.mp4"));
  for (const char* ext : {"png", "jpg", "tif", "txt", "mp4"}) {
    const std::string file = dir / (std::string("a.") + ext);
    // The type comes from gio rather than from a table here, so both sides of the comparison
    // follow the MIME data installed on the machine. sed keeps the value alone, and the loop below
    // strips the line end.
    std::string type = kqtest::CaptureText("gio info -a standard::content-type '" + file +
                                           "' | sed -n 's/^ *standard::content-type: //p'");
    while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
    // With no type MimeComment would return an empty string, and an empty answer from the tested
    // function would then pass.
    ASSERT_FALSE(type.empty()) << ext;
    EXPECT_EQ(KQShellFileTypeName(file), MimeComment(type)) << ext << " " << type;
  }
  EXPECT_EQ(KQShellFileTypeName(""), "");
}

// A data folder with a small icon theme and two thumbnailers: one that makes
// its picture with ImageMagick and logs each run, one that never ends.
class ShellFixture : public testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert");
    const std::string data = dir_ / "data";
    std::filesystem::create_directories(data + "/thumbnailers");
    // The gaps between the sizes matter: the icon test asks for 32, 1000 and 8, none of which
    // exists.
    for (int n : {16, 48, 256})
      std::filesystem::create_directories(data + "/icons/hicolor/" + std::to_string(n) + "x" +
                                          std::to_string(n) + "/mimetypes");
    std::string cmd;
    // The icon is named after the type image/png with a dash for the slash. PNG32 forces an alpha
    // channel into the file, so the half transparency is kept. Each piece ends in "&&", which the
    // picture command below completes.
    for (int n : {16, 48, 256})
      cmd += "convert -size " + std::to_string(n) + "x" + std::to_string(n) +
             " xc:'rgba(0,128,255,0.5)' PNG32:" + data + "/icons/hicolor/" + std::to_string(n) +
             "x" + std::to_string(n) + "/mimetypes/image-png.png && ";
    cmd += "convert -size 300x200 xc:green " + dir_ / "picture.png";
    ASSERT_TRUE(kqtest::RunTool(cmd));
    // The arguments are input, output and size, in the order of the Exec line below. The run is
    // logged before convert starts, so a failed conversion counts as well. Resizing to a square
    // box keeps the proportions of the picture.
    std::ofstream(dir_ / "make.sh") << "echo run >> '" << dir_ / "runs.log"
                                    << "'\n"
                                    << "exec convert \"$1\" -resize \"$3x$3\" \"$2\"\n";
    std::ofstream(data + "/thumbnailers/a-test.thumbnailer")
        << "[Thumbnailer Entry]\nExec=sh " << dir_ / "make.sh"
        << " %i %o %s\n"
        << "MimeType=image/png;\n";
    // Sleeps far longer than the time limit the test passes. It claims text/plain alone, so
    // requests for the PNG never reach it.
    std::ofstream(data + "/thumbnailers/b-hang.thumbnailer")
        << "[Thumbnailer Entry]\nExec=sleep 30\nMimeType=text/plain;\n";
    std::ofstream(dir_ / "words.txt") << "words\n";
  }
  // Without a log file the count is 0, so it can be read before the first run.
  int Runs() {
    std::ifstream f(dir_ / "runs.log");
    int n = 0;
    for (std::string line; std::getline(f, line);) ++n;
    return n;
  }
  // Must stay the first member: the variables below take their paths from it while they are
  // constructed, and they are destroyed before it. All of them are set before SetUp runs.
  kqtest::TScratchDir dir_{"kq_shell"};
  kqtest::TScopedEnv cache_{"XDG_CACHE_HOME", dir_ / "cache"};
  kqtest::TScopedEnv home_{"XDG_DATA_HOME", dir_ / "home"};
  // The system folder stays on the list after the test's own, so the installed MIME database can
  // still be found.
  kqtest::TScopedEnv data_{"XDG_DATA_DIRS", dir_ / "data" + ":/usr/share"};
};

TEST_F(ShellFixture, IconsComeFromTheThemeAtTheNextSizeUp) {
  TBitmap icon;
  ASSERT_TRUE(KQShellFileIcon(dir_ / "picture.png", 32, icon));
  EXPECT_EQ(icon.Width(), 48);
  // Half of 255 is 127.5, which may round either way, hence the tolerance of 1.
  EXPECT_NEAR(icon.ScanLine(5)[3], 128, 1);  // alpha kept in the fourth byte
  ASSERT_TRUE(KQShellFileIcon(dir_ / "picture.png", 1000, icon));
  EXPECT_EQ(icon.Width(), 256);  // none that large: the largest
  ASSERT_TRUE(KQShellFileIcon(dir_ / "picture.png", 8, icon));
  EXPECT_EQ(icon.Width(), 16);
}

TEST_F(ShellFixture, CachedThumbnailsAreUsedUntilTheFileChanges) {
  const std::string file = dir_ / "picture.png";
  TBitmap thumb;
  ASSERT_TRUE(KQShellThumbnail(file, 100, 100, thumb));
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(thumb.Width(), 128);  // the "normal" class
  // The picture is 300x200, so at a width of 128 the height is 200 * 128 / 300 = 85.3, cut to 85.
  EXPECT_EQ(thumb.Height(), 85);
  const std::string cached = KQShellThumbnailPath(file, "normal");
  ASSERT_TRUE(std::filesystem::exists(cached));
  TBitmap again;
  ASSERT_TRUE(KQShellThumbnail(file, 100, 100, again));
  EXPECT_EQ(Runs(), 1);  // from the cache
  // Touched: the cached thumbnail is stale and the thumbnailer runs again.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The contents stay the same and just the modification time moves, by whole seconds because the
  // cache records seconds. The access time is passed through since utime sets both.
  utimbuf times{st.st_atime, st.st_mtime + 10};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  ASSERT_TRUE(KQShellThumbnail(file, 100, 100, again));
  EXPECT_EQ(Runs(), 2);
  // A larger request goes to the "large" class.
  ASSERT_TRUE(KQShellThumbnail(file, 200, 150, again));
  // A request 200 wide does not fit the 128 pixels of the normal class, so the next class of 256
  // is used.
  EXPECT_EQ(again.Width(), 256);
  EXPECT_TRUE(std::filesystem::exists(KQShellThumbnailPath(file, "large")));
}

TEST_F(ShellFixture, AHangingThumbnailerIsKilled) {
  TBitmap thumb;
  const auto start = std::chrono::steady_clock::now();
  // The last argument is the time limit in milliseconds.
  EXPECT_FALSE(KQShellThumbnail(dir_ / "words.txt", 100, 100, thumb, 300));
  // Ten seconds leaves room for a slow machine but is well short of the 30 the thumbnailer sleeps,
  // so waiting for it to finish would fail here.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  // A killed run must not leave a cache file that a later request would take for a thumbnail.
  EXPECT_FALSE(std::filesystem::exists(KQShellThumbnailPath(dir_ / "words.txt", "normal")));
  // No thumbnailer for the type, no file: false.
  std::ofstream(dir_ / "data.bin") << std::string("\x01\x02\xff\x00\x13", 5);
  EXPECT_FALSE(KQShellThumbnail(dir_ / "data.bin", 100, 100, thumb));
  EXPECT_FALSE(KQShellThumbnail(dir_ / "absent.png", 100, 100, thumb));
}

TEST(PlatformShell, VideoThumbnailsComeFromTheVideoThumbnailer) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffmpegthumbnailer");
  kqtest::TScratchDir dir("kq_shell_video");
  // The data folders are left alone here, so the thumbnailer installed on the system is found,
  // while an empty cache forces it to run.
  kqtest::TScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
  ASSERT_TRUE(kqtest::RunTool("ffmpeg -loglevel error -f lavfi -i testsrc=s=160x120:d=1 " +
                              dir / "clip.mp4"));
  TBitmap thumb;
  ASSERT_TRUE(KQShellThumbnail(dir / "clip.mp4", 100, 100, thumb, 20000));
  EXPECT_GT(thumb.Width(), 10);
}

// The cache file is named by the MD5 of the file's URL as Qt writes it, and
// names that are not UTF-8 keep their own bytes in it (so two of them never
// share a thumbnail).
TEST(PlatformShell, ThumbnailPathsNameTheFilesUrl) {
  kqtest::TScratchDir dir("kq_shell_urls");
  kqtest::TScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
  // Builds the expected path from URL bytes: the MD5 in hex, under the folder of the normal class.
  const auto md5Path = [&](const QByteArray& Url) {
    return dir / "cache" + "/thumbnails/normal/" +
           QCryptographicHash::hash(Url, QCryptographicHash::Md5).toHex().toStdString() + ".png";
  };
  // Spaces, reserved characters, dot segments, doubled slashes, non-ASCII text, control characters
  // and a relative name. The files need not exist, as just the path is worked out.
  const char* const names[] = {"/srv/pictures/plain.png",
                               "/srv/a b#c?d%e.png",
                               "/srv/[x]{y}|z^`\\\"<>.png",
                               "/srv/./deep//../x.png",
                               "/srv/caf\xC3\xA9 \xE2\x82\xAC.png",
                               "/srv/tab\tcr\r.png",
                               "relative/../r.png",
                               "/srv/!$&'()*+,;=:@~.png"};
  for (const char* name : names) {
    const QString abs = QFileInfo(QString::fromUtf8(name)).absoluteFilePath();
    const QByteArray url = QUrl::fromLocalFile(abs).toString(QUrl::FullyEncoded).toUtf8();
    EXPECT_EQ(KQShellThumbnailPath(name, "normal"), md5Path(url)) << name << " " << url.constData();
  }
  // These URLs are written by hand because QString would turn both bytes into the same U+FFFD, and
  // the two files would end up with one name.
  EXPECT_EQ(KQShellThumbnailPath("/srv/a\xFF.png", "normal"), md5Path("file:///srv/a%FF.png"));
  EXPECT_EQ(KQShellThumbnailPath("/srv/a\xFE.png", "normal"), md5Path("file:///srv/a%FE.png"));
}

// A thumbnailer that ignores the size asked: its picture is scaled down as
// Qt scales it, alpha kept; the cache file carries the URL and the time for
// other programs, and a damaged cache file is made again.
TEST(PlatformShell, LargeThumbnailsAreScaledAndCached) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kq_shell_scaled");
  kqtest::TScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
  kqtest::TScopedEnv home("XDG_DATA_HOME", dir / "home");
  kqtest::TScopedEnv data("XDG_DATA_DIRS", dir / "data" + ":/usr/share");
  std::filesystem::create_directories(dir / "data/thumbnailers");
  // Colour and alpha both change down the picture, so a slip in scaling or in handling
  // transparency shows up in the pixels. PNG64 stores 16 bits a channel, which brings the
  // reduction to 8 bits into the comparison.
  ASSERT_TRUE(
      kqtest::RunTool("convert -size 300x200 gradient:'rgba(255,0,0,0.25)-rgba(0,80,255,1)' "
                      "PNG64:" +
                      dir / "big.png" + " && convert -size 40x30 xc:green " + dir / "picture.png"));
  // Copies the 300x200 picture to the output whatever was asked, so the scaling has to happen in
  // the caller. The Exec line below passes the output path alone.
  std::ofstream(dir / "run.sh") << "echo run >> '" << dir / "runs.log"
                                << "'\n"
                                << "exec cp '" << dir / "big.png"
                                << "' \"$1\"\n";
  std::ofstream(dir / "data/thumbnailers/big.thumbnailer")
      << "[Thumbnailer Entry]\nTryExec=sh\nExec=sh " << dir / "run.sh"
      << " %o\nMimeType=image/png;\n";
  const auto runs = [&] {
    std::ifstream f(dir / "runs.log");
    int n = 0;
    for (std::string line; std::getline(f, line);) ++n;
    return n;
  };
  const std::string file = dir / "picture.png";
  TBitmap thumb;
  ASSERT_TRUE(KQShellThumbnail(file, 100, 100, thumb));
  // Scaled first and converted to 8 bits a channel afterwards; the other order could round
  // differently, and the rows below are compared byte for byte. The result is 128x85.
  const QImage want = QImage(QString::fromStdString(dir / "big.png"))
                          .scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);
  // These stop the test on a wrong size, before the loop reads rows the bitmap may not have.
  ASSERT_EQ(thumb.Width(), want.width());
  ASSERT_EQ(thumb.Height(), want.height());
  for (int y = 0; y < want.height(); ++y)
    ASSERT_EQ(std::memcmp(thumb.ScanLine(y), want.constScanLine(y), size_t(want.width()) * 4), 0)
        << "row " << y;

  const std::string cached = KQShellThumbnailPath(file, "normal");
  const QImage stored(QString::fromStdString(cached));
  ASSERT_FALSE(stored.isNull());
  EXPECT_EQ(stored.text("Thumb::URI"),
            QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Whole seconds since the epoch, written as decimal text. Other programs compare it with the
  // file's own time to see whether the thumbnail is stale.
  EXPECT_EQ(stored.text("Thumb::MTime"), QString::number(qint64(st.st_mtime)));
  // The PNG reader chooses its own pixel format, so both images are brought to the same one before
  // comparing.
  const QImage back = stored.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(back.size(), want.size());
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      ASSERT_EQ(back.pixel(x, y), want.pixel(x, y)) << x << "," << y;
  // The folder is open to its owner alone, mode 0700. The mask drops bits such as set-group-ID,
  // which a parent folder may pass on.
  EXPECT_EQ(std::filesystem::status(dir / "cache/thumbnails/normal").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Nothing but the thumbnail is left in the cache.
  std::vector<std::string> entries;
  // A temporary file left behind by the thumbnailer's output or by saving would appear as a second
  // entry.
  for (const auto& e : std::filesystem::directory_iterator(dir / "cache/thumbnails/normal"))
    entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries,
            std::vector<std::string>{std::filesystem::path(cached).filename().string()});

  ASSERT_TRUE(KQShellThumbnail(file, 100, 100, thumb));
  EXPECT_EQ(runs(), 1);  // from the cache
  // The first half of a PNG may still hold a readable header and texts, so a matching URL and time
  // are not enough to accept the file: the picture itself has to load.
  std::filesystem::resize_file(cached, std::filesystem::file_size(cached) / 2);
  ASSERT_TRUE(KQShellThumbnail(file, 100, 100, thumb));
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(thumb.Width(), 128);
  // The damaged file must have been replaced on disk, not merely passed over for this one request.
  EXPECT_FALSE(QImage(QString::fromStdString(cached)).isNull());
}

}  // namespace
