/*
 * Runs a private cupsd in a temporary folder, with queues that print to PDF files there, so tests
 * can send real jobs and look at the results. Get creates the folder and starts the server once
 * per test program. A test then adds a queue, prints, waits with WaitForJobs and collects the new
 * files with TakeDocuments. The commands find the server by its socket, passed as CUPS_SERVER.
 * folder_, socket_ and output_ are set by Create and used by everything after it; the destructor
 * stops the server before removing the folder.
 */
#include "support/print_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace kqtest {

namespace {

namespace fs = std::filesystem;

const char* const kCupsd = "/usr/sbin/cupsd";
const char* const kPdfDriver = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd";

// Tries a real connection, because the socket file alone does not show that a server is listening
// on it.
bool Answers(const std::string& Socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Socket.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Gives the last Bytes bytes of a file, or all of a shorter one. A file that cannot be opened
// gives an empty string, so Log works before the server has written anything.
std::string Tail(const std::string& Path, size_t Bytes) {
  std::ifstream in(Path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s.size() > Bytes ? s.substr(s.size() - Bytes) : s;
}

}  // namespace

// Tries once and remembers the outcome: after a failure, later calls return null with the same
// reason at once instead of waiting for cupsd again. On success Why is empty. The static pointer
// owns the server, which is stopped when the program's statics are destroyed.
TPrintServer* TPrintServer::Get(std::string& Why) {
  static std::unique_ptr<TPrintServer> server;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto s = std::unique_ptr<TPrintServer>(new TPrintServer);
    if (s->Create(failure) && s->Start()) {
      server = std::move(s);
    } else if (failure.empty()) {
      // Create gives its own reason, so an empty one means that Start failed. The log must be read
      // here, since s removes its folder when it goes out of scope.
      failure = "cupsd did not start: " + s->Log();
    }
  }
  Why = failure;
  return server.get();
}

// Prepares the folder, both configuration files and the driver, but starts nothing. Returns false
// with the reason in Why when a peer, root rights or the folder cannot be had.
bool TPrintServer::Create(std::string& Why) {
  Why = MissingPeers({kCupsd, "lpadmin", "lpstat", "gs", "/usr/lib/cups/backend/cups-pdf",
                      kPdfDriver});
  if (!Why.empty()) return false;
  if (::geteuid() != 0) {
    Why = "it needs root, as the cups-pdf backend runs only as root";
    return false;
  }
  // The socket's path must fit a socket address.
  std::string base = ::testing::TempDir();
  // At most 60 characters, a slash, 14 for the folder name and 10 for /cups.sock make 85, which
  // fits the 108 bytes Linux gives a socket path.
  if (base.size() > 60) base = "/tmp/";
  if (base.back() != '/') base += '/';
  std::string pattern = base + "kq_cups_XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern, which is why it needs a modifiable
  // string.
  if (!::mkdtemp(pattern.data())) {
    Why = "no temporary folder";
    return false;
  }
  // Set only once the folder exists, because the destructor removes whatever folder_ names.
  folder_ = pattern;
  socket_ = folder_ + "/cups.sock";
  output_ = folder_ + "/pdf";
  // The filters run as the server's user (lp) and must reach the spool.
  ::chmod(folder_.c_str(), 0755);
  for (const char* d : {"etc", "spool", "spool/tmp", "cache", "state", "log", "pdf"})
    fs::create_directories(folder_ + "/" + d);
  // The server listens on the socket alone and opens no network port. The open policy asks for no
  // login and hides no job values, so the tests can manage queues and read jobs freely.
  std::ofstream(folder_ + "/cupsd.conf") << "Listen " << socket_ << "\n"
                                         << "LogLevel warn\n"
                                            // Job files are written at once, for LastJobAttribute.
                                            "DirtyCleanInterval 0\n"
                                            "Browsing No\n"
                                            "WebInterface No\n"
                                            "DefaultAuthType None\n"
                                            "DefaultPolicy open\n"
                                            "<Policy open>\n"
                                            "  JobPrivateAccess all\n"
                                            "  JobPrivateValues none\n"
                                            "  SubscriptionPrivateAccess all\n"
                                            "  SubscriptionPrivateValues none\n"
                                            "  <Limit All>\n"
                                            "    Order deny,allow\n"
                                            "  </Limit>\n"
                                            "</Policy>\n"
                                            "<Location />\n"
                                            "  Order allow,deny\n"
                                            "  Allow all\n"
                                            "</Location>\n";
  // Each path lies under folder_, which keeps queues, jobs and logs apart from a CUPS installed on
  // the machine and lets them go with the folder.
  std::ofstream(folder_ + "/cups-files.conf")
      << "ServerRoot " << folder_ << "/etc\n"
      << "RequestRoot " << folder_ << "/spool\n"
      << "TempDir " << folder_ << "/spool/tmp\n"
      << "CacheDir " << folder_ << "/cache\n"
      << "StateDir " << folder_ << "/state\n"
      << "ErrorLog " << folder_ << "/log/error_log\n"
      << "AccessLog " << folder_ << "/log/access_log\n"
      << "PageLog " << folder_ << "/log/page_log\n"
      << "Printcap " << folder_ << "/printcap\n"
      << "FileDevice No\n"
         "SystemGroup root\n";
  // The package's driver with what cups-pdf would otherwise take from
  // /etc/cups/cups-pdf.conf: a driver's default cannot hold a "/", so the
  // folders are "." (where the server runs); the job's id leads each name.
  std::ifstream driver(kPdfDriver, std::ios::binary);
  std::ofstream ppd(folder_ + "/cups-pdf.ppd", std::ios::binary);
  // A coarse resolution too, for queues whose jobs should pass quickly.
  std::string text((std::istreambuf_iterator<char>(driver)), std::istreambuf_iterator<char>());
  const std::string finest = "*Resolution 150dpi/";
  // If the driver's text does not hold this line, nothing is inserted and the queue has only the
  // driver's own resolutions.
  const size_t at = text.find(finest);
  if (at != std::string::npos)
    text.insert(at, "*Resolution 72dpi/72 DPI: \"<</HWResolution[72 72]>>setpagedevice\"\n");
  // Letter as a printer with edges it cannot reach: a quarter inch at the
  // sides, half an inch at the top and bottom.
  const std::string letter = "*ImageableArea Letter/US Letter: \"0 0 612 792\"";
  // The area is in points, 72 to the inch: 18 is a quarter inch and 612 - 18 = 594; 36 is half an
  // inch and 792 - 36 = 756.
  const size_t area = text.find(letter);
  if (area != std::string::npos)
    text.replace(area, letter.size(), "*ImageableArea Letter/US Letter: \"18 36 594 756\"");
  ppd << text << "\n";
  // Each pair becomes an option with just a default. Label gives an OpenUI line for *Label, then
  // *DefaultLabel: 2, then the CloseUI line.
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"Out", "."},
                                   {"Spool", "."},
                                   {"Log", "."},
                                   {"AnonDirName", "."},
                                   {"Grp", "lp"},
                                   {"Label", "2"}})
    ppd << "*OpenUI *" << key << "/" << key << ": PickOne\n*Default" << key << ": " << value
        << "\n*CloseUI: *" << key << "\n";
  return ppd.good();
}

