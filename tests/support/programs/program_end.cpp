// A program that starts background work and ends while it is in flight, the way a user's
// program ends, so that a test can see the end is clean and soon:
//
//   kq_program_end <work> <end> <shutdown> <folder>
//
// work:     thumbs  - a thumbnail viewer on the main form fills from <folder>
//           async   - a component on the main form loads every picture of <folder> in the
//                     background (one runs, the others wait for their turn)
//           paused  - the same, with the loads parked (SuspendThreads)
//           owned   - the same as async, on a component the application owns
// end:      return  - main returns
//           exit    - std::exit(0) with everything in place
//           close   - the main form closes, the loop ends, main returns
// shutdown: 1 - KQLibraryShutdown runs before the end; 0 - it does not
//
// A handler registered last with atexit, the first to run once exit() has begun and before
// any static object is destroyed, prints "threads at exit: N" (its own thread and those that
// began after main did) and "ended in N ms" (from the start of the end).

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"
#include "platform/application.h"
#include "platform/form.h"

namespace {

// The process's tasks when main began.
std::set<std::string> gTasksAtStart;

std::set<std::string> Tasks() {
  std::set<std::string> ids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    ::closedir(d);
  }
  return ids;
}

// The calling thread and the tasks started since main began; the names of the latter.
int TaskCount(std::string& Others) {
  int n = 1;
  const std::string self = std::to_string(::syscall(SYS_gettid));
  for (const std::string& id : Tasks()) {
    if (id == self || gTasksAtStart.count(id) != 0) continue;
    ++n;
    char name[64] = {};
    if (FILE* f = std::fopen(("/proc/self/task/" + id + "/comm").c_str(), "r")) {
      if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
      std::fclose(f);
    }
    Others += " ";
    Others += std::string(name, std::strcspn(name, "\n"));
  }
  return n;
}

std::chrono::steady_clock::time_point gEndBegan;

void ReportThreads() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - gEndBegan)
                      .count();
  std::string others;
  const int tasks = TaskCount(others);
  std::printf("threads at exit: %d\nended in %lld ms\n", tasks, static_cast<long long>(ms));
  if (!others.empty()) std::printf("other threads:%s\n", others.c_str());
  std::fflush(stdout);
}

std::vector<std::string> Pictures(const std::string& Folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(Folder + "/" + e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kq_program_end thumbs|async|paused|owned return|exit|close 0|1 "
                         "<folder>\n");
    return 2;
  }
  // ThreadSanitizer's runtime starts a thread of its own with the first thread a program
  // starts: one started and joined here makes it part of what main began with.
  std::thread([] {}).join();
  gTasksAtStart = Tasks();
  const std::string work = argv[1], end = argv[2], folder = argv[4];
  const bool shutdown = std::strcmp(argv[3], "1") == 0;
  TApplication app(argc, argv);
  KQLibraryStartup();
  // Owned by the application: freed by its destructor, never by this program.
  auto* form = new TForm(&app);
  form->SetBounds(0, 0, 640, 480);
  form->Show();
  const std::vector<std::string> pictures = Pictures(folder);
  if (work == "thumbs") {
    auto* view = new TPictrelMView(form);
    view->SetBounds(0, 0, 600, 440);
    view->SetParent(form);
    view->FillFromDirectory(folder);
    // Loads start for the thumbnails that show.
    view->Repaint();
  } else {
    auto* io = new TPictrelIO(work == "owned" ? static_cast<TComponent*>(&app) : form);
    // The pictures go to a bitmap the program keeps until its static objects go.
    static TKQBitmap picture;
    io->SetAttachedKQBitmap(&picture);
    io->SetAsyncMode(true);
    for (const std::string& p : pictures) io->LoadFromFile(p, -1);
    if (work == "paused") io->SuspendThreads();
  }
  gEndBegan = std::chrono::steady_clock::now();
  if (shutdown && end != "close") KQLibraryShutdown();
  std::atexit(ReportThreads);
  if (end == "exit") std::exit(0);
  if (end == "close") {
    form->Close();
    app.Run();
    if (shutdown) KQLibraryShutdown();
  }
  return 0;
}
