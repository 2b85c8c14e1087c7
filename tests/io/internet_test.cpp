// Address loads against local HTTP, HTTPS, proxy and FTP servers (python3 on
// 127.0.0.1, port chosen by the system), and the text forms of images.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/download.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/application.h"
#include "platform/internet.h"

namespace {

// Binary mode keeps CR LF pairs as they are, which Lines depends on. A file that cannot be opened
// reads as an empty string, so a log that does not exist yet counts as empty.
std::string ReadText(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One server process; stopped by its process id when the test ends.
class TServer {
 public:
  // Mode "http" or "ftp", serving Dir; Extra: certificate and key, or FTP
  // user and password.
  TServer(const TTempDir& Dir, const std::string& Tag, const std::string& Mode,
          const std::string& Extra = "") {
    log_ = Dir.Path(Tag + ".log");
    const std::string portFile = Dir.Path(Tag + ".port"), pidFile = Dir.Path(Tag + ".pid");
    const std::string script = kqtest::SourcePath("tests/io/net_server.py");
    // The shell puts the server in the background and writes its process id from $!, so RunTool
    // returns while python is still starting and its result says nothing about the server itself.
    // An empty Extra adds only a space, hence no argument.
    started_ = RunTool("/usr/bin/python3 " + script + " " + Mode + " " + Dir.Path("") + " " + log_ +
                       " " + portFile + " " + Extra + " >" + Dir.Path(Tag + ".out") +
                       " 2>&1 & echo $! > " + pidFile);
    if (!started_) return;
    // The port file is the sign that the server is up. If it never appears, the server's captured
    // output becomes the failure message, and the process id is still read below so that the
    // destructor can stop the process.
    started_ = WaitUntil([&] { return FileExists(portFile); });
    if (!started_) ADD_FAILURE() << ReadText(Dir.Path(Tag + ".out"));
    pid_ = std::atoi(ReadText(pidFile).c_str());
    if (started_) port_ = std::atoi(ReadText(portFile).c_str());
  }
  ~TServer() {
    // pid_ stays 0 when the start command failed or the id file held no number. The guard matters
    // because kill with process id 0 would signal the test's own process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  // atoi gives 0 for text that is no number, so an unreadable port also counts as not started.
  bool Started() const { return started_ && port_ > 0; }
  int Port() const { return port_; }
  std::string Log() const { return ReadText(log_); }
  // UserInfo must bring its own trailing "@", as in "u:p@", and Path its leading slash; both are
  // pasted in unchanged.
  std::string Address(const std::string& Scheme, const std::string& UserInfo,
                      const std::string& Path) const {
    return Scheme + "://" + UserInfo + "127.0.0.1:" + std::to_string(port_) + Path;
  }

 private:
  std::string log_;
  bool started_ = false;
  int pid_ = 0, port_ = 0;
};

// Makes a 24-bit picture whose pixels depend on both x and y, so shifted or swapped rows show up
// in Same. Values wrap at 256: at x = 36, y = 22 the first byte is 7 * 36 + 22 = 274, stored as
// 18.
void Fill(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = TRGB{static_cast<uint8_t>(7 * x + y), static_cast<uint8_t>(3 * y),
                    static_cast<uint8_t>(x ^ y)};
  }
}

// Size and format are compared first, so the row comparison stays inside both bitmaps. It covers
// Width * 3 bytes, which fits the 24-bit pictures made by Fill and leaves out any padding at the
// row end.
bool Same(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), static_cast<size_t>(a.Width()) * 3))
      return false;
  return true;
}

// Gives each test a fresh directory with the files to serve: a PNG and a large BMP under d, a JPEG
// under s. Servers are locals of the test body, so they are told to stop before dir is destroyed.
class Internet : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("python3");
    Fill(picture, 37, 23);
    TPictrelIO io(nullptr);
    io.KQBitmap()->Assign(&picture);
    ASSERT_TRUE(RunTool("mkdir -p " + dir.Path("d") + " " + dir.Path("s")));
    io.SaveToFile(dir.Path("d/a.png"), -1);
    io.Params().SetJPEG_Quality(100);
    io.SaveToFile(dir.Path("s/a.jpg"), -1);
    // Big enough that the slow body is still being sent when it is cut.
    TKQBitmap big;
    // 400 * 300 pixels at 3 bytes each are 360000 bytes of pixel data.
    Fill(big, 400, 300);
    io.KQBitmap()->Assign(&big);
    io.SaveToFile(dir.Path("d/big.bmp"), -1);
  }
  void TearDown() override {
    // Both settings are made through free functions and not on an object, so they are put back
    // here for the tests that follow. TearDown also runs after a failed ASSERT in the test body.
    KQNetSetExtraCAFile("");
    KQNetSetLibraryMissing(false);
    StartedLibrary::TearDown();
  }

  TTempDir dir;
  TKQBitmap picture;
};

