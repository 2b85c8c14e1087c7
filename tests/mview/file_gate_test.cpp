// Every writer that creates a file by name goes through one gate: over every
// writer entry point and every kind of target, a log that standard output
// appends to keeps its bytes and gets what the program printed before the
// file, a named pipe is refused with the one fixed text, a device takes the
// bytes (or fails with its reason when it is full), a link stands for its
// file and nothing else appears beside the target. Every stream writer
// writes from the stream's position on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/hash_stream.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io/print_params.h"
#include "io/tiff_handler.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "mview_test_support.h"
#include "platform/compound_file.h"
#include "platform/hash.h"
#include "platform/input.h"
#include "proc/graph_filter.h"
#include "proc/proc_dialog_params.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/library.h"
#include "vector/pictrel_vect.h"

namespace {

using kqtest::ReadFileBytes;
using kqtest::WriteFileBytes;

class FileGate : public kqtest::StartedLibrary {};

// A small picture with every channel varied, so that no writer gets a
// blank page.
void Paint(TKQBitmap& b, int32_t w = 24, int32_t h = 16) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 3 * w; ++x) row[x] = static_cast<uint8_t>(x * 9 + y * 13);
  }
}

// A viewer with a picture, a second layer and a selection: what the viewer
// writers and the layer and object formats have to write.
std::unique_ptr<TPictrelVect> Viewer() {
  auto v = std::make_unique<TPictrelVect>(nullptr);
  v->SetLegacyBitmap(false);
  Paint(*v->KQBitmap());
  v->LayersAdd(8, 6, kq24RGB, 2, 3);
  v->SetLayersCurrent(0);
  v->Select(2, 2, 10, 9);
  v->Update();
  return v;
}

// Fails a flag-reporting writer the way a throwing one fails.
void Check(TPictrelIO& io) {
  if (io.Aborting()) throw std::runtime_error("aborted");
}

struct TWriter {
  std::string Name;
  std::function<void(const std::string&)> Save;
};

