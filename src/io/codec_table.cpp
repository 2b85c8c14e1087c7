#include "io/codec_table.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/streams.h"

namespace {

constexpr size_t kFirstRows = 32;

// The rows lookups see: rows added in place (the built-in table, whose some
// 4.6 KB copied at each start wrote a fresh heap page of rows a program only
// reads), or the table's own vector once a change or KQCodecs() needs one.
// The view is published atomically, so KQCodecs() making the copy while
// loads look rows up swaps a view for an equal one.
struct TCodecTable {
  std::atomic<const TKQCodec*> First{nullptr};
  std::atomic<size_t> Count{0};
  std::vector<TKQCodec> Own;
  // False while the view is of rows added in place.
  bool Owned = true;
  // Serialises the changes and the copy; lookups take no lock.
  std::mutex Lock;

  std::span<const TKQCodec> View() const {
    const size_t n = Count.load(std::memory_order_acquire);
    return {First.load(std::memory_order_acquire), n};
  }
  void Publish(const TKQCodec* Rows, size_t N) {
    First.store(Rows, std::memory_order_release);
    Count.store(N, std::memory_order_release);
  }
  // The own vector, copied from the view the first time. Lock held.
  std::vector<TKQCodec>& Mine() {
    if (!Owned) {
      const std::span<const TKQCodec> rows = View();
      // The built-in rows in one block, not a block per doubling.
      Own.reserve(std::max(kFirstRows, rows.size()));
      Own.assign(rows.begin(), rows.end());
      Owned = true;
    }
    return Own;
  }
  void PublishOwn() { Publish(Own.data(), Own.size()); }
};

TCodecTable& Rows() {
  static TCodecTable rows;
  return rows;
}

bool HasType(std::span<const TKQCodec> Rows, TIOFileType FileType) {
  return std::any_of(Rows.begin(), Rows.end(),
                     [&](const TKQCodec& r) { return r.FileType == FileType; });
}

}  // namespace

void KQAddCodec(const TKQCodec& Codec) {
  if (Codec.FileType == 0) return;
  TCodecTable& t = Rows();
  std::lock_guard lock(t.Lock);
  auto& rows = t.Mine();
  if (rows.capacity() == 0) rows.reserve(kFirstRows);
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const TKQCodec& r) { return r.FileType == Codec.FileType; });
  if (it != rows.end())
    *it = Codec;
  else
    rows.push_back(Codec);
  t.PublishOwn();
}

void KQAddCodecs(std::span<const TKQCodec> Codecs) {
  TCodecTable& t = Rows();
  {
    std::lock_guard lock(t.Lock);
    bool inPlace = t.View().empty();
    for (size_t i = 0; inPlace && i < Codecs.size(); ++i)
      inPlace = Codecs[i].FileType != 0 && !HasType(Codecs.first(i), Codecs[i].FileType);
    if (inPlace) {
      t.Own.clear();
      t.Owned = false;
      t.Publish(Codecs.data(), Codecs.size());
      return;
    }
  }
  for (const TKQCodec& codec : Codecs) KQAddCodec(codec);
}

void KQRemoveCodec(TIOFileType FileType) {
  TCodecTable& t = Rows();
  std::lock_guard lock(t.Lock);
  if (!HasType(t.View(), FileType)) return;
  auto& rows = t.Mine();
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const TKQCodec& r) { return r.FileType == FileType; }),
             rows.end());
  t.PublishOwn();
}

void KQClearCodecs() {
  TCodecTable& t = Rows();
  std::lock_guard lock(t.Lock);
  t.Own.clear();
  t.Owned = true;
  t.PublishOwn();
}

const TKQCodec* KQCodecByType(TIOFileType FileType) {
  if (FileType == 0) return nullptr;
  for (const TKQCodec& r : Rows().View())
    if (r.FileType == FileType) return &r;
  return nullptr;
}

const std::vector<TKQCodec>& KQCodecs() {
  TCodecTable& t = Rows();
  std::lock_guard lock(t.Lock);
  if (!t.Owned) {
    t.Mine();
    t.PublishOwn();
  }
  return t.Own;
}

std::span<const TKQCodec> KQCodecRows() {
  return Rows().View();
}

bool KQCodecCanRead(TIOFileType FileType) {
  const TKQCodec* c = KQCodecByType(FileType);
  return c && c->Read;
}

bool KQCodecCanWrite(TIOFileType FileType) {
  const TKQCodec* c = KQCodecByType(FileType);
  return c && c->Write;
}

int32_t KQCodecFileImageCount(const std::string& FileName, TIOFileType FileType) {
  const TKQCodec* c = KQCodecByType(FileType);
  if (!c || !c->PageCount) return 0;
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return c->PageCount(file);
  } catch (...) {
    return 0;
  }
}