TEST_F(Internet, HttpAddressWithUserPasswordAndPort) {
  TServer http(dir, "http", "http");
  ASSERT_TRUE(http.Started());
  TPictrelIO io(nullptr);
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  ASSERT_TRUE(io.LoadFromFile(http.Address("http", "u:p@", "/d/a.png"), -1));
  EXPECT_TRUE(Same(*io.KQBitmap(), picture));
  EXPECT_EQ(io.Params().FileType(), ioPNG);
  EXPECT_EQ(finishes, 1);
  const std::string log = http.Log();
  // The request line holds the path alone: the user information has been taken out of the address
  // and travels in the Authorization header.
  EXPECT_NE(log.find("REQUEST GET /d/a.png HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("HEADER Authorization: Basic dTpw"), std::string::npos) << log;  // u:p

  // User information without a password is refused before connecting.
  EXPECT_FALSE(io.LoadFromFile(http.Address("http", "u@", "/d/a.png"), -1));
  EXPECT_TRUE(io.Aborting());
  // The finish handler runs for a refused load too, so the count goes from 1 to 2.
  EXPECT_EQ(finishes, 2);
  EXPECT_EQ(http.Log(), log);

  // Addresses that name no resource or have another scheme.
  TMemoryStream s;
  std::string type;
  // The first address stops after the port and has no path, the second has a foreign scheme, and
  // the third has a user without a password and a port that is no number. Only the first carries
  // this server's port.
  for (const std::string& address :
       {"http://127.0.0.1:" + std::to_string(http.Port()),
        std::string("gopher://127.0.0.1/d/a.png"), std::string("http://a@b:c/d")}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(DownloadURL(address, s, "", type, nullptr, nullptr, nullptr, "", ""));
  }
  EXPECT_EQ(http.Log(), log);
}

// Through a proxy the request names the whole address and carries the
// proxy's credentials alone, also when the address has its own.
TEST_F(Internet, ProxyGetsItsOwnCredentialsAndTheAddressPort) {
  // The ordinary HTTP server plays the proxy. Names under .invalid never resolve, so a picture
  // loaded from img.invalid can only have come through it.
  TServer proxy(dir, "proxy", "http");
  ASSERT_TRUE(proxy.Started());
  const std::string where = "127.0.0.1:" + std::to_string(proxy.Port());
  TPictrelIO io(nullptr);
  io.SetProxyAddress(where);
  io.SetProxyUser("pu");
  io.SetProxyPassword("pp");
  ASSERT_TRUE(io.LoadFromURL("http://img.invalid/d/a.png"));
  EXPECT_TRUE(Same(*io.KQBitmap(), picture));
  std::string log = proxy.Log();
  EXPECT_NE(log.find("REQUEST GET http://img.invalid/d/a.png"), std::string::npos) << log;
  EXPECT_NE(log.find("HEADER Proxy-Authorization: Basic cHU6cHA="), std::string::npos) << log;
  // The "HEADER " prefix keeps this search from matching inside the Proxy-Authorization line.
  EXPECT_EQ(log.find("HEADER Authorization:"), std::string::npos) << log;

  ASSERT_TRUE(io.LoadFromURL("http://a:b@img.invalid/d/a.png"));
  log = proxy.Log();
  // The log grows with each request, so this absence covers the first load as well as the second.
  EXPECT_EQ(log.find("HEADER Authorization:"), std::string::npos) << log;
  EXPECT_EQ(log.find("YTpi"), std::string::npos) << log;  // a:b nowhere
  EXPECT_NE(log.find("HEADER Proxy-Authorization: Basic cHU6cHA="), std::string::npos) << log;

  // Ports: as given, 80 for a port that is no number, 443 for https.
  struct TCase {
    const char* address;
    const char* logged;
  } cases[] = {{"http://img.invalid:8081/d/a.png", "HEADER Host: img.invalid:8081"},
               {"http://img.invalid:x1/d/a.png", "HEADER Host: img.invalid\n"},
               {"https://img.invalid/d/a.png", "REQUEST CONNECT img.invalid:443"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.address);
    TMemoryStream s;
    std::string type;
    // The result is ignored on purpose: only what reached the proxy counts, whether or not the
    // download succeeds.
    DownloadURL(c.address, s, where, type, nullptr, nullptr, nullptr, "", "");
    EXPECT_NE(proxy.Log().find(c.logged), std::string::npos) << proxy.Log();
  }
}

TEST_F(Internet, HttpsTrustsOnlyKnownCertificates) {
  KQ_REQUIRE_PEERS("openssl");
  const std::string cert = dir.Path("cert.pem"), key = dir.Path("key.pem");
  // The certificate is self-signed, so no authority known to the system vouches for it. Its
  // alternative name is the IP address used in the URL, so the host matches once the certificate
  // is trusted. -nodes leaves the key without a passphrase.
  ASSERT_TRUE(
      RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
              "-addext subjectAltName=IP:127.0.0.1 -keyout " +
              key + " -out " + cert));
  TServer https(dir, "https", "http", cert + " " + key);
  ASSERT_TRUE(https.Started());
  const std::string address = https.Address("https", "", "/d/a.png");
  TPictrelIO io(nullptr);
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  // The refusal has to be tested before the certificate is registered below. Being self-signed, it
  // then serves as its own authority, and the same address loads.
  EXPECT_FALSE(io.LoadFromURL(address));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(finishes, 1);
  KQNetSetExtraCAFile(cert);
  ASSERT_TRUE(io.LoadFromURL(address));
  EXPECT_TRUE(Same(*io.KQBitmap(), picture));
}

TEST_F(Internet, FtpAddressGivesTheExtensionAsContentType) {
  // pyftpdlib is not part of standard Python, so a trial import finds out whether the FTP server
  // can run at all.
  if (!RunTool("/usr/bin/python3 -c 'import pyftpdlib'"))
    KQ_MISSING_PREREQUISITE("python3-pyftpdlib");
  TServer server(dir, "ftp", "ftp", "u p");
  ASSERT_TRUE(server.Started());
  TMemoryStream s;
  std::string type;
  ASSERT_TRUE(DownloadURL(server.Address("ftp", "u:p@", "/s/a.jpg"), s, "", type, nullptr, nullptr,
                          nullptr, "", ""));
  EXPECT_EQ(type, "jpg");
  // Equal sizes show that the whole file arrived.
  EXPECT_EQ(s.Size(), static_cast<int64_t>(ReadFileBytes(dir.Path("s/a.jpg")).size()));
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromURL(server.Address("ftp", "u:p@", "/s/a.jpg")));
  EXPECT_EQ(io.Params().FileType(), ioJPEG);
  // JPEG is lossy even at quality 100, so the width is compared here and not the pixels.
  EXPECT_EQ(io.KQBitmap()->Width(), picture.Width());
  // Over FTP a missing file makes the download itself fail.
  EXPECT_FALSE(DownloadURL(server.Address("ftp", "u:p@", "/s/none.jpg"), s, "", type, nullptr,
                           nullptr, nullptr, "", ""));
}

