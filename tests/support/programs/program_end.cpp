// A program that starts background work and ends while it is in flight, the way a user's
// program ends, so that a test can see the end is clean and soon:
//
//   kq_program_end <work> <end> <shutdown> <folder> [<clip>]
//
// work:     thumbs  - a thumbnail viewer on the main form fills from <folder>
//           async   - a component on the main form loads every picture of <folder> in the
//                     background (one runs, the others wait for their turn)
//           paused  - the same, with the loads parked (SuspendThreads)
//           owned   - the same as async, on a component the application owns
//           capture - a media reader captures <clip> (a video file) on its own thread and
//                     tells the main form of every frame
//           graph   - a video graph plays <clip> on its streaming thread, grabbing every
//                     frame for the main form
//           print   - the process's printer prints pages of a picture to a PDF file, one more
//                     whenever the loop runs a timer's tick: a document is always open
//           scan    - a component scans from the scanner library's test backend in the
//                     background, reading slowly (far longer than any end may take); its
//                     configuration is <folder>/../sane
//           The reader and the graph are held by static objects, as a program may keep them:
//           only the end of the library stops their threads before static destruction.
// end:      return   - main returns
//           exit     - std::exit(0) with everything in place
//           close    - the main form closes, the loop ends, main returns
//           thread   - while the loop runs, a std::thread calls std::exit(0)
//           timer    - a timer's handler calls std::exit(0) on the user-interface thread
//           waited   - a timer's handler starts a TThread that calls std::exit(0) and waits for
//                      it (TThread::WaitFor)
//           progress - OnProgress of a background load calls std::exit(0) on the load's thread
//                      (its component has no viewer, so the handler runs there): the loads of
//                      async and owned, and for the other works a component of its own loading
//                      <folder> beside them (the scan reports only when it is done)
//           finish   - the same from OnFinishWork
// shutdown: 1 - KQLibraryShutdown runs before the end; 0 - it does not
//
// A handler registered with atexit, last (or, when a load's handler ends the program, before
// any work starts, since the end may come at once), prints "threads at exit: N" (its own thread and those that
// began after main did) and "ended in N ms" (from the start of the end). A static object made
// before main prints, when it is destroyed, "threads at static end: N" the same way, and
// "loop ticks at static end: N": how often a timer of the loop ticked meanwhile (0 when the
// user-interface thread stays stopped while static objects go).

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acquire/acquire_params.h"
#include "acquire/media_reader.h"
#include "acquire/video_graph.h"
#include "core/bitmap.h"
#include "core/video_object.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"
#include "platform/application.h"
#include "platform/form.h"
#include "platform/printer.h"
#include "platform/sane_binding.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform/twain/source_manager.h"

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

// When the end began, in steady-clock nanoseconds: set by main, or by the load handler that
// ends the program (on its own thread, possibly before main has set up everything).
std::atomic<long long> gEndBegan{0};

long long Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ReportThreads() {
  const long long ms = (Now() - gEndBegan.load()) / 1000000;
  std::string others;
  const int tasks = TaskCount(others);
  std::printf("threads at exit: %d\nended in %lld ms\n", tasks, ms);
  if (!others.empty()) std::printf("other threads:%s\n", others.c_str());
  std::fflush(stdout);
}

// Ticks of a 1 ms timer on the user-interface thread.
std::atomic<long> gLoopTicks{0};

// Made before main, so destroyed after every static object made later (Qt's among them).
struct TStaticEnd {
  std::atomic<bool> armed{false};
  ~TStaticEnd() {
    if (!armed) return;
    std::string others;
    const int tasks = TaskCount(others);
    // Whatever still ran the loop would tick meanwhile.
    const long before = gLoopTicks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("threads at static end: %d\nloop ticks at static end: %ld\n", tasks,
                gLoopTicks.load() - before);
    if (!others.empty()) std::printf("other threads at static end:%s\n", others.c_str());
    std::fflush(stdout);
  }
} gStaticEnd;

