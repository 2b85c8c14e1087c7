// TPictrelMView: the snapshot stream. The whole content (layout values, the
// image store, optionally the thumbnail cache, every record) in one stream,
// optionally deflated after the version byte.
//
// Reading checks before it allocates: a compressed payload is inflated into
// memory within the shared limits, and every count and length is compared
// with the bytes left. A stream that ends early gives False, the viewer empty.

#include <algorithm>
#include <cstring>

#include "core/codec_limits.h"
#include "core/compression_streams.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/stream.h"
#include "platform/bound_library.h"

namespace {
constexpr char kMagic[] = "MVIEWSNAPSHOT";
constexpr int32_t kMagicLength = 13;
constexpr uint8_t kVersion = 8;

struct TShortSnapshot {};

void Put(TStream& S, const void* p, int64_t n) {
  if (n > 0 && S.Write(p, n) != n) throw EKQException("Stream write error");
}
template <typename T>
void PutValue(TStream& S, T v) {
  Put(S, &v, sizeof v);
}
void PutWide(TStream& S, const std::string& Text) {
  const std::u16string w = KQUTF8ToUTF16(Text);
  PutValue<int32_t>(S, static_cast<int32_t>(w.size()));
  for (char16_t c : w) PutValue<uint16_t>(S, c);
}

// Reads with the bytes left checked first.
class TReader {
 public:
  explicit TReader(TStream& S) : fS(S) {}
  int64_t Left() { return fS.Size() - fS.Position(); }
  void Get(void* p, int64_t n) {
    if (n < 0 || n > Left() || fS.Read(p, n) != n) throw TShortSnapshot{};
  }
  template <typename T>
  T Value() {
    T v{};
    Get(&v, sizeof v);
    return v;
  }
  // A count of Unit-byte items that must fit in what is left.
  int32_t Count(int64_t Unit) {
    const int32_t n = Value<int32_t>();
    if (n < 0 || int64_t(n) * Unit > Left()) throw TShortSnapshot{};
    return n;
  }
  std::string Ansi() {
    std::string s(size_t(Count(1)), '\0');
    Get(s.data(), int64_t(s.size()));
    return s;
  }
  std::string Wide() {
    std::u16string w(size_t(Count(2)), u'\0');
    for (char16_t& c : w) c = Value<uint16_t>();
    return KQUTF16ToUTF8(w);
  }
  // Only the text of an old text record is kept.
  std::string LegacyText() {
    Value<uint8_t>();
    std::string text = Wide();
    Value<uint8_t>();
    Value<int32_t>();
    Value<int32_t>();
    Ansi();
    Value<uint8_t>();
    Value<uint8_t>();
    Value<int32_t>();
    Value<uint8_t>();
    Value<uint8_t>();
    Value<uint8_t>();
    return text;
  }
  TStream& Stream() { return fS; }

 private:
  TStream& fS;
};

int32_t PositionIn(TKQVirtualImageList& Store, TKQVirtualImageHandle h) {
  return h ? Store.FindImageIndex(h) : -1;
}
}  // namespace