TEST_F(Internet, ProgressAbortAndErrorPages) {
  TServer http(dir, "http", "http");
  ASSERT_TRUE(http.Started());
  const int64_t size = static_cast<int64_t>(ReadFileBytes(dir.Path("d/big.bmp")).size());
  struct TCase {
    const char* path;
    bool reports;
  } cases[] = {{"/d/big.bmp", true}, {"/nolen/d/big.bmp", false}};
  // Both paths must deliver the same number of bytes and the same type; they differ in whether the
  // progress handler is called at all.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<int> reports;
    TMemoryStream s;
    std::string type;
    ASSERT_TRUE(DownloadURL(
        http.Address("http", "", c.path), s, "", type, nullptr, nullptr,
        [&](TObject*, int p) { reports.push_back(p); }, "", ""));
    EXPECT_EQ(s.Size(), size);
    EXPECT_EQ(type, "bmp");
    if (c.reports) {
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back(), 100);
      // is_sorted accepts equal neighbours, so a percentage may be reported twice but must never
      // fall.
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }

  // The flag set from the progress handler ends the transfer at the next
  // piece; what came is kept and the answer is still true.
  bool aborting = false;
  TMemoryStream s;
  std::string type;
  // The handler sets the same flag whose address is passed in, so the first report already asks
  // for the stop.
  ASSERT_TRUE(DownloadURL(
      http.Address("http", "", "/slow/d/big.bmp"), s, "", type, &aborting, nullptr,
      [&](TObject*, int) { aborting = true; }, "", ""));
  EXPECT_LT(s.Size(), size);
  // The server notices the closed connection in its own process and at its own time, so the log is
  // polled instead of read once.
  EXPECT_TRUE(WaitUntil([&] { return http.Log().find("CUT") != std::string::npos; })) << http.Log();

  // An error page is downloaded and then found to be no image.
  TPictrelIO io(nullptr);
  EXPECT_FALSE(io.LoadFromURL(http.Address("http", "", "/d/missing.png")));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(Internet, BackgroundLoadPostsProgressAndFinish) {
  TServer http(dir, "http", "http");
  ASSERT_TRUE(http.Started());
  TFakeView view;
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(&view);
  io.SetAsyncMode(true);
  io.OnProgress = [](TObject*, int) {};
  io.OnFinishWork = [](TObject*) {};
  // In async mode this result comes before the picture is there, so the test waits for the finish
  // message before it looks at the bitmap.
  EXPECT_TRUE(io.LoadFromURL(http.Address("http", "", "/d/a.png")));
  ASSERT_TRUE(WaitUntil([&] { return view.finishMessages > 0; }));
  io.WaitThreads(false);
  // Handles messages still queued after the threads have ended, so that a second finish message
  // would be counted by the check below.
  Application->ProcessMessages();
  EXPECT_EQ(view.finishMessages, 1);
  EXPECT_GE(view.progressMessages, 1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_TRUE(Same(view.bitmap, picture));
}

TEST_F(Internet, WithoutTheLibraryAddressesFail) {
  KQNetSetLibraryMissing(true);
  TServer http(dir, "http", "http");
  ASSERT_TRUE(http.Started());
  TPictrelIO io(nullptr);
  EXPECT_FALSE(io.LoadFromFile(http.Address("http", "", "/d/a.png"), -1));
  EXPECT_TRUE(io.Aborting());
  // The server is running, so the failed load cannot be blamed on a missing peer, and the empty
  // log shows that no request was sent.
  EXPECT_EQ(http.Log(), "");
}

// ---------------------------------------------------------------- text forms

using TextForms = StartedLibrary;

// Splits at CR LF and drops the separators. Text after the last CR LF is not returned but fails
// the check: "a\r\nb" gives one line and leaves start at 3 with a size of 4. Empty text gives no
// lines and passes.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = Text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(Text.substr(start, end - start));
  EXPECT_EQ(start, Text.size()) << "every line ends with CR LF";
  return lines;
}

