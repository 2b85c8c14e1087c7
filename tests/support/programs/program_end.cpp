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
// any static object is destroyed, prints "threads at exit: N" (the tasks of the process) and
// "ended in N ms" (from the start of the end).

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"
#include "platform/application.h"
#include "platform/form.h"

namespace {

// The tasks of the process, and the names of those besides the calling one.
int TaskCount(std::string& Others) {
  int n = 0;
  const std::string self = std::to_string(::syscall(SYS_gettid));
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ++n;
      if (self == e->d_name) continue;
      char name[64] = {};
      if (FILE* f = std::fopen((std::string("/proc/self/task/") + e->d_name + "/comm").c_str(), "r")) {
        if (!std::fgets(name, sizeof name, f)) name[0] = '\0';
        std::fclose(f);
      }
      Others += " ";
      Others += std::string(name, strcspn(name, "\n"));
    }
    ::closedir(d);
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