void TPictrelMView::SaveSnapshotEx(TStream& Stream, bool SaveCache, bool Compressed,
                                   bool SaveParams, const TKQProcessStreamEvent& GetExtraParams) {
  TKQServiceOperation operation;
  PutValue<int32_t>(Stream, kMagicLength);
  Put(Stream, kMagic, kMagicLength);
  PutValue<uint8_t>(Stream, kVersion);
  PutValue<uint8_t>(Stream, Compressed ? 1 : 0);
  std::unique_ptr<TZCompressionStream> z;
  if (Compressed) z = std::make_unique<TZCompressionStream>(Stream, zcDefault);
  TStream& S = z ? static_cast<TStream&>(*z) : Stream;
  PutValue<int32_t>(S, fThumbWidth);
  PutValue<int32_t>(S, fThumbHeight);
  PutValue<int32_t>(S, fUpperGap);
  PutValue<int32_t>(S, fBottomGap);
  PutValue<int32_t>(S, fSideGap);
  PutValue<int32_t>(S, fTextMargin);
  PutValue<uint8_t>(S, static_cast<uint8_t>(fStoreType));
  if (GetExtraParams) GetExtraParams(this, S, kVersion);
  fImageList->SaveToStream(S);
  PutValue<uint8_t>(S, SaveCache ? 1 : 0);
  if (SaveCache) fCacheList->SaveToStream(S);
  PutValue<int32_t>(S, ImageCount());
  TPictrelMIO* mio = SaveParams ? MIO() : nullptr;
  for (int32_t i = 0; i < ImageCount(); ++i) {
    const TKQImageInfo& r = *fImageInfo[size_t(i)];
    PutValue<int32_t>(S, PositionIn(*fImageList, r.image));
    if (SaveCache) PutValue<int32_t>(S, PositionIn(*fCacheList, r.cacheImage));
    PutValue<int32_t>(S, static_cast<int32_t>(r.Background));
    PutWide(S, r.Filename);
    PutValue<int32_t>(S, r.ID);
    PutValue<double>(S, r.DTime);
    PutValue<int32_t>(S, r.tag);
    PutWide(S, r.TopText);
    PutWide(S, r.InfoText);
    PutWide(S, r.BottomText);
    PutValue<uint8_t>(S, r.Checked ? 1 : 0);
    PutValue<uint8_t>(S, SaveParams ? 1 : 0);
    if (mio) {
      // The component keeps one object per image; one that is missing
      // (a longer viewer than list) writes fresh parameters.
      if (TIOParamsVals* p = mio->Params(i)) {
        p->SaveToStream(S);
      } else {
        TIOParamsVals(nullptr).SaveToStream(S);
      }
    }
  }
  if (z) z->Finish();
}