TEST_F(TextForms, ByteFormsHoldTheEncodedImage) {
  TTempDir dir;
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 9, 7);
  TMemoryStream encoded;
  io.SaveToStream(encoded, ioPNG);
  const std::vector<uint8_t> bytes(encoded.Memory(), encoded.Memory() + encoded.Size());

  const std::string pas = dir.Path("img.pas");
  io.SaveToText(pas, ioPNG, kqtfPascal);
  std::string name = pas;
  // The identifier is the whole path with just its first dot replaced, wherever in the path that
  // dot stands.
  name[name.find('.')] = '_';
  std::vector<std::string> lines = Lines(ReadText(pas));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "const");
  EXPECT_EQ(lines[1], "  " + name + "_Size = " + std::to_string(bytes.size()) + ";");
  EXPECT_EQ(lines[2], "  " + name + " : array [0.." + name + "_Size - 1] of byte = (");
  std::vector<uint8_t> back;
  for (size_t i = 3; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("    $", 0), 0u) << lines[i];
    // A full line is 4 blanks and 18 bytes of 4 characters, "$", two digits and a separator, 76 in
    // all. The last line is exempt because it may be shorter and ends with ");".
    if (i + 1 < lines.size()) EXPECT_EQ(lines[i].size(), 4 + 18 * 4u) << "18 bytes a line";
    for (size_t p = lines[i].find('$'); p != std::string::npos; p = lines[i].find('$', p + 1))
      back.push_back(static_cast<uint8_t>(std::stoi(lines[i].substr(p + 1, 2), nullptr, 16)));
  }
  EXPECT_EQ(lines.back().substr(lines.back().size() - 2), ");");
  EXPECT_EQ(back, bytes);

  KQ_REQUIRE_PEERS("xxd", "base64");
  const std::string hex = dir.Path("img.hex");
  io.SaveToText(hex, ioPNG, kqtfHex);
  lines = Lines(ReadText(hex));
  EXPECT_EQ(lines[0], "\\\\ Size=" + std::to_string(bytes.size()));
  // Each byte takes "0x", two digits and one separator, so 15 bytes make 75 characters. A PNG is
  // longer than 15 bytes, so the first data line is full.
  EXPECT_EQ(lines[1].size(), 15 * 5u) << "15 bytes a line";
  // The pipeline drops the size line, the CRs and the 0x prefixes, so xxd gets plain hex digits
  // and decodes them independently of the library.
  EXPECT_EQ(kqtest::RunCapture("tail -n +2 " + hex + " | tr -d '\\r' | sed 's/0x//g' | xxd -r -p"),
            bytes);

  const std::string b64 = dir.Path("img.b64");
  io.SaveToText(b64, ioPNG, kqtfBase64);
  // base64 -d skips line feeds but rejects CR, hence the tr.
  EXPECT_EQ(kqtest::RunCapture("tr -d '\\r' < " + b64 + " | base64 -d"), bytes);
  TPictrelIO back64(nullptr);
  ASSERT_TRUE(back64.LoadFromText(b64, kqtfBase64));
  EXPECT_TRUE(Same(*back64.KQBitmap(), *io.KQBitmap()));

  // Of the four forms only Base64 can be read back. The stream is empty, so the exception must
  // come from the form and not from bad content.
  for (TKQTextFormat f : {kqtfPascal, kqtfHex, kqtfASCIIArt}) {
    TMemoryStream s;
    try {
      back64.LoadFromText(s, f);
      ADD_FAILURE() << "no exception for form " << f;
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "Unsupported text format");
    }
  }
}

