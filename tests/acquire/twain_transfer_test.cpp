// The scanner engine's capability negotiation, transfers and modeless
// connections against a scripted data source that answers from tables and
// records what it was sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "acquire/twain_caps.h"
#include "acquire/twain_engine.h"
#include "acquire/twain_modeless.h"
#include "acquire/twain_params.h"
#include "acquire_fixtures.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/form.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"
#include "support/application.h"
#include "support/files.h"
#include "support/hook_scope.h"

namespace {

// Runs the scanner engine end to end against a scripted source whose answers a test sets up before
// it acquires. The fixture registers that source, Params reads its capabilities and clears its
// records, and an acquire then drives Entry through enabling, setup, transfer and closing. What
// the engine did is judged from the source's records and from the pixels, which follow one formula
// for strips, native handles and files alike. Answers must be in place before Params is called,
// since the parameter object is filled there. The modeless tests reuse this fixture, but open a
// connection under a form and run the event loop until the callbacks have counted images and
// closes.
[[maybe_unused]] testing::Environment* const g_app =
    kqtest::AddApplicationEnvironment("test_acquire", true);

// A 24-bit RGB image of Width x Height whose pixel (x, y) is (x, y, x + y).
std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bytes go out in R, G, B order without row padding. Pixel (2, 3) is 14, 15, 5.
      v.push_back(static_cast<uint8_t>(x * 7));
      v.push_back(static_cast<uint8_t>(y * 5));
      v.push_back(static_cast<uint8_t>(x + y));
    }
  return v;
}

// The pattern as a bottom-up packed 24-bit DIB.
std::vector<uint8_t> PatternDIB(int w, int h) {
  // The members run opposite to the bytes of Pattern: pixel (2, 3) is given as 5, 15, 14 here and
  // stored as 14, 15, 5 there. Both describe the same colour, so one check serves every kind of
  // transfer.
  return kqtest::PackedDib24(w, h, [](int x, int y) {
    return TRGB{static_cast<uint8_t>(x + y), static_cast<uint8_t>(y * 5),
                static_cast<uint8_t>(x * 7)};
  });
}

// Rows from 0 up to rows must carry the pattern and the remaining ones must be black: with h 7 and
// rows 3, rows 3 to 6 are compared with zero. A failed ASSERT leaves this helper only, so the
// calling test carries on.
void ExpectPattern(TKQBitmap& b, int w, int h, int rows) {
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  ASSERT_EQ(b.PixelFormat(), kq24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB p = b.GetPixelRGB24(x, y);
      if (y < rows)
        ASSERT_EQ(p, (TRGB{static_cast<uint8_t>(x + y), static_cast<uint8_t>(y * 5),
                           static_cast<uint8_t>(x * 7)}))
            << x << "," << y;
      else
        ASSERT_EQ(p, (TRGB{0, 0, 0})) << "row " << y << " was never transferred";
    }
}

// A source that scans Pages images of the pattern. Capabilities answer from
// Caps (MSG_GET) and every MSG_SET is recorded.
class ScriptedScanner final : public TKQTwainSource {
 public:
  explicit ScriptedScanner(int w = 9, int h = 7) : w_(w), h_(h) {
    // Both values lie half a unit from 150. Rounding halves to even gives 150 for each, while
    // rounding halves up would turn the first into 151.
    info.XResolution = KQTW_DoubleToFix32(150.5);
    info.YResolution = KQTW_DoubleToFix32(149.5);
    info.ImageWidth = w;
    info.ImageLength = h;
    info.SamplesPerPixel = 3;
    info.BitsPerPixel = 24;
    info.PixelType = TWPT_RGB;
    Caps[ICAP_PIXELTYPE] = [](TW_UINT16& con) {
      con = TWON_ONEVALUE;
      return KQTwainNewOneValue(TWTY_UINT16, TWPT_RGB);
    };
    // The answer is worked out at each query, so a test may replace mechs after construction. Once
    // a mechanism has been set, only that one is reported and the list no longer shows until
    // mechChosen is cleared.
    Caps[ICAP_XFERMECH] = [this](TW_UINT16& con) {
      con = mechChosen ? TWON_ONEVALUE : TWON_ENUMERATION;
      return mechChosen ? KQTwainNewOneValue(TWTY_UINT16, mech)
                        : KQTwainNewEnumeration(TWTY_UINT16, mechs, 0, 0);
    };
  }
  TW_IDENTITY Identity() override {
    TW_IDENTITY id{};
    KQTwainSetStr32(id.ProductName, "Scripted scanner");
    return id;
  }
  bool Open() override {
    calls.push_back("open");
    return true;
  }
  void Close() override { calls.push_back("close"); }
  // The page count is loaded before the notification, because the engine may ask for pending
  // transfers as soon as it is told. With no pages the source asks to be closed, as a cancelled
  // dialog would.
  void RunUI() override {
    pending_ = static_cast<TW_UINT16>(Pages);
    Notify(Pages > 0 ? MSG_XFERREADY : MSG_CLOSEDSREQ);
  }

  TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                  TW_UINT16& CC) override {
    // Capability traffic returns before anything is put into calls, so the expected call lists
    // hold no negotiation. It is recorded in sets and setValues instead.
    if (DAT == DAT_CAPABILITY) return Capability(MSG, static_cast<TW_CAPABILITY*>(pData), CC);
    // Recording does not answer the request: user interface and pending transfer messages still go
    // on to ControlEntry at the end.
    if (DAT == DAT_USERINTERFACE) calls.push_back(MSG == MSG_DISABLEDS ? "disable" : "enable");
    if (DAT == DAT_PENDINGXFERS) {
      calls.push_back(MSG == MSG_ENDXFER ? "endxfer" : MSG == MSG_RESET ? "reset" : "pending");
      // Ending a transfer rewinds the source, so the next page starts at row 0 and its length
      // counts as unknown again. A reset is recorded but does not rewind.
      if (MSG == MSG_ENDXFER) {
        sent_ = 0;
        done_ = false;
      }
    }
    if (DG == DG_CONTROL && DAT == DAT_SETUPMEMXFER) {
      auto* s = static_cast<TW_SETUPMEMXFER*>(pData);
      // One buffer holds exactly RowsPerStrip unpadded rows, 9 * 3 * 3 = 81 bytes by default.
      // Minimum, preferred and maximum are equal, which leaves the engine no other size. Image
      // copies a strip without checking the buffer's length, so this must cover a full strip.
      s->MinBufSize = s->Preferred = static_cast<TW_UINT32>(w_ * 3 * RowsPerStrip);
      s->MaxBufSize = s->Preferred;
      return TWRC_SUCCESS;
    }
    if (DG == DG_CONTROL && DAT == DAT_SETUPFILEXFER) {
      auto* s = static_cast<TW_SETUPFILEXFER*>(pData);
      if (MSG == MSG_GET) {
        std::memset(s, 0, sizeof *s);
        // A query offers the format the test chose; the engine's own choice comes back through the
        // other branch.
        s->Format = FileFormat;
      } else {
        askedFormat = s->Format;
        // The file transfer later writes to this name, so the setup has to arrive before the
        // transfer.
        file_ = s->FileName;
      }
      return TWRC_SUCCESS;
    }
    if (DG == DG_IMAGE) return Image(DAT, pData, CC);
    return ControlEntry(DAT, MSG, pData, CC);
  }

  TW_IMAGEINFO info{};
  int Pages = 1;
  int RowsPerStrip = 3;
  // While set, image info reports a length of -1 until the last strip of the image has been handed
  // over.
  bool UnknownLength = false;
  // Strips of every image start at this row of the source (a multi-image
  // source may count on from the previous page).
  int FirstY = 0;
  // Compared with strips, which runs on across images, so a test that wants the failure in a later
  // run must zero strips first.
  int FailAfterStrips = -1;  // TWRC_FAILURE for the strip after that many
  // Fills everything after the 14-byte file header with one value, so the file still starts with
  // BM but has no usable image header.
  bool BadFile = false;
  uint16_t FileFormat = TWFF_BMP;
  // Keeps this start value until the engine sends a file setup, so a setup that never came cannot
  // pass for a format.
  uint16_t askedFormat = 0xffff;
  std::vector<TW_UINT32> mechs = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
  uint16_t mech = TWSX_NATIVE;
  bool mechChosen = false;
  // Each handler allocates a fresh container and reports its kind through ConType. An id without a
  // handler is unsupported for reading and setting alike.
  std::map<TW_UINT16, std::function<TW_HANDLE(TW_UINT16& ConType)>> Caps;
  std::vector<TW_UINT16> sets;  // capabilities sent with MSG_SET, in order
  // Holds the last value per capability only; for one that is set twice, sets shows both messages
  // and this map the second value.
  std::map<TW_UINT16, TKQTwainContainer> setValues;
  std::vector<std::string> calls;
  // Strips delivered since the test last zeroed it. A strip that fails is not counted.
  int strips = 0;

 private:
  TW_UINT16 Capability(TW_UINT16 MSG, TW_CAPABILITY* cap, TW_UINT16& CC) {
    auto it = Caps.find(cap->Cap);
    // This check comes before the set branch, so an attempt to set an unknown capability fails and
    // leaves no trace in sets.
    if (it == Caps.end()) {
      CC = TWCC_CAPUNSUPPORTED;
      return TWRC_FAILURE;
    }
    if (MSG == MSG_SET) {
      sets.push_back(cap->Cap);
      TKQTwainContainer c;
      KQTwainReadContainer(*cap, 0, c);
      setValues[cap->Cap] = c;
      // A chosen mechanism changes later answers: the handler for ICAP_XFERMECH reads both of
      // these members.
      if (cap->Cap == ICAP_XFERMECH && c.ConType == TWON_ONEVALUE) {
        mech = static_cast<uint16_t>(c.Items[0]);
        mechChosen = true;
      }
      return TWRC_SUCCESS;
    }
    // Every message other than MSG_SET is answered as a query. The new container is handed over
    // with its handle, and by the TWAIN rules the application frees it.
    cap->hContainer = it->second(cap->ConType);
    return TWRC_SUCCESS;
  }

  TW_UINT16 Image(TW_UINT16 DAT, TW_MEMREF pData, TW_UINT16& CC) {
    const std::vector<uint8_t> rgb = Pattern(w_, h_);
    const size_t rowBytes = static_cast<size_t>(w_) * 3;
    switch (DAT) {
      case DAT_IMAGEINFO:
        calls.push_back("imageinfo");
        *static_cast<TW_IMAGEINFO*>(pData) = info;
        // Only the copy given to the engine is altered; info keeps the true length, which is
        // reported once done_ is set.
        if (UnknownLength && !done_) static_cast<TW_IMAGEINFO*>(pData)->ImageLength = -1;
        return TWRC_SUCCESS;
      case DAT_IMAGEMEMXFER: {
        auto* s = static_cast<TW_IMAGEMEMXFER*>(pData);
        // Tested before the count goes up: with a limit of 1 the first strip succeeds and the
        // second request fails, leaving strips at 1.
        if (FailAfterStrips >= 0 && strips >= FailAfterStrips) {
          CC = TWCC_OPERATIONERROR;
          return TWRC_FAILURE;
        }
        ++strips;
        // The last strip is cut to what remains: 7 rows in strips of 3 arrive as 3, 3 and 1.
        const int rows = std::min(RowsPerStrip, h_ - sent_);
        // The engine may pass a global memory handle or a plain pointer, and a handle has to be
        // locked before its bytes can be written.
        auto* dst = static_cast<uint8_t*>(
            (s->Memory.Flags & TWMF_HANDLE) ? GlobalLock(s->Memory.TheMem) : s->Memory.TheMem);
        std::memcpy(dst, rgb.data() + sent_ * rowBytes, rows * rowBytes);
        if (s->Memory.Flags & TWMF_HANDLE) GlobalUnlock(s->Memory.TheMem);
        s->Compression = 0;
        s->BytesPerRow = static_cast<TW_UINT32>(rowBytes);
        s->Columns = static_cast<TW_UINT32>(w_);
        s->Rows = static_cast<TW_UINT32>(rows);
        s->XOffset = 0;
        // Counts from FirstY, not from the page: with FirstY 100 the strips of a 7-row image
        // report 100, 103 and 106.
        s->YOffset = static_cast<TW_UINT32>(FirstY + sent_);
        s->BytesWritten = static_cast<TW_UINT32>(rows * rowBytes);
        sent_ += rows;
        // The final strip carries data as well and differs only in its return code, so a reader
        // that dropped it on TWRC_XFERDONE would lose the last rows.
        if (sent_ < h_) return TWRC_SUCCESS;
        done_ = true;
        return TWRC_XFERDONE;
      }
      case DAT_IMAGENATIVEXFER: {
        calls.push_back("native");
        std::vector<uint8_t> dib = PatternDIB(w_, h_);
        // The block is unlocked but not freed here, since ownership passes to the engine along
        // with the handle.
        TW_HANDLE h = GlobalAlloc(GMEM_MOVEABLE, dib.size());
        std::memcpy(GlobalLock(h), dib.data(), dib.size());
        GlobalUnlock(h);
        *static_cast<TW_HANDLE*>(pData) = h;
        done_ = true;
        return TWRC_XFERDONE;
      }
      case DAT_IMAGEFILEXFER: {
        calls.push_back("file");
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> dib = PatternDIB(w_, h_);
        // The length is kept, so the size written in the file header still fits the file.
        if (BadFile) dib.assign(dib.size(), 0x5a);
        std::vector<uint8_t> head(14, 0);
        head[0] = 'B';
        head[1] = 'M';
        // Pixels start at 54, after the 14-byte file header and the 40-byte info header. A 9 x 7
        // image has rows padded from 27 to 28 bytes, so the whole file is 54 + 196 = 250 bytes.
        const uint32_t size = static_cast<uint32_t>(14 + dib.size()), off = 54;
        std::memcpy(&head[2], &size, 4);
        std::memcpy(&head[10], &off, 4);
        out.write(reinterpret_cast<const char*>(head.data()), 14);
        out.write(reinterpret_cast<const char*>(dib.data()), static_cast<long>(dib.size()));
        done_ = true;
        return TWRC_XFERDONE;
      }
      default:
        CC = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
    }
  }

  int w_, h_;
  // Rows of the current image already handed out as strips. Only the end-of-transfer message sets
  // it back.
  int sent_ = 0;
  // True once the current image has been delivered completely, by whichever mechanism.
  bool done_ = false;
  std::string file_;
};