// Returns at once when the server is already running. After Stop it can be called again, as the
// files from Create stay in place.
bool TPrintServer::Start() {
  if (pid_ > 0) return true;
  // The strings and the parent's id are made before the fork, so the child has nothing to allocate
  // before it becomes cupsd.
  const std::string conf = folder_ + "/cupsd.conf", files = folder_ + "/cups-files.conf";
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The server goes with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, its death signal would never arrive. A changed
    // parent id shows that case.
    if (::getppid() != parent) ::_exit(1);
    // This makes the driver's "." folders mean output_, where TakeDocuments and Log look.
    if (::chdir(output_.c_str()) != 0) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execl(kCupsd, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // CUPS_SERVER is also set for the test program itself, so printing code called within it reaches
  // this server and not the machine's own.
  pid_ = pid;
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // cupsd ended by itself, for example over its configuration. It has now been reaped, so pid_
    // is cleared to keep Stop from signalling an id that may be reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return false;
    }
    if (Answers(socket_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The process lives but did not answer within 20 seconds; it is ended so that none stays behind.
  Stop();
  return false;
}

// Asks cupsd to end, gives it 10 seconds to do so, then kills it. Either way the process is reaped
// and pid_ is 0 afterwards, which lets Start run again.
void TPrintServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = 0;
}

TPrintServer::~TPrintServer() {
  Stop();
  // With an error code remove_all reports failures there instead of throwing, which a destructor
  // must not do.
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// Returns error messages along with the normal output. The variable and the redirection are put
// around Command as text, so it should be one simple command, not a pipeline.
std::string TPrintServer::Run(const std::string& Command) const {
  return CaptureText("CUPS_SERVER=" + ShellQuoted(socket_) + " " + Command + " 2>&1");
}

bool TPrintServer::AddPdfQueue(const std::string& Name, const std::vector<std::string>& Options,
                               bool Default) {
  // A queue already added is left as it is, and other Options given for the same name have no
  // effect until RemoveQueue is called.
  if (std::find(queues_.begin(), queues_.end(), Name) != queues_.end()) return true;
  std::string command = "CUPS_SERVER=" + ShellQuoted(socket_) + " lpadmin -p " + ShellQuoted(Name) +
                        " -E -v cups-pdf:/ -P " + ShellQuoted(folder_ + "/cups-pdf.ppd");
  for (const std::string& o : Options) command += " -o " + ShellQuoted(o);
  if (!RunTool(command)) return false;
  if (Default &&
      !RunTool("CUPS_SERVER=" + ShellQuoted(socket_) + " lpadmin -d " + ShellQuoted(Name)))
    return false;
  // Recorded only when each step worked, so a call after a failure runs lpadmin again.
  queues_.push_back(Name);
  return true;
}

bool TPrintServer::RemoveQueue(const std::string& Name) {
  if (!RunTool("CUPS_SERVER=" + ShellQuoted(socket_) + " lpadmin -x " + ShellQuoted(Name)))
    return false;
  // Forgetting the name lets AddPdfQueue create the queue anew, with other options if wanted.
  queues_.erase(std::remove(queues_.begin(), queues_.end(), Name), queues_.end());
  return true;
}

bool TPrintServer::WaitForJobs(int TimeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  do {
    // lpstat -o lists the jobs not yet finished, so no output means that all are done. Run
    // includes error messages, so an lpstat that cannot reach the server counts as still waiting,
    // not as done. The check runs at least once, even with a timeout of 0.
    if (Run("lpstat -o").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Gives the PDFs that appeared since the last call, oldest first. taken_ holds the paths already
// returned, and the files themselves stay in place. Call WaitForJobs first, or a document still
// being written may be taken.
std::vector<std::string> TPrintServer::TakeDocuments() {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(output_, ec)) {
    const std::string path = e.path().string();
    if (e.path().extension() != ".pdf") continue;
    if (std::find(taken_.begin(), taken_.end(), path) != taken_.end()) continue;
    found.push_back({fs::last_write_time(e.path(), ec), path});
  }
  // Pairs sort by time and then by path, so files with equal times still come in a fixed order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& f : found) {
    names.push_back(f.second);
    taken_.push_back(f.second);
  }
  return names;
}

// Reads an attribute from the newest job's control file in the spool, without asking the server.
// Integers and enums come back as decimal text, others as their raw bytes, and an attribute with
// several values gives the first. The result is empty when there is no job or no such attribute.
std::string TPrintServer::LastJobAttribute(const std::string& Name) const {
  // Control files are c00001, c00002 ...: the newest sorts last.
  std::vector<std::string> controls;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder_ + "/spool", ec)) {
    const std::string f = e.path().filename().string();
    if (f.size() > 1 && f[0] == 'c') controls.push_back(e.path().string());
  }
  if (controls.empty()) return {};
  std::sort(controls.begin(), controls.end());
  std::ifstream in(controls.back(), std::ios::binary);
  const std::string ipp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An attribute is: value tag, name length (2 bytes), name, value length, value.
  std::string key;
  // The length in front keeps a name from matching inside a longer one: sides is sought as 00 05
  // sides, while sides-default begins with 00 0D.
  key += static_cast<char>(Name.size() >> 8);
  key += static_cast<char>(Name.size() & 0xFF);
  key += Name;
  const size_t at = ipp.find(key);
  // There must be a tag byte before the name and two length bytes after it, as both are read
  // below.
  if (at == std::string::npos || at == 0 || at + key.size() + 2 > ipp.size()) return {};
  const auto tag = static_cast<uint8_t>(ipp[at - 1]);
  const size_t v = at + key.size();
  const size_t length = (static_cast<uint8_t>(ipp[v]) << 8) | static_cast<uint8_t>(ipp[v + 1]);
  if (v + 2 + length > ipp.size()) return {};
  const std::string value = ipp.substr(v + 2, length);
  // Integer and enum values are four bytes, high byte first. For copies, the value 00 00 00 02
  // becomes "2".
  if ((tag == 0x21 || tag == 0x23) && length == 4) {
    int32_t n = 0;
    for (char c : value) n = (n << 8) | static_cast<uint8_t>(c);
    return std::to_string(n);
  }
  return value;
}

// Joins the end of cupsd's error log with the ends of the cups-pdf- files in output_, where the
// backend logs because its Log folder is ".". The limits keep a failure message readable.
std::string TPrintServer::Log() const {
  std::string log = Tail(folder_ + "/log/error_log", 4000);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(output_, ec))
    if (e.path().filename().string().starts_with("cups-pdf-"))
      log += "\n" + e.path().filename().string() + ":\n" + Tail(e.path().string(), 2000);
  return log;
}

}  // namespace kqtest
