// Filling a thumbnail viewer with 1,000 pictures: from their folder (every
// JPEG read and reduced to a thumbnail) against restoring the same content
// from a snapshot kept in memory. The aim is a restore at least ten times
// faster than the refill.
//
//   Ours/RefillFromFolder     FillFromDirectory, pictures read at once, kqtThumb
//   Ours/RestoreFromSnapshot  LoadSnapshot of the filled viewer (with its cache)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"
#include "platform/stream.h"

namespace {

constexpr int kPictures = 1000;

const std::string& Folder() {
  static const std::string dir = [] {
    KQLibraryStartup();
    static char tmpl[] = "/tmp/kqbench-snapshot-XXXXXX";
    const std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::atexit([] { std::filesystem::remove_all(tmpl); });
    TKQBitmap* photo = kqbench::NewInMemoryBitmap(640, 480);
    kqbench::PaintPhoto(*photo, 6.0);
    auto io = TPictrelIO::CreateFromBitmap(photo);
    for (int i = 0; i < kPictures; ++i) io->SaveToFile(d + "/p" + std::to_string(i) + ".jpg", -1);
    return d;
  }();
  return dir;
}

TPictrelMView* NewView() {
  auto* view = new TPictrelMView(nullptr);
  view->SetStoreType(kqtThumb);
  view->SetThreadPoolSize(0);
  return view;
}

void Refill(TPictrelMView& v) {
  v.FillFromDirectory(Folder(), -1, false, "", false, "", false, false);
}

void RefillFromFolder(benchmark::State& state) {
  TPictrelMView* v = NewView();
  for (auto _ : state) {
    Refill(*v);
    if (v->ImageCount() != kPictures) state.SkipWithError("pictures missing");
  }
  delete v;
}
BENCHMARK(RefillFromFolder)->Name("Ours/RefillFromFolder")->Unit(benchmark::kMillisecond);

void RestoreFromSnapshot(benchmark::State& state) {
  TPictrelMView* v = NewView();
  Refill(*v);
  TMemoryStream snapshot;
  v->SaveSnapshot(snapshot, true, false, false);
  for (auto _ : state) {
    snapshot.SetPosition(0);
    if (!v->LoadSnapshot(snapshot) || v->ImageCount() != kPictures)
      state.SkipWithError("snapshot not read");
  }
  delete v;
}
BENCHMARK(RestoreFromSnapshot)->Name("Ours/RestoreFromSnapshot")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