TW_HANDLE OneU16(TW_UINT16& con, TW_UINT32 v) {
  con = TWON_ONEVALUE;
  return KQTwainNewOneValue(TWTY_UINT16, v);
}

class TwainTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source registry and the settings are shared by the whole process, so each test starts by
    // dropping what an earlier one registered and ends up with the scripted source alone.
    KQTwainClearRegisteredSources();
    KQTwainClearMessages();
    KQTwainSetScannersListed(false);
    GlobalSettings().SetIsInsideTwain(false);
    GlobalSettings().SetReleaseTwainResources(false);
    src_ = std::make_shared<ScriptedScanner>();
    KQTwainRegisterSource(src_);
  }
  void TearDown() override {
    KQTwainClearRegisteredSources();
    KQTwainSetScannersListed(true);
    GlobalSettings().SetIsInsideTwain(false);
  }
  // Parameters whose cache was read (and its marks cleared).
  std::unique_ptr<TKQTwainParams> Params(TKQTransferMode mode = tmNative) {
    auto p = std::make_unique<TKQTwainParams>(nullptr);
    // More than one source would mean something besides the scripted one is visible, and the test
    // might then talk to the wrong device.
    EXPECT_EQ(p->SourceCount(), 1);
    // Neither flag set means a native transfer.
    p->SetFileTransfer(mode == tmFile);
    p->SetBufferedTransfer(mode == tmBuffered);
    p->SetVisibleDialog(false);
    p->GetFromScanner();
    // Opening and reading the source left entries of their own. Dropping them lets a test compare
    // the complete lists with what its own steps caused.
    src_->sets.clear();
    src_->calls.clear();
    return p;
  }
  bool Acquire(TKQTwainParams& p, TKQBitmap* b, TIOParamsVals* io = nullptr,
               TProgressRec* progress = nullptr) {
    // The first false asks for a single image delivered into b. The multi-image test calls
    // KQTW_Acquire itself with true, no bitmap and a callback.
    return KQTW_Acquire(b, false, &p, false, 0, &p.TwainShared, progress, io, nullptr);
  }

  std::shared_ptr<ScriptedScanner> src_;
  kqtest::THookScope ui_{KQTwainSetUIHook, nullptr};
};