// Every writer entry point that creates a file by name.
std::vector<TWriter> Writers() {
  std::vector<TWriter> w;
  for (const TKQFileFormatInfo* row : KQFileFormats()) {
    // The component leaves objects to the vector layer's own writers (below).
    if (!row->WriteFunction || row->FileType == ioKQV || row->FileType == ioALL) continue;
    const TIOFileType type = row->FileType;
    w.push_back({"SaveToFile " + std::to_string(type), [type](const std::string& n) {
                   auto v = Viewer();
                   v->IO()->SaveToFile(n, type);
                   Check(*v->IO());
                 }});
  }
  w.push_back({"PDF document", [](const std::string& n) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 io.CreatePDFFile(n);
                 io.SaveToPDF();
                 io.SaveToPDF();
                 io.ClosePDFFile();
                 Check(io);
               }});
  w.push_back({"PS document", [](const std::string& n) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 io.CreatePSFile(n);
                 io.SaveToPS();
                 io.SaveToPS();
                 io.ClosePSFile();
                 Check(io);
               }});
  w.push_back({"text", [](const std::string& n) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 io.SaveToText(n, ioBMP, kqtfBase64);
                 Check(io);
               }});
  w.push_back({"parameters", [](const std::string& n) { TIOParamsVals(nullptr).SaveToFile(n); }});
  w.push_back({"view state", [](const std::string& n) { Viewer()->SaveState(n); }});
  w.push_back({"layers", [](const std::string& n) { Viewer()->LayersSaveToFile(n, -1); }});
  w.push_back({"selection", [](const std::string& n) { Viewer()->SaveSelectionToFile(n); }});
  w.push_back({"objects", [](const std::string& n) { Viewer()->SaveToFileKQV(n, -1); }});
  w.push_back({"layers and objects", [](const std::string& n) { Viewer()->SaveToFileAll(n, -1); }});
  w.push_back({"snapshot", [](const std::string& n) {
                 mviewtest::FormWithMView f;
                 mviewtest::AppendSolidImages(f.view, 2, 20, 10);
                 f.view->SaveSnapshot(n, true, false, false);
               }});
  // The multi-image documents: every frame of a viewer in one file.
  using TMIOSave = void (TPictrelMIO::*)(const std::string&, bool);
  const std::pair<const char*, TMIOSave> documents[] = {
      {"multi-image TIFF", &TPictrelMIO::SaveToFileTIFF},
      {"multi-image GIF", &TPictrelMIO::SaveToFileGIF},
      {"multi-image icon", &TPictrelMIO::SaveToFileICO},
      {"multi-image DCX", &TPictrelMIO::SaveToFileDCX},
      {"multi-image DICOM", &TPictrelMIO::SaveToFileDICOM},
      {"multi-image PS", &TPictrelMIO::SaveToFilePS},
      {"multi-image PDF", &TPictrelMIO::SaveToFilePDF},
  };
  for (const auto& [name, save] : documents)
    w.push_back({name, [save = save](const std::string& n) {
                   mviewtest::FormWithMView f;
                   mviewtest::AppendSolidImages(f.view, 2, 20, 10);
                   TPictrelMIO& mio = *f.view->MIO();
                   int finished = 0;
                   mio.OnFinishWork = [&](TObject*) { ++finished; };
                   // One finish notification, also before the gate's error.
                   const auto once = [&] {
                     if (finished != 1)
                       throw std::runtime_error("finished " + std::to_string(finished));
                   };
                   try {
                     (mio.*save)(n, false);
                   } catch (...) {
                     once();
                     throw;
                   }
                   once();
                   if (mio.Aborting()) throw std::runtime_error("aborted");
                 }});
  // Video files, whose muxer seeks back over what it wrote.
  w.push_back({"AVI document", [](const std::string& n) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 io.Params().SetWidth(24);
                 io.Params().SetHeight(16);
                 io.CreateAVIFile(n, 10, "DIB ");
                 io.SaveToAVI();
                 io.SaveToAVI();
                 io.CloseAVIFile();
                 Check(io);
               }});
  w.push_back({"multi-image AVI", [](const std::string& n) {
                 mviewtest::FormWithMView f;
                 mviewtest::AppendSolidImages(f.view, 2, 20, 10);
                 TPictrelMIO& mio = *f.view->MIO();
                 mio.SaveToFileAVI(n, "DIB ", false);
                 if (mio.Aborting()) throw std::runtime_error("aborted");
               }});
  w.push_back({"print parameters", [](const std::string& n) { TIOPrintPreviewParams().SaveToFile(n); }});
  w.push_back({"processing parameters", [](const std::string& n) { TIPDialogParams().SaveToFile(n); }});
  w.push_back({"graph filter", [](const std::string& n) { KQSaveGraphFilter(n, TGraphFilter{}); }});
  w.push_back({"hash", [](const std::string& n) {
                 TKQHashStream h(KQ_CALG_SHA1, true);
                 h.WriteBuffer("bytes", 5);
                 h.SaveToFile(n);
               }});
  // A library's own file format, made in memory and put in place by the gate.
  w.push_back({"compound file", [](const std::string& n) {
                 std::vector<uint8_t> big(5000);
                 for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
                 KQWriteCompoundFile(n, {{"ActiveMovieGraph", {'F', 'I', 'L', 'T', 'E', 'R', 'S'}},
                                         {"second", big}});
               }});
  w.push_back({"TIFF document", [](const std::string& n) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 TMemoryStream tiff;
                 io.SaveToStream(tiff, ioTIFF);
                 tiff.SetPosition(0);
                 TKQTIFFHandler handler;
                 if (!handler.ReadStream(tiff) || !handler.WriteFile(n))
                   throw std::runtime_error("not written");
               }});
  return w;
}

// tkLeftPipe: standard output is a pipe whose reader has gone; tkLink: a link
// at the name to a file beside it.
enum TTargetKind { tkOwnName, tkPlainFile, tkPipe, tkNull, tkLeftPipe, tkLink, tkFull };

struct TTarget {
  const char* Name;  // for own names: a name of the descriptor Fd
  TTargetKind Kind;
  int Fd = 1;  // own names: the descriptor the log is open on besides standard output
};

