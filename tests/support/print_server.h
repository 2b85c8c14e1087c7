#pragma once

// A print server of the test program's own: cupsd run as a child process
// with its configuration, spool, cache and log folders in a temporary
// folder, listening only on a Unix socket there, and CUPS_SERVER pointing
// at it (the test main points it nowhere before, so no test reaches the
// system's server). Its queues print through cups-pdf into one folder.
//
// One server per test program: the first Get() starts it, the program's end
// stops it and removes its folder (a crashed program takes it along). It
// needs root, as the cups-pdf backend runs only as root, and the packages
// cups, cups-client, printer-driver-cups-pdf and ghostscript (scripts/deps).
//
// cups-pdf reads where to write from its configuration in /etc/cups and
// from the queue's driver; the driver given here (the package's, with
// options appended) sends output, spool and log to ".", which is the
// folder cupsd runs in, so nothing of the system is touched.

#include <string>
#include <vector>

#include "support/peers.h"

namespace kqtest {

class TPrintServer {
 public:
  // The program's server, started when needed; null with Why when it cannot
  // run here.
  static TPrintServer* Get(std::string& Why);
  ~TPrintServer();
  TPrintServer(const TPrintServer&) = delete;
  TPrintServer& operator=(const TPrintServer&) = delete;

  bool Running() const { return pid_ > 0; }
  // Stops cupsd: clients find no server at CUPS_SERVER until Start runs it
  // again with the queues it had.
  void Stop();
  bool Start();

  // Adds a cups-pdf queue, with driver options such as "PageSize=Letter" or
  // "Resolution=150dpi" (the driver here also offers 72dpi, for quick jobs,
  // and leaves unprinted edges on Letter: 1/4 inch at the sides, 1/2 inch
  // at the top and bottom); Default makes it the server's default queue. A
  // queue this server added before is left as it is.
  bool AddPdfQueue(const std::string& Name, const std::vector<std::string>& Options = {},
                   bool Default = false);
  // Removes a queue (lpadmin -x); AddPdfQueue may make it again.
  bool RemoveQueue(const std::string& Name);
  // Waits until the server holds no unfinished job; false after TimeoutMs.
  bool WaitForJobs(int TimeoutMs = 60000) const;
  // The PDF files cups-pdf wrote that no earlier call returned, oldest first.
  std::vector<std::string> TakeDocuments();
  // An attribute of the newest job the server has seen, read from its
  // control file: the decimal of an integer or enum, the text of a name,
  // text or keyword; empty when the job has none.
  std::string LastJobAttribute(const std::string& Name) const;
  // Output of a command run against this server (lpstat, lpadmin ...).
  std::string Run(const std::string& Command) const;
  // The end of the server's log and cups-pdf's logs, for failure messages.
  std::string Log() const;
  const std::string& Folder() const { return folder_; }
  const std::string& Socket() const { return socket_; }

 private:
  TPrintServer() = default;
  bool Create(std::string& Why);

  std::string folder_;
  std::string socket_;
  std::string output_;
  int pid_ = 0;
  std::vector<std::string> taken_;
  std::vector<std::string> queues_;
};

}  // namespace kqtest

// Declares Var, the program's print server; skips the test (fails it under
// CI) when the server cannot run.
#define KQ_REQUIRE_PRINT_SERVER(Var)                                         \
  ::kqtest::TPrintServer* Var = nullptr;                                     \
  do {                                                                       \
    std::string kqWhy_;                                                      \
    Var = ::kqtest::TPrintServer::Get(kqWhy_);                               \
    if (!Var) KQ_MISSING_PREREQUISITE("no private print server: " + kqWhy_); \
  } while (0)