// Started by a timer's handler, so that the loop runs when it calls exit(); never joined.
std::thread* gExiter = nullptr;

// A thread that ends the program while the user-interface thread waits for it.
class TExitingThread final : public TThread {
 public:
  TExitingThread() : TThread(true) {}

 protected:
  void Execute() override { std::exit(0); }
};

// A handler of a background load that ends the program, once: a thread in exit() stays there,
// alive, until the first one's exit() is done.
void EndFromHandler(TPictrelIO* Io, const std::string& End) {
  static std::atomic<bool> exited{false};
  const auto endOnce = [] {
    if (exited.exchange(true)) return;
    gEndBegan.store(Now());
    std::exit(0);
  };
  if (End == "progress") Io->OnProgress = [endOnce](TObject*, int) { endOnce(); };
  if (End == "finish") Io->OnFinishWork = [endOnce](TObject*) { endOnce(); };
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
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: kq_program_end thumbs|async|paused|owned|capture|graph|print|scan "
                 "return|exit|close|thread|timer|waited|progress|finish 0|1 <folder> [<clip>]\n");
    return 2;
  }
  // ThreadSanitizer's runtime starts a thread of its own with the first thread a program
  // starts: one started and joined here makes it part of what main began with.
  std::thread([] {}).join();
  gTasksAtStart = Tasks();
  const std::string work = argv[1], end = argv[2], folder = argv[4];
  const std::string clip = argc == 6 ? argv[5] : "";
  const bool shutdown = std::strcmp(argv[3], "1") == 0;
  // The scanner library's configuration beside <folder> (the test backend alone).
  if (work == "scan") ::setenv("SANE_CONFIG_DIR", (folder + "/../sane").c_str(), 1);
  TApplication app(argc, argv);
  KQLibraryStartup();
  // Owned by the application: freed by its destructor, never by this program.
  auto* form = new TForm(&app);
  form->SetBounds(0, 0, 640, 480);
  form->Show();
  const std::vector<std::string> pictures = Pictures(folder);
  const bool fromHandler = end == "progress" || end == "finish";
  // Armed before any work starts: a load's handler may end the program as soon as its load
  // runs, while main still starts the others or waits for them to park.
  gStaticEnd.armed = true;
  if (fromHandler) std::atexit(ReportThreads);
  if (work == "thumbs") {
    auto* view = new TPictrelMView(form);
    view->SetBounds(0, 0, 600, 440);
    view->SetParent(form);
    view->FillFromDirectory(folder);
    // Loads start for the thumbnails that show.
    view->Repaint();
  } else if (work == "capture") {
    static std::unique_ptr<TKQMediaFoundationSourceReader> reader;
    reader = std::make_unique<TKQMediaFoundationSourceReader>();
    reader->PushNotifyReceiver(std::make_shared<TKQMediaFoundationReaderWindowNotifyReceiver>(
        form->Handle(), KQ_WM_MEDIA_NOTIFY));
    if (!reader->SetFileInput(clip) || !reader->StartCapture()) {
      std::fprintf(stderr, "cannot capture %s\n", clip.c_str());
      return 3;
    }
  } else if (work == "graph") {
    static std::unique_ptr<TKQDirectShow> graph;
    graph = std::make_unique<TKQDirectShow>();
    graph->SetFileInput(clip);
    graph->SetEnableSampleGrabber(true);
    graph->SetNotifyWindow(form->Handle(), KQ_WM_VIDEO_FRAME, KQ_WM_VIDEO_EVENT);
    graph->Connect();
    if (!graph->Connected() || graph->Run() != kqdsSuccess) {
      std::fprintf(stderr, "cannot play %s\n", clip.c_str());
      return 3;
    }
  } else if (work == "print") {
    TPrinter* printer = Printer();
    printer->SetPrinter(printer->FilePrinterIndex(), true);
    printer->SetResolution(100);
    printer->SetOutputFile(folder + "/../printed-" + std::to_string(::getpid()) + ".pdf");
    auto* page = new TPictrelIO(form);
    if (pictures.empty() || !page->LoadFromFile(pictures[0], -1) || !printer->BeginDoc()) {
      std::fprintf(stderr, "cannot print: %s\n", printer->LastError().c_str());
      return 3;
    }
    const auto print = [page] {
      page->PrintImage(nullptr, 0.5, 0.5, 0.5, 0.5, kqvpCenter, kqhpCenter, kqsFitToPage, 0, 0, 1);
    };
    print();
    auto* pages = new TTimer(form);
    pages->SetInterval(5);
    pages->OnTimer = [print](TObject*) {
      Printer()->NewPage();
      print();
    };
    pages->SetEnabled(true);
  } else if (work == "scan") {
    KQSaneSetOpenHook([](const std::string& Name, TKQSaneHandle& h) {
      if (Name != "test:0") return;
      for (const char* off : {"hand-scanner", "three-pass"}) h.SetNumber(off, 0);
      h.SetText("source", "Flatbed");
      h.SetText("mode", "Gray");
      h.SetNumber("depth", 8);
      h.SetNumber("resolution", 1200);
      // Some 70,000 reads of 256 bytes; the scanner sends a block a fifth of a second: some
      // three minutes for the page.
      h.SetNumber("read-limit", 1);
      h.SetNumber("read-limit-size", 256);
      h.SetNumber("read-delay", 1);
      h.SetNumber("read-delay-duration", 200000);
    });
    auto* io = new TPictrelIO(form);
    static TKQBitmap scanned;
    io->SetAttachedKQBitmap(&scanned);
    io->SetAsyncMode(true);
    const std::string name = KQTwainSaneProductName("frontend-tester", "test:0");
    if (!io->SetAcquireSource(kqaTwain, name)) {
      std::fprintf(stderr, "no scanner %s\n", name.c_str());
      return 3;
    }
    io->AcquireParams()->SetVisibleDialog(false);
    io->Acquire();
  } else {
    auto* io = new TPictrelIO(work == "owned" ? static_cast<TComponent*>(&app) : form);
    // The pictures go to a bitmap the program keeps until its static objects go.
    static TKQBitmap picture;
    io->SetAttachedKQBitmap(&picture);
    io->SetAsyncMode(true);
    EndFromHandler(io, end);
    for (const std::string& p : pictures) io->LoadFromFile(p, -1);
    if (work == "paused") io->SuspendThreads();
  }
  if (fromHandler && work != "async" && work != "owned") {
    // Beside the work, a load whose handler ends the program.
    auto* io = new TPictrelIO(form);
    static TKQBitmap loaded;
    io->SetAttachedKQBitmap(&loaded);
    io->SetAsyncMode(true);
    EndFromHandler(io, end);
    for (const std::string& p : pictures) io->LoadFromFile(p, -1);
  }
  if (!fromHandler) gEndBegan.store(Now());
  auto* ticks = new TTimer(form);
  ticks->SetInterval(1);
  ticks->OnTimer = [](TObject*) { ++gLoopTicks; };
  ticks->SetEnabled(true);
  if (shutdown && end != "close") KQLibraryShutdown();
  if (!fromHandler) std::atexit(ReportThreads);
  if (end == "exit") std::exit(0);
  if (end == "close") {
    form->Close();
    app.Run();
    if (shutdown) KQLibraryShutdown();
  }
  if (end == "thread" || end == "timer" || end == "waited") {
    auto* timer = new TTimer(form);
    timer->SetInterval(20);
    timer->OnTimer = [end, timer](TObject*) {
      timer->SetEnabled(false);
      if (end == "timer") std::exit(0);
      if (end == "waited") {
        auto* exiting = new TExitingThread;
        exiting->Start();
        exiting->WaitFor();
        return;
      }
      gExiter = new std::thread([] { std::exit(0); });
    };
    timer->SetEnabled(true);
  }
  if (end == "thread" || end == "timer" || end == "waited" || fromHandler) {
    app.Run();
    std::fprintf(stderr, "the loop ended without an exit\n");
    return 4;
  }
  return 0;
}