const TTarget kTargets[] = {
    {"/dev/stdout", tkOwnName},
    {"/proc/self/fd/1", tkOwnName},
    {"/proc/thread-self/fd/1", tkOwnName},
    {"/dev/stderr", tkOwnName, 2},
    {"/dev/fd/7", tkOwnName, 7},
    {"/proc/self/fd/7", tkOwnName, 7},
    {"plain file", tkPlainFile},
    {"named pipe", tkPipe},
    {"/dev/null", tkNull},
    {"/dev/stdout", tkLeftPipe},
    {"link at the name", tkLink},
    {"/dev/full", tkFull},
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

const std::string kEarlier = "what the log held\n";
// Without a line end: it waits in the C library's buffer, line-buffered or not.
const std::string kPrinted = "printed before the save;";

// One child per writer and target: its standard output is a log opened for
// appending. It saves a reference copy to a plain file first, prints a line
// through the C library and saves to the target; what the writer raised
// goes to a file of its own.
TEST_F(FileGate, EveryWriterGoesThroughTheGateToEveryTarget) {
  for (const TWriter& writer : Writers()) {
    for (const TTarget& target : kTargets) {
      SCOPED_TRACE(writer.Name + " to " + target.Name);
      kqtest::TScratchDir dir("kqgate");
      const std::string log = dir.Path("run.log"), reference = dir.Path("reference.out"),
                        error = dir.Path("error.txt");
      std::string name = target.Name;
      if (target.Kind == tkPlainFile) name = dir.Path("saved.out");
      if (target.Kind == tkPipe) {
        name = dir.Path("pipe");
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
      }
      if (target.Kind == tkLink) {
        name = dir.Path("saved.out");
        WriteFileBytes(dir.Path("linked.out"), Bytes("what the linked file held"));
        ASSERT_EQ(::symlink("linked.out", name.c_str()), 0);
      }
      WriteFileBytes(log, Bytes(kEarlier));
      std::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // As a program starts: a reader that leaves would end it.
        std::signal(SIGPIPE, SIG_DFL);
        // Both saves stamp the same time: the file saved is the reference's byte for byte.
        KQFreezeTickCount(GetTickCount());
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || ::dup2(fd, 1) != 1 || ::dup2(fd, target.Fd) != target.Fd) ::_exit(2);
        if (target.Kind == tkLeftPipe) {
          int ends[2];
          if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) ::_exit(2);
          ::close(ends[0]);
          ::close(ends[1]);
        }
        try {
          writer.Save(reference);
        } catch (...) {
          ::_exit(3);
        }
        std::fputs(kPrinted.c_str(), stdout);
        std::string raised;
        try {
          writer.Save(name);
        } catch (const std::exception& e) {
          raised = e.what();
        }
        if (!raised.empty()) {
          std::FILE* f = std::fopen(error.c_str(), "wb");
          if (f) {
            std::fwrite(raised.data(), 1, raised.size(), f);
            std::fclose(f);
          }
        }
        // What the left pipe could not take stays unwritten.
        if (target.Kind != tkLeftPipe) std::fflush(nullptr);
        ::_exit(0);
      }
      bool killed = false;
      const int status = kqtest::WaitChild(child, 120, &killed);
      ASSERT_FALSE(killed) << "the save hung";
      ASSERT_TRUE(WIFEXITED(status)) << status;
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the reference save failed";
      const std::vector<uint8_t> saved = ReadFileBytes(reference);
      ASSERT_FALSE(saved.empty());
      const std::vector<uint8_t> logged = ReadFileBytes(log);
      const std::vector<uint8_t> text =
          kqtest::FileExists(error) ? ReadFileBytes(error) : std::vector<uint8_t>();
      const std::string raised(text.begin(), text.end());
      std::vector<std::string> entries = {"reference.out", "run.log"};
      const std::vector<uint8_t> head = Bytes(kEarlier + kPrinted);
      switch (target.Kind) {
        case tkOwnName: {
          EXPECT_EQ(raised, "");
          ASSERT_EQ(logged.size(), head.size() + saved.size());
          EXPECT_TRUE(std::equal(head.begin(), head.end(), logged.begin()));
          const std::vector<uint8_t> file(logged.begin() + static_cast<std::ptrdiff_t>(head.size()),
                                          logged.end());
          EXPECT_TRUE(file == saved);
          break;
        }
        case tkPlainFile:
          EXPECT_EQ(raised, "");
          EXPECT_EQ(logged, head);
          EXPECT_TRUE(ReadFileBytes(name) == saved);
          entries.push_back("saved.out");
          break;
        case tkLink: {
          // The link stays and its file gets the bytes.
          EXPECT_EQ(raised, "");
          EXPECT_EQ(logged, head);
          EXPECT_TRUE(ReadFileBytes(dir.Path("linked.out")) == saved);
          struct stat st;
          ASSERT_EQ(::lstat(name.c_str(), &st), 0);
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          entries.push_back("saved.out");
          entries.push_back("linked.out");
          break;
        }
        case tkFull:
          EXPECT_TRUE(raised == "Cannot create file \"/dev/full\". " +
                                    std::string(std::strerror(ENOSPC)) ||
                      raised == "aborted")
              << raised;
          EXPECT_EQ(logged, head);
          entries.push_back("error.txt");
          break;
        case tkPipe: {
          EXPECT_EQ(raised, "Cannot create file \"" + name + "\". cannot replace a pipe");
          EXPECT_EQ(logged, head);
          struct stat st;
          ASSERT_EQ(::stat(name.c_str(), &st), 0);
          EXPECT_TRUE(S_ISFIFO(st.st_mode));
          entries.push_back("error.txt");
          entries.push_back("pipe");
          break;
        }
        case tkNull:
          EXPECT_EQ(raised, "");
          EXPECT_EQ(logged, head);
          break;
        case tkLeftPipe:
          // The save fails with a write error, raised or as the abort flag of the writers
          // that report through it, and the program lives (it exited above).
          EXPECT_TRUE(raised == "Cannot create file \"/dev/stdout\". Broken pipe" ||
                      raised == "aborted")
              << raised;
          EXPECT_EQ(logged, Bytes(kEarlier));
          entries.push_back("error.txt");
          break;
      }
      std::vector<std::string> present = kqtest::FolderEntries(dir.Dir());
      std::sort(present.begin(), present.end());
      std::sort(entries.begin(), entries.end());
      EXPECT_EQ(present, entries);
    }
  }
}