// Brightness, resolution, rotation and the like are answered by this source and yet must be
// missing from sets, because nothing marked them as changed.
TEST_F(TwainTransferTest, UnchangedParametersSendOnlyTheFixedCapabilities) {
  // A source that knows everything, measures in centimetres, gives planar
  // RGB and supports duplex.
  for (TW_UINT16 id :
       {ICAP_PIXELTYPE, ICAP_BITDEPTH, ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_THRESHOLD,
        ICAP_ROTATION, ICAP_PIXELFLAVOR, ICAP_COMPRESSION, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
        ICAP_XSCALING, ICAP_YSCALING, CAP_FEEDERENABLED, CAP_AUTOSCAN, CAP_INDICATORS,
        CAP_DUPLEXENABLED, ICAP_ORIENTATION, ICAP_SUPPORTEDSIZES, ICAP_AUTOBRIGHT})
    src_->Caps[id] = [](TW_UINT16& con) { return OneU16(con, 0); };
  // Replaces the plain answer from the loop. The third argument is the index of the current item,
  // so the current type is 2, RGB.
  src_->Caps[ICAP_PIXELTYPE] = [](TW_UINT16& con) {
    con = TWON_ENUMERATION;
    return KQTwainNewEnumeration(TWTY_UINT16, {0, 1, 2}, 2, 0);
  };
  src_->Caps[ICAP_UNITS] = [](TW_UINT16& con) { return OneU16(con, 1); };
  src_->Caps[ICAP_PLANARCHUNKY] = [](TW_UINT16& con) { return OneU16(con, 1); };
  src_->Caps[CAP_DUPLEX] = [](TW_UINT16& con) { return OneU16(con, 1); };
  auto p = Params(tmBuffered);
  EXPECT_TRUE(p->DuplexSupported());
  p->Update();
  // Order matters as much as content: units are set first and again last, around everything else.
  EXPECT_EQ(src_->sets,
            (std::vector<TW_UINT16>{ICAP_UNITS, ICAP_PIXELFLAVOR, ICAP_COMPRESSION,
                                    ICAP_PLANARCHUNKY, ICAP_XFERMECH, CAP_FEEDERENABLED,
                                    CAP_AUTOSCAN, CAP_INDICATORS, CAP_DUPLEXENABLED, ICAP_UNITS}));
  // The map holds the later of the two unit messages.
  EXPECT_EQ(src_->setValues[ICAP_UNITS].Items, std::vector<TW_UINT32>{0});
  EXPECT_EQ(src_->setValues[ICAP_XFERMECH].Items, std::vector<TW_UINT32>{TWSX_MEMORY});
}

