/*
 * Registers two small bitmap formats with the library, builds images in their layout and
 * implements the fake view that receives messages. Both formats share one writer and one pixel
 * reader; the second format's reader stops at a gate first, so that a test can act while a load is
 * under way. The order for that is ArmGate, start the load on another thread, wait for
 * GateReached, then ReleaseGate. The gate's two flags are shared between the threads under one
 * mutex.
 */
#include "io_test_support.h"

#include "core/byte_order.h"
#include "core/progress.h"
#include "io/format_registry.h"
#include "io/params.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_io", false);

void ReadTestImage(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview) {
  uint8_t h[12];
  // Taken before the header is read, so the 12 header bytes come off again in the size check. A 2
  // x 2 image has 24 bytes left here and needs 2 * 2 * 3 = 12, which equals 24 - 12 and passes.
  const int64_t left = Stream.Size() - Stream.Position();
  if (Stream.Read(h, 12) != 12 || std::string(reinterpret_cast<char*>(h), 3) != "KQT") {
    *Progress.Aborting = true;
    return;
  }
  const int64_t w = static_cast<int32_t>(KQGetLE32(h + 4)),
                ht = static_cast<int32_t>(KQGetLE32(h + 8));
  if (w <= 0 || ht <= 0 || w * ht * 3 > left - 12) {
    *Progress.Aborting = true;
    return;
  }
  Params.SetWidth(static_cast<int32_t>(w));
  Params.SetHeight(static_cast<int32_t>(ht));
  if (Preview) return;
  if (!Bitmap->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(ht), kq24RGB)) {
    *Progress.Aborting = true;
    return;
  }
  TKQProgressSteps reporter(Progress);
  for (int32_t y = 0; y < ht; ++y) {
    if (*Progress.Aborting) return;
    Stream.ReadBuffer(Bitmap->GetScanline(y), w * 3);
    reporter.Report(static_cast<int32_t>(y * 100 / ht));
  }
}

void WriteTestImage(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals&, TProgressRec& Progress) {
  const int32_t w = Bitmap->Width(), ht = Bitmap->Height();
  Stream.WriteBuffer("KQT1", 4);
  Stream.WriteBuffer(&w, 4);
  Stream.WriteBuffer(&ht, 4);
  TKQProgressSteps reporter(Progress, kqprEveryStep);
  for (int32_t y = 0; y < ht; ++y) {
    if (*Progress.Aborting) return;
    Stream.WriteBuffer(Bitmap->GetScanline(y), static_cast<int64_t>(w) * 3);
    reporter.Report(static_cast<int32_t>(y * 100 / ht));
  }
}

bool TryTestImage(TStream& Stream, int32_t) {
  char h[4];
  return Stream.Read(h, 4) == 4 && std::string(h, 4) == "KQT1";
}

std::mutex gGateLock;
std::condition_variable gGateCv;
// Open at the start, so gated loads run straight through until ArmGate() is called.
bool gGateOpen = true;
bool gGateReached = false;

void ReadGated(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
               bool Preview) {
  {
    std::unique_lock<std::mutex> lock(gGateLock);
    gGateReached = true;
    gGateCv.notify_all();
    // The predicate lets a release that came before this wait count. The block ends before the
    // image is read, so the lock is not held during the read.
    gGateCv.wait(lock, [] { return gGateOpen; });
  }
  ReadTestImage(Stream, Bitmap, Params, Progress, Preview);
}

}  // namespace

void StartedLibrary::SetUp() {
  kqtest::StartedLibrary::SetUp();
  RegisterTestFormats();
}

void RegisterTestFormats() {
  AddFileFormat(new TKQFileFormatInfo(kTestFileType, "Test Bitmap", "KQT", "", false, {},
                                      ReadTestImage, WriteTestImage, TryTestImage));
  AddFileFormat(new TKQFileFormatInfo(kGateFileType, "Gated Bitmap", "KQW", "", false, {},
                                      ReadGated, WriteTestImage, nullptr));
}

std::vector<uint8_t> MakeTestImage(int32_t Width, int32_t Height, uint8_t Seed) {
  std::vector<uint8_t> b = {'K', 'Q', 'T', '1'};
  for (int32_t v : {Width, Height})
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  // With Seed 10 the bytes run 10, 17, 24 and so on, modulo 256.
  for (int32_t i = 0; i < Width * Height * 3; ++i) b.push_back(static_cast<uint8_t>(Seed + i * 7));
  return b;
}

void ArmGate() {
  std::lock_guard<std::mutex> lock(gGateLock);
  gGateOpen = false;
  gGateReached = false;
}

void ReleaseGate() {
  std::lock_guard<std::mutex> lock(gGateLock);
  gGateOpen = true;
  gGateCv.notify_all();
}

bool GateReached() {
  std::lock_guard<std::mutex> lock(gGateLock);
  return gGateReached;
}

TFakeView::~TFakeView() {
  BeginDestroy();
  // A listener may call RemoveBitmapChangeEvent from inside its call, which would invalidate a
  // loop over listeners_ itself.
  auto copy = listeners_;
  for (auto& [handle, listener] : copy) listener(this, true);
}

void* TFakeView::RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) {
  listeners_.emplace_back(nextHandle_, std::move(Listener));
  ++listeners;
  // Handles count from 1, so none is a null pointer, and a removed one is not given out again.
  return reinterpret_cast<void*>(static_cast<intptr_t>(nextHandle_++));
}

void TFakeView::RemoveBitmapChangeEvent(void* Handle) {
  const int h = static_cast<int>(reinterpret_cast<intptr_t>(Handle));
  std::erase_if(listeners_, [&](const auto& l) { return l.first == h; });
  listeners = static_cast<int>(listeners_.size());
}

void TFakeView::WndProc(TMessage& Message) {
  if (!IsMainThread()) offMainThread = true;
  if (Message.Msg == KQ_WM_PROGRESS) ++progressMessages;
  if (Message.Msg == KQ_WM_FINISH) ++finishMessages;
  if (Message.Msg == KQ_WM_UPDATE) ++updateMessages;
}