// ---------------------------------------------------------------- stream writers

struct TStreamWriter {
  std::string Name;
  std::function<void(TStream&)> Save;
  // Reads what Save wrote from the stream's position; whether it took it.
  std::function<bool(TStream&)> Load;
};

bool StartsWith(TStream& s, const std::string& magic) {
  std::string got(magic.size(), '\0');
  return s.Read(got.data(), static_cast<int64_t>(got.size())) ==
             static_cast<int64_t>(got.size()) &&
         got == magic;
}

std::vector<TStreamWriter> StreamWriters() {
  std::vector<TStreamWriter> w;
  for (const TKQFileFormatInfo* row : KQFileFormats()) {
    // Layer and object streams are the viewers' own (below).
    if (!row->WriteFunction || row->FileType == ioKQV || row->FileType == ioLYR ||
        row->FileType == ioALL)
      continue;
    const TIOFileType type = row->FileType;
    const bool reads = row->ReadFunction != nullptr;
    w.push_back({"SaveToStream " + std::to_string(type),
                 [type](TStream& s) {
                   auto v = Viewer();
                   v->IO()->SaveToStream(s, type);
                   Check(*v->IO());
                 },
                 [type, reads](TStream& s) {
                   if (type == ioPS) return StartsWith(s, "%!PS");
                   if (type == ioPDF) return StartsWith(s, "%PDF");
                   if (!reads) return false;
                   auto v = std::make_unique<TPictrelVect>(nullptr);
                   v->SetLegacyBitmap(false);
                   // Headerless pixels take the layout of the bitmap they go into.
                   if (type == ioBMPRAW) v->KQBitmap()->Allocate(24, 16, kq24RGB);
                   return v->IO()->LoadFromStreamFormat(s, type) && !v->IO()->Aborting() &&
                          v->KQBitmap()->Width() > 0;
                 }});
  }
  w.push_back({"text", [](TStream& s) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 io.SaveToText(s, ioBMP, kqtfBase64);
                 Check(io);
               },
               [](TStream& s) {
                 TPictrelIO io(nullptr);
                 return io.LoadFromText(s, kqtfBase64) && io.KQBitmap()->Width() == 24;
               }});
  w.push_back({"parameters",
               [](TStream& s) {
                 TIOParamsVals p(nullptr);
                 p.SetJPEG_Quality(33);
                 p.SaveToStream(s);
               },
               [](TStream& s) {
                 TIOParamsVals p(nullptr);
                 p.LoadFromStream(s);
                 return p.JPEG_Quality() == 33;
               }});
  w.push_back({"view state", [](TStream& s) { Viewer()->SaveState(s); },
               [](TStream& s) {
                 TPictrelView v(nullptr);
                 v.SetLegacyBitmap(false);
                 v.LoadState(s);
                 return v.LayersCount() == 2 && v.KQBitmap()->Width() > 0;
               }});
  w.push_back({"layers", [](TStream& s) { Viewer()->LayersSaveToStream(s, -1); },
               [](TStream& s) {
                 TPictrelView v(nullptr);
                 v.SetLegacyBitmap(false);
                 return v.LayersLoadFromStream(s) && v.LayersCount() == 2;
               }});
  w.push_back({"selection", [](TStream& s) { Viewer()->SaveSelectionToStream(s); },
               [](TStream& s) {
                 // The record is read whole.
                 return Viewer()->LoadSelectionFromStream(s, TKQRSOptions{}) &&
                        s.Position() == s.Size();
               }});
  w.push_back({"objects", [](TStream& s) { Viewer()->SaveToStreamKQV(s, -1); },
               [](TStream& s) { return TPictrelVect(nullptr).LoadFromStreamKQV(s, false); }});
  w.push_back({"layers and objects", [](TStream& s) { Viewer()->SaveToStreamAll(s, -1); },
               [](TStream& s) {
                 TPictrelVect v(nullptr);
                 v.SetLegacyBitmap(false);
                 return v.LoadFromStreamAll(s) && v.LayersCount() == 2;
               }});
  w.push_back({"snapshot",
               [](TStream& s) {
                 mviewtest::FormWithMView f;
                 mviewtest::AppendSolidImages(f.view, 2, 20, 10);
                 f.view->SaveSnapshot(s, true, false, false);
               },
               [](TStream& s) {
                 mviewtest::FormWithMView f;
                 return f.view->LoadSnapshot(s) && f.view->ImageCount() == 2;
               }});
  w.push_back({"print parameters",
               [](TStream& s) {
                 TIOPrintPreviewParams p;
                 p.SetMarginTop(2.5);
                 p.SaveToStream(s);
               },
               [](TStream& s) {
                 TIOPrintPreviewParams p;
                 p.LoadFromStream(s);
                 return p.MarginTop() == 2.5;
               }});
  w.push_back({"graph filter",
               [](TStream& s) {
                 TGraphFilter g{};
                 g.Values[1][1] = 5;
                 g.Divisor = 3;
                 KQSaveGraphFilter(s, g);
               },
               [](TStream& s) {
                 TGraphFilter g{};
                 KQLoadGraphFilter(s, g);
                 return g.Values[1][1] == 5 && g.Divisor == 3;
               }});
  w.push_back({"TIFF document",
               [](TStream& s) {
                 TPictrelIO io(nullptr);
                 Paint(*io.KQBitmap());
                 TMemoryStream tiff;
                 io.SaveToStream(tiff, ioTIFF);
                 tiff.SetPosition(0);
                 TKQTIFFHandler handler;
                 if (!handler.ReadStream(tiff) || !handler.WriteStream(s))
                   throw std::runtime_error("not written");
               },
               [](TStream& s) {
                 TKQTIFFHandler handler;
                 return handler.ReadStream(s) && handler.GetPagesCount() == 1;
               }});
  return w;
}

// Each writer saves into a stream that already holds 100 bytes and stands
// at their end: those bytes stay, the stream is left after what was written,
// and the reader takes it from position 100.
TEST_F(FileGate, EveryStreamWriterWritesFromItsPosition) {
  std::vector<uint8_t> prefix(100);
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<uint8_t>(0xA5 ^ i);
  for (const TStreamWriter& writer : StreamWriters()) {
    SCOPED_TRACE(writer.Name);
    TMemoryStream s;
    s.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
    try {
      writer.Save(s);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    ASSERT_GT(s.Size(), 100);
    EXPECT_EQ(s.Position(), s.Size()) << "the stream was not left after what was written";
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), s.Memory())) << "the prefix was written over";
    s.SetPosition(100);
    EXPECT_TRUE(writer.Load(s));
  }
}

}  // namespace