TEST_F(TwainTransferTest, PixelTypeAboveRgbIsSentAsRgb) {
  src_->Caps[ICAP_PIXELTYPE] = [](TW_UINT16& con) { return OneU16(con, 2); };
  auto p = Params();
  // An empty set of changes clears the marks, so the assignment that follows is the only reason
  // for anything to be sent.
  p->PixelType()->SetChanged(TKQListChanges{});
  p->PixelType()->SetCurrentValue(5);
  p->Update();
  // The source also knows ICAP_XFERMECH, but in native mode no mechanism is sent.
  ASSERT_EQ(src_->sets, std::vector<TW_UINT16>{ICAP_PIXELTYPE});
  EXPECT_EQ(src_->setValues[ICAP_PIXELTYPE].ConType, TWON_ONEVALUE);
  EXPECT_EQ(src_->setValues[ICAP_PIXELTYPE].Items, std::vector<TW_UINT32>{2});
}

// Each row pairs one container answer with the list, current value and limits that reading it must
// produce. Limits are filled by a range only, items by the other kinds only.
TEST_F(TwainTransferTest, ResolutionReadTable) {
  struct Case {
    std::function<TW_HANDLE(TW_UINT16&)> answer;
    bool ok;
    std::vector<double> items;
    double current, min, max;
  };
  auto fix = [](double v) { return KQTwainFix32Item(KQTW_DoubleToFix32(v)); };
  const Case cases[] = {
      {[&](TW_UINT16& c) {
         // A lone resolution of -1 is replaced by 300, which becomes both the single item and the
         // current value.
         c = TWON_ONEVALUE;
         return KQTwainNewOneValue(TWTY_FIX32, fix(-1));
       },
       true,
       {300},
       300,
       0,
       0},
      {[&](TW_UINT16& c) {
         c = TWON_ENUMERATION;
         // Index 1 selects the current value, 150.
         return KQTwainNewEnumeration(TWTY_FIX32, {fix(75), fix(150), fix(300)}, 1, 0);
       },
       true,
       {75, 150, 300},
       150,
       0,
       0},
      // An index outside the items leaves the current value as cleared.
      {[&](TW_UINT16& c) {
         c = TWON_ENUMERATION;
         return KQTwainNewEnumeration(TWTY_FIX32, {fix(75)}, 9, 0);
       },
       true,
       {75},
       0,
       0,
       0},
      {[&](TW_UINT16& c) {
         c = TWON_RANGE;
         // The arguments are minimum, maximum, step, default and current. The current 600 is taken
         // rather than the default 300, and the steps are not expanded into items.
         return KQTwainNewRange(TWTY_FIX32, fix(50), fix(1200), fix(0.5), fix(300), fix(600));
       },
       true,
       {},
       600,
       50,
       1200},
      {[&](TW_UINT16& c) {
         c = TWON_ENUMERATION;
         // With nothing to choose from, the list stays empty and all three values stay 0.
         return KQTwainNewEnumeration(TWTY_FIX32, {}, 0, 0);
       },
       false,
       {},
       0,
       0,
       0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    src_->Caps[ICAP_XRESOLUTION] = cases[i].answer;
    // A new parameter object per case keeps the items and limits of the previous answer from
    // showing through.
    auto p = Params();
    TKQDoubleList* r = p->XResolution();
    std::vector<double> items;
    for (int k = 0; k < r->Count(); ++k) items.push_back(r->Items(k));
    EXPECT_EQ(items, cases[i].items) << i;
    EXPECT_EQ(r->CurrentValue(), cases[i].current) << i;
    EXPECT_EQ(r->RangeMin(), cases[i].min) << i;
    EXPECT_EQ(r->RangeMax(), cases[i].max) << i;
  }
}

TEST_F(TwainTransferTest, ModalNativeTransferWalksTheStatesUpAndDown) {
  auto p = Params(tmNative);
  TKQBitmap b;
  TIOParamsVals io(nullptr);
  ASSERT_TRUE(Acquire(*p, &b, &io));
  ExpectPattern(b, 9, 7, 7);
  // open (4), enable (5), image info (6), transfer (7), end of transfer (5),
  // disable (4), close (3); the manager is closed and unloaded after.
  EXPECT_EQ(src_->calls, (std::vector<std::string>{"open", "enable", "imageinfo", "native",
                                                   "endxfer", "disable", "close"}));
  EXPECT_FALSE(GlobalSettings().IsInsideTwain());
  EXPECT_EQ(io.DpiX(), 150);  // 150.5 and 149.5 round to even
  EXPECT_EQ(io.DpiY(), 150);
  EXPECT_EQ(io.Width(), 9);
  EXPECT_EQ(io.SamplesPerPixel(), 3);
}

// Buffered mode needs both a source that offers memory transfer and an image that is uncompressed
// and has no palette; otherwise the engine falls back to native.
TEST_F(TwainTransferTest, TransferModeFollowsWhatTheSourceOffers) {
  struct Case {
    const char* what;
    TKQTransferMode asked;
    std::vector<TW_UINT32> mechs;
    int16_t pixelType;
    uint16_t compression;
    const char* used;
  };
  const Case cases[] = {
      {"buffered", tmBuffered, {0, 1, 2}, TWPT_RGB, 0, "strips"},
      {"no memory transfer", tmBuffered, {0, 1}, TWPT_RGB, 0, "native"},
      {"palette image", tmBuffered, {0, 1, 2}, 3, 0, "native"},
      {"compressed image", tmBuffered, {0, 1, 2}, TWPT_RGB, 5, "native"},
      {"file", tmFile, {0, 1, 2}, TWPT_RGB, 0, "file"},
  };
  for (const Case& c : cases) {
    src_->mechs = c.mechs;
    // Without this the source would go on reporting the mechanism chosen in the previous case, and
    // the new list would never be seen.
    src_->mechChosen = false;
    // Only the image info changes; the pixel type capability still says RGB. The fallback must
    // therefore react to what the image info reports. The transferred pixels stay the pattern in
    // every case.
    src_->info.PixelType = c.pixelType;
    src_->info.Compression = c.compression;
    src_->strips = 0;
    auto p = Params(c.asked);
    TKQBitmap b;
    ASSERT_TRUE(Acquire(*p, &b)) << c.what;
    ExpectPattern(b, 9, 7, 7);
    // Strips are counted and not put into calls, so the counter is asked first. The list needs no
    // reset here because Params cleared it.
    const std::string used =
        src_->strips > 0                                                                 ? "strips"
        : std::find(src_->calls.begin(), src_->calls.end(), "file") != src_->calls.end() ? "file"
                                                                                         : "native";
    EXPECT_EQ(used, c.used) << c.what;
  }
}

TEST_F(TwainTransferTest, FileTransferAsksForBmpAndAFileThatDoesNotLoadFails) {
  src_->FileFormat = 3;  // a format the library does not take
  auto p = Params(tmFile);
  TKQBitmap b;
  ASSERT_TRUE(Acquire(*p, &b));
  // The engine asks for BMP even though the source proposed another format.
  EXPECT_EQ(src_->askedFormat, TWFF_BMP);
  ExpectPattern(b, 9, 7, 7);
  src_->BadFile = true;
  TKQBitmap b2;
  EXPECT_FALSE(Acquire(*p, &b2));
}

TEST_F(TwainTransferTest, TransferFileIsNewAndEmptyAndNamedForTemporaryFiles) {
  char a[256], b[256];
  // The buffers must hold 256 characters, and the first file still exists when the second name is
  // made.
  ASSERT_TRUE(KQTW_TempFileName(a));
  ASSERT_TRUE(KQTW_TempFileName(b));
  EXPECT_STRNE(a, b);
  for (const char* n : {a, b}) {
    std::string s = n;
    EXPECT_NE(s.find("kqtemp-"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 8), ".tmp.bmp");
    // Opened at its end, so the position is the file's size. A file that is missing fails the
    // good() check instead.
    std::ifstream f(s, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(f.good()) << s;
    EXPECT_EQ(f.tellg(), 0);
    // The function creates the file and leaves it in place, so the caller has to delete it.
    std::remove(n);
  }
}

TEST_F(TwainTransferTest, AbortFlagStopsABufferedTransferAfterTheCurrentStrip) {
  auto p = Params(tmBuffered);
  bool aborting = false;
  std::vector<int> reported;
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.fOnProgress = [&](TObject*, int per) {
    reported.push_back(per);
    // Raised from inside the first report, after one strip has arrived. The engine has to look at
    // the flag before it asks for the second.
    aborting = true;
  };
  TKQBitmap b;
  EXPECT_FALSE(Acquire(*p, &b, nullptr, &pr));
  EXPECT_EQ(src_->strips, 1);
  // 3 * 100 / 7 is 42.86, cut down to 42.
  EXPECT_EQ(reported, std::vector<int>{42});  // 3 of 7 rows
}

TEST_F(TwainTransferTest, UnknownLengthKeepsTheStripsUntilTheSizeIsKnown) {
  src_->UnknownLength = true;
  // Strips of 2, 2, 2 and 1 rows make the four counted below. Until the fourth has arrived the
  // source reports a length of -1, so the bitmap's height cannot be taken from the first image
  // info.
  src_->RowsPerStrip = 2;
  auto p = Params(tmBuffered);
  p->SetUseMemoryHandle(false);
  TKQBitmap b;
  ASSERT_TRUE(Acquire(*p, &b));
  EXPECT_EQ(src_->strips, 4);
  ExpectPattern(b, 9, 7, 7);
}

TEST_F(TwainTransferTest, MultiImageStripsStartAtRowZeroAndFailedRowsAreCleared) {
  src_->Pages = 2;
  // Offsets 100, 103 and 106 must land on rows 0, 3 and 6. Taken as they stand they would lie
  // outside a 7-row image.
  src_->FirstY = 100;
  auto p = Params(tmBuffered);
  p->SetVisibleDialog(true);  // a visible dialog: failed images still arrive
  int images = 0;
  auto callback = [&](TKQBitmap* b, TObject*& io, int32_t dx, int32_t dy) {
    // Counts over both runs, so number 3 is the failing image of the second run and is expected to
    // hold just its first strip of 3 rows.
    ++images;
    EXPECT_EQ(dx, 150);
    EXPECT_EQ(dy, 150);
    EXPECT_NE(io, nullptr);
    ExpectPattern(*b, 9, 7, images == 3 ? 3 : 7);
  };
  TIOParamsVals io(nullptr);
  EXPECT_TRUE(
      KQTW_Acquire(nullptr, true, p.get(), false, 0, &p->TwainShared, nullptr, &io, callback));
  EXPECT_EQ(images, 2);
  // The third image fails after its first strip: with the source's dialog
  // visible it arrives with the rows it got, the others cleared, and the run ends.
  src_->FailAfterStrips = 1;
  src_->Pages = 2;
  // Two pages of three strips left the counter at 6, which would fail the very first strip of this
  // run instead of the second.
  src_->strips = 0;
  KQTW_Acquire(nullptr, true, p.get(), false, 0, &p->TwainShared, nullptr, &io, callback);
  // One more image although two pages were pending: the second is not fetched after the failure.
  EXPECT_EQ(images, 3);
  EXPECT_EQ(src_->strips, 1);
}

// ---- modeless connections ----------------------------------------------------------

class TwainModelessTest : public TwainTransferTest {
 protected:
  void SetUp() override {
    TwainTransferTest::SetUp();
    form_ = std::make_unique<TForm>(nullptr);
  }
  void TearDown() override {
    // The form goes first, since destroying it ends a connection that is still open, and the
    // source is then still registered.
    form_.reset();
    TwainTransferTest::TearDown();
  }
  // The callbacks capture the fixture and only count, which lets a test tell one close from two.
  // The result is null when the connection could not be opened.
  pgrec Open(TKQTwainParams& p) {
    return KQTWAINAcquireOpen(
        &p, &p.TwainShared, &io_, false, form_.get(),
        [this](TKQBitmap* b, TObject*&, int32_t, int32_t) {
          ++images_;
          ExpectPattern(*b, 9, 7, 7);
        },
        [this] { ++closes_; });
  }
  std::unique_ptr<TForm> form_;
  TIOParamsVals io_{nullptr};
  int images_ = 0, closes_ = 0;
};

TEST_F(TwainModelessTest, ImagesArriveWhileTheLoopRunsUntilTheCallerCloses) {
  src_->Pages = 2;
  auto p = Params(tmBuffered);
  p->SetVisibleDialog(true);
  GlobalSettings().SetReleaseTwainResources(false);
  pgrec g = Open(*p);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(p->TwainShared.hDSMLib, 0u);
  EXPECT_EQ(form_->ControlCount(), 1);  // the proxy control
  // Images arrive only while the event loop runs, which the wait does for up to 30 seconds.
  EXPECT_TRUE(kqtest::WaitUntil([&] { return images_ == 2; }, 30000));
  EXPECT_EQ(io_.Width(), 9);
  // Having delivered every page does not end a modeless connection; it stays open for the caller.
  EXPECT_EQ(closes_, 0);
  // The handle is taken by reference and set to null, so the caller cannot close it twice.
  KQTWAINAcquireClose(g);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(closes_, 1);
  // Unloaded whatever the settings say.
  EXPECT_EQ(p->TwainShared.hDSMLib, 0u);
  EXPECT_EQ(form_->ControlCount(), 0);
  EXPECT_EQ(src_->calls.back(), "close");
}

TEST_F(TwainModelessTest, CloseRequestEndsTheConnectionWithOneCallback) {
  src_->Pages = 0;  // the dialog is cancelled: the source asks to close
  auto p = Params();
  p->SetVisibleDialog(true);
  pgrec g = Open(*p);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(kqtest::WaitUntil([&] { return closes_ == 1; }, 30000));
  // The condition is never true, so this simply runs the loop for 50 ms more and gives a second
  // close callback the chance to show up.
  kqtest::WaitUntil([] { return false; }, 50);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(images_, 0);
  EXPECT_EQ(p->TwainShared.hDSMLib, 0u);
  EXPECT_EQ(form_->ControlCount(), 0);
  // No image info and no transfer appear between enabling and disabling.
  EXPECT_EQ(src_->calls, (std::vector<std::string>{"open", "enable", "disable", "close"}));
}

TEST_F(TwainModelessTest, FailedOpenGivesNilAndOneCallback) {
  KQTwainClearRegisteredSources();  // no source at all
  // Built directly, because Params expects exactly one source to be found.
  TKQTwainParams p(nullptr);
  pgrec g = Open(p);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(p.TwainShared.hDSMLib, 0u);
  EXPECT_EQ(form_->ControlCount(), 0);
}

TEST_F(TwainModelessTest, DestroyingTheParentEndsTheConnection) {
  auto p = Params();
  p->SetVisibleDialog(true);
  pgrec g = Open(*p);
  ASSERT_NE(g, nullptr);
  // The event loop is not run after this, so the connection has to be closed within the destructor
  // itself for the checks below to hold.
  form_.reset();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(p->TwainShared.hDSMLib, 0u);
  EXPECT_EQ(src_->calls.back(), "close");
}

}  // namespace