bool TPictrelMView::LoadSnapshotEx(TStream& Stream, const TKQProcessStreamEvent& SetExtraParams) {
  TKQServiceOperation operation;
  TReader head(Stream);
  uint8_t version = 0;
  try {
    if (head.Value<int32_t>() != kMagicLength) return false;
    char magic[kMagicLength];
    head.Get(magic, kMagicLength);
    if (std::memcmp(magic, kMagic, kMagicLength) != 0) return false;
    version = head.Value<uint8_t>();
  } catch (const TShortSnapshot&) {
    return false;
  }
  Clear();
  bool cacheLoaded = false;
  try {
    const bool compressed = head.Value<uint8_t>() != 0;
    // A compressed payload is inflated whole first, within the limits.
    // Damaged deflate data raises the inflater's error to the caller; data
    // that ends early is a short snapshot.
    TMemoryStream inflated;
    if (compressed) {
      const int64_t most = std::min<int64_t>(kKQMaxImageBytes, head.Left() * kKQRatioDeflate);
      TZDecompressionStream z(Stream);
      std::vector<uint8_t> piece(65536);
      for (;;) {
        const int64_t got = z.Read(piece.data(), int64_t(piece.size()));
        if (got <= 0) break;
        if (inflated.Size() + got > most) throw TShortSnapshot{};
        Put(inflated, piece.data(), got);
      }
      if (!z.Complete()) throw TShortSnapshot{};
      inflated.Seek(0, soBeginning);
    }
    TReader rd(compressed ? static_cast<TStream&>(inflated) : Stream);
    const int32_t tw = rd.Value<int32_t>(), th = rd.Value<int32_t>();
    fThumbWidth = std::max(tw, 1);
    fThumbHeight = std::max(th, 1);
    if (version >= 3) {
      fUpperGap = rd.Value<int32_t>();
      fBottomGap = rd.Value<int32_t>();
    }
    if (version >= 7) {
      fSideGap = rd.Value<int32_t>();
      fTextMargin = rd.Value<int32_t>();
    }
    if (version >= 4) {
      const uint8_t st = rd.Value<uint8_t>();
      if (st > kqtFastThumb) throw TShortSnapshot{};
      fStoreType = static_cast<TKQStoreType>(st);
    }
    if (SetExtraParams) SetExtraParams(this, rd.Stream(), version);
    if (!fImageList->LoadFromStream(rd.Stream())) throw TShortSnapshot{};
    if (rd.Value<uint8_t>() != 0) {
      if (!fCacheList->LoadFromStream(rd.Stream())) throw TShortSnapshot{};
      cacheLoaded = true;
    }
    // The smallest record: positions, colour, two counts, ID, time, texts, flags.
    const int32_t count = rd.Count(cacheLoaded ? 30 : 26);
    for (int32_t i = 0; i < count; ++i) {
      auto rec = std::make_unique<TKQImageInfo>();
      rec->parent = this;
      // A position that names no entry raises the store's index error.
      auto handle = [&](TKQVirtualImageList& store) -> TKQVirtualImageHandle {
        return store.GetImageFromIndex(rd.Value<int32_t>());
      };
      rec->image = handle(*fImageList);
      if (cacheLoaded) rec->cacheImage = handle(*fCacheList);
      rec->Background = static_cast<TColor>(rd.Value<int32_t>());
      rec->Filename = version == 1 ? KQAnsiToUTF8(rd.Ansi()) : rd.Wide();
      rec->ID = rd.Value<int32_t>();
      rec->DTime = version < 5 ? rd.Value<int32_t>() : rd.Value<double>();
      if (version >= 6) rec->tag = rd.Value<int32_t>();
      if (version <= 7) {
        rec->TopText = rd.LegacyText();
        rec->InfoText = rd.LegacyText();
        rec->BottomText = rd.LegacyText();
      } else {
        rec->TopText = rd.Wide();
        rec->InfoText = rd.Wide();
        rec->BottomText = rd.Wide();
      }
      if (version >= 7) rec->Checked = rd.Value<uint8_t>() != 0;
      const bool hasParams = version >= 4 && rd.Value<uint8_t>() != 0;
      {
        std::lock_guard<std::recursive_mutex> lock(fThreadCS);
        fImageInfo.push_back(std::move(rec));
      }
      StoreLastOp(kqloInserted, i, 0);
      fCheckedCount = -1;
      CallBitmapChangeEvents();
      // The listener has given the record its parameter object by now.
      if (hasParams) {
        TIOParamsVals* p = MIO()->Params(i);
        if (!p) throw TShortSnapshot{};
        p->LoadFromStream(rd.Stream());
      }
    }
  } catch (const TShortSnapshot&) {
    Clear();
    return false;
  } catch (const EReadError&) {
    // Parameters that end early or claim more than is left.
    Clear();
    return false;
  } catch (...) {
    Clear();
    throw;
  }
  UpdateEx(!cacheLoaded, false);
  return true;
}

void TPictrelMView::SaveSnapshot(TStream& Stream, bool SaveCache, bool Compressed,
                                 bool SaveParams) {
  TKQServiceOperation operation;
  SaveSnapshotEx(Stream, SaveCache, Compressed, SaveParams, nullptr);
}

void TPictrelMView::SaveSnapshot(const std::string& FileName, bool SaveCache, bool Compressed,
                                 bool SaveParams) {
  TKQServiceOperation operation;
  TKQSaveFileStream file(FileName);
  SaveSnapshot(file, SaveCache, Compressed, SaveParams);
  file.Commit();
}

bool TPictrelMView::LoadSnapshot(TStream& Stream) {
  TKQServiceOperation operation;
  return LoadSnapshotEx(Stream, nullptr);
}

bool TPictrelMView::LoadSnapshot(const std::string& FileName) {
  TKQServiceOperation operation;
  TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadSnapshot(file);
}