TEST_F(TextForms, EmptyEncodingsWriteTheHeaderLinesAlone) {
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 2, 2);
  // With a stream there is no file name to use, so the identifier comes from Params. Only the
  // first dot changes: x.y.z becomes x_y.z.
  io.Params().SetFileName("x.y.z");
  TMemoryStream pas, hex;
  io.SaveToText(pas, 12345, kqtfPascal);  // no such format: nothing encoded
  io.SaveToText(hex, 12345, kqtfHex);
  // The stream's memory has no terminating zero, so its size is passed along. Lines also checks
  // that the header alone still ends with CR LF.
  EXPECT_EQ(Lines(std::string(reinterpret_cast<const char*>(pas.Memory()), pas.Size())),
            (std::vector<std::string>{"const", "  x_y.z_Size = 0;",
                                      "  x_y.z : array [0..x_y.z_Size - 1] of byte = ("}));
  EXPECT_EQ(Lines(std::string(reinterpret_cast<const char*>(hex.Memory()), hex.Size())),
            (std::vector<std::string>{"\\\\ Size=0"}));
}

TEST_F(TextForms, AsciiArtByHand) {
  TPictrelIO io(nullptr);
  TKQBitmap& b = *io.KQBitmap();
  b.Allocate(3, 2, kq24RGB);
  // TRGB lists blue first and red last, which is why {0, 0, 255} below is red. The grey values fit
  // weights of 21, 71 and 8 percent for red, green and blue, cut to whole numbers: 255 * 71 / 100
  // = 181 and 255 * 8 / 100 = 20.
  auto* r0 = static_cast<TRGB*>(b.GetScanline(0));
  auto* r1 = static_cast<TRGB*>(b.GetScanline(1));
  r0[0] = {0, 0, 0};        // black: W
  r0[1] = {255, 255, 255};  // white: blank
  r0[2] = {128, 128, 128};  // G 128 -> index 4: +
  r1[0] = {0, 0, 255};      // red only: G = 255 * 21 / 100 = 53 -> index 1: @
  r1[1] = {0, 255, 0};      // green only: G = 181 -> index 6: .
  r1[2] = {255, 0, 0};      // blue only: G = 20 -> index 0: W
  TMemoryStream s;
  io.SaveToText(s, -1, kqtfASCIIArt);
  // One character per pixel, top row first, with CR LF after both rows; the blank in "W +" is the
  // white pixel.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), s.Size()), "W +\r\n@.W\r\n");
}

}  // namespace
