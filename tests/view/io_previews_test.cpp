// The save-parameters dialog opened through TPictrelIO::DoPreviews, the
// ShowModal hook playing the user: what the result viewer shows against the
// peers' decoding of the same bytes, the sizes shown against the files
// written, the parameters written back on OK and Apply and kept on Cancel,
// the control couplings, and the save dialog's Advanced step.

#include "view/io_previews.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "core/settings.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/dialogs.h"
#include "platform/locale_format.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"
#include "support/pnm.h"
#include "view/save_picture_dialog.h"
#include "view_test_support.h"

namespace {

using kqtest::PeersPresent;

// Plays the user of the save-parameters dialog and checks what it shows and what it writes back.
// The fixture gives a TPictrelIO a painted picture, and its Run method installs a hook, calls
// DoPreviews and passes the opened form to the test's own function, which sets controls and may
// click OK or Apply. Afterwards the test reads the parameters, or saves the picture and compares
// the file with what the dialog showed. Dialog size, language, locale and the LZW coder are shared
// by the whole process, so whatever changes them must put them back.
void Paint(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x) {
      // In the 64 by 48 picture x * 4 identifies the column, and within a column y * 5 identifies
      // the row, as 47 * 5 = 235 stays below 256. All 3,072 pixels therefore differ in colour,
      // which gives the reductions to 16 and 256 colours real work.
      row[3 * x] = static_cast<uint8_t>(x * 4);
      row[3 * x + 1] = static_cast<uint8_t>(y * 5 + x);
      row[3 * x + 2] = static_cast<uint8_t>((x ^ y) * 3);
    }
  }
}

// Packs each pixel into one number, red lowest, so that the size of the set is the count of
// distinct colours.
std::set<uint32_t> Colors(TKQBitmap& b) {
  std::set<uint32_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixels(x, y);
      out.insert(c.r | (c.g << 8) | (c.b << 16));
    }
  return out;
}

class SaveParamsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    io.KQBitmap()->Allocate(64, 48, kq24RGB);
    Paint(*io.KQBitmap());
    // Closing the dialog stores its client size in the global settings, so the old values are kept
    // for TearDown.
    savedWidth = GlobalSettings().IOPreviewsDialogWidth();
    savedHeight = GlobalSettings().IOPreviewsDialogHeight();
  }
  void TearDown() override {
    modal_.reset();
    GlobalSettings().SetIOPreviewsDialogWidth(savedWidth);
    GlobalSettings().SetIOPreviewsDialogHeight(savedHeight);
    GlobalSettings().SetMsgLanguage(msEnglish);
  }
  // Opens the dialog on pp; Act plays the user, then the form closes with
  // the result Act left (Cancel when none).
  bool Run(TPreviewParams pp, const std::function<void(TfIOPreviews&)>& Act) {
    // Counts the forms opened by this run alone; it stays 0 when DoPreviews decides to show
    // nothing.
    opened = 0;
    // emplace ends the previous scope before it starts the new one, so a test may call Run
    // repeatedly. The hook refers to Act, which lives only as long as this call.
    modal_.emplace(KQShowModalHook, [&](TForm* f) {
      ++opened;
      auto* d = dynamic_cast<TfIOPreviews*>(f);
      // A failed assertion leaves only the hook, not Run; the form then closes as if cancelled.
      ASSERT_NE(d, nullptr);
      Act(*d);
    });
    return io.DoPreviews(pp);
  }
  // Picks a list entry as the user does.
  static void Pick(TfIOPreviews& d, TComboBox* c, int Index) {
    // The index is set from code, so the change handler that couples the controls is called
    // explicitly afterwards.
    c->SetItemIndex(Index);
    d.ControlChange(c);
  }

  TPictrelIO io{nullptr};
  int opened = 0;
  std::optional<kqtest::THookScope> modal_;
  int32_t savedWidth = 0, savedHeight = 0;
};

TEST_F(SaveParamsDialog, JpegResultIsTheDecodedStreamAndOkWritesTheJpegFields) {
  viewtest::TempDir dir;
  std::string shown;
  TKQBitmap result;
  io.SetPreviewsParams(TIOPreviewsParams{ioppApplyButton});
  // The full layout has its JPEG page at iopJPEG1 with the quality in Edit22; the simplified one
  // uses Edit16.
  io.SetSimplifiedParamsDialogs(false);
  const bool ok = Run(TPreviewParams{ppJPEG}, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ActivePageKind(), iopJPEG1);
    d.Edit22->SetText("75");
    // The track bar follows the text at once, before a preview is asked for.
    EXPECT_EQ(d.TrackBar13->Position(), 75);
    EXPECT_TRUE(d.btnApply->Enabled());
    Pick(d, d.ComboBox1, ioJPEG_IFAST);
    d.CheckBox2->SetChecked(true);
    d.CheckBox3->SetChecked(true);
    d.Edit23->SetText("3");
    // The preview is made from the current control values. The size caption and the picture have
    // to be taken before OK, because the form is gone once Run returns.
    d.btnPreviewClick(d.btnPreview);
    shown = d.CompressedSize[iopJPEG1]->Caption();
    EXPECT_EQ(d.CompressedSize[iopJPEG2]->Caption(), shown);
    // 64 * 48 pixels of 3 bytes are 9,216 bytes.
    EXPECT_EQ(d.OriginalSize[iopJPEG1]->Caption(), "9,216 bytes");
    result.Assign(d.kqvPreview->KQBitmap());
    d.btnOK->Click();
  });
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(ok);
  TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.JPEG_Quality(), 75);
  EXPECT_EQ(p.JPEG_DCTMethod(), ioJPEG_IFAST);
  EXPECT_TRUE(p.JPEG_OptimalHuffman());
  EXPECT_TRUE(p.JPEG_Progressive());
  EXPECT_EQ(p.JPEG_Smooth(), 3);
  // OK also sets the file type; 3 is the value that the automatic page choice maps to JPEG.
  EXPECT_EQ(p.FileType(), 3);

  // The same parameters give the same bytes: their length is what was shown
  // and djpeg's decode of them is what the result viewer held.
  const std::string file = dir.Path() + "/q75.jpg";
  io.SaveToFile(file, 3);
  const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(file);
  EXPECT_EQ(shown, KQSizeToStrKB(static_cast<int64_t>(bytes.size()), 102400));
  // Without djpeg the pixel comparison is left out, but the size and parameter checks above have
  // already run.
  if (!PeersPresent({"djpeg"})) return;
  kqtest::TRGBAImage peer;
  ASSERT_TRUE(kqtest::PeerDecode("djpeg -pnm '" + file + "'", peer));
  ASSERT_EQ(result.Width(), peer.w);
  ASSERT_EQ(result.Height(), peer.h);
  // Differences are counted first, so a wrong decode gives one failure and not thousands. No
  // tolerance is allowed.
  int differing = 0;
  for (int32_t y = 0; y < peer.h; ++y)
    for (int32_t x = 0; x < peer.w; ++x) {
      const TRGB c = result.Pixels(x, y);
      const uint8_t* q = peer.At(x, y);
      if (c.r != q[0] || c.g != q[1] || c.b != q[2]) ++differing;
    }
  EXPECT_EQ(differing, 0);
}

TEST_F(SaveParamsDialog, CancelKeepsTheParametersAndApplyWritesThemOnce) {
  // Both starting values differ from what the dialog would write, quality 20 and file type 3, so
  // an unwanted write would show.
  io.Params().SetJPEG_Quality(80);
  io.Params().SetFileType(5);
  io.SetPreviewsParams(TIOPreviewsParams{ioppApplyButton});
  EXPECT_FALSE(Run(TPreviewParams{ppJPEG}, [&](TfIOPreviews& d) {
    // This test does not choose between the full and the simplified layout, so the quality is
    // changed in the edits of both.
    d.Edit16->SetText("20");
    d.Edit22->SetText("20");
  }));
  EXPECT_EQ(io.Params().JPEG_Quality(), 80);
  EXPECT_EQ(io.Params().FileType(), 5);

  EXPECT_FALSE(Run(TPreviewParams{ppJPEG}, [&](TfIOPreviews& d) {
    TEdit* q = d.Simplified() ? d.Edit16 : d.Edit22;
    q->SetText("30");
    ASSERT_TRUE(d.btnApply->Enabled());
    d.btnApply->Click();
    // Apply disables itself once its changes are written, and the parameters change while the form
    // is still open.
    EXPECT_FALSE(d.btnApply->Enabled());
    EXPECT_EQ(io.Params().JPEG_Quality(), 30);
    q->SetText("35");  // after Apply, a cancel keeps what Apply wrote
  }));
  // The 35 typed after Apply is dropped, while the 30 and the JPEG file type written by Apply
  // stay.
  EXPECT_EQ(io.Params().JPEG_Quality(), 30);
  EXPECT_EQ(io.Params().FileType(), 3);
}

TEST_F(SaveParamsDialog, BmpSixteenColoursMatchTheFileWritten) {
  viewtest::TempDir dir;
  std::string shown;
  size_t colors = 0;
  ASSERT_TRUE(Run(TPreviewParams{ppBMP}, [&](TfIOPreviews& d) {
    // Entry 1 of this list means 16 colours, which is 4 bits in one sample.
    Pick(d, d.ComboBox7, 1);
    d.btnPreviewClick(d.btnPreview);
    shown = d.CompressedSize[iopBMP1]->Caption();
    colors = Colors(*d.kqvPreview->KQBitmap()).size();
    d.btnOK->Click();
  }));
  EXPECT_LE(colors, 16u);
  // The lower bound catches a blank preview, which would satisfy the upper one.
  EXPECT_GT(colors, 1u);
  EXPECT_EQ(io.Params().BitsPerSample(), 4);
  EXPECT_EQ(io.Params().SamplesPerPixel(), 1);
  const std::string file = dir.Path() + "/c16.bmp";
  io.SaveToFile(file, -1);
  const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(file);
  EXPECT_EQ(shown, KQSizeToStrKB(static_cast<int64_t>(bytes.size()), 102400));
  ASSERT_GT(bytes.size(), 30u);
  // The file header takes 14 bytes and this field lies 14 bytes into the header after it, so its
  // low byte is at 28.
  EXPECT_EQ(bytes[28], 4);  // biBitCount
  if (!PeersPresent({"identify"})) return;
  // %z prints the depth and %k the number of distinct colours, so a viewer holding 16 colours
  // calls for "4|16".
  EXPECT_EQ(kqtest::CaptureText("identify -format '%z|%k' '" + file + "'"),
            "4|" + std::to_string(std::min<size_t>(colors, 16)));
}

TEST_F(SaveParamsDialog, Png256ColoursArePaletteFilePngcheckPasses) {
  viewtest::TempDir dir;
  std::string shown;
  size_t colors = 0;
  ASSERT_TRUE(Run(TPreviewParams{ppPNG}, [&](TfIOPreviews& d) {
    Pick(d, d.ComboBox10, 1);
    d.btnPreviewClick(d.btnPreview);
    shown = d.CompressedSize[iopPNG1]->Caption();
    colors = Colors(*d.kqvPreview->KQBitmap()).size();
    // The palette has all 256 entries even if the picture uses fewer colours, so the count of
    // colours is only bounded from above.
    EXPECT_EQ(d.ResultPalette.size(), 256u);
    d.btnOK->Click();
  }));
  EXPECT_LE(colors, 256u);
  EXPECT_EQ(io.Params().FileType(), 8);
  const std::string file = dir.Path() + "/p256.png";
  io.SaveToFile(file, -1);
  const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(file);
  EXPECT_EQ(shown, KQSizeToStrKB(static_cast<int64_t>(bytes.size()), 102400));
  ASSERT_GT(bytes.size(), 26u);
  // The signature takes 8 bytes, the chunk's length and type 8, width and height 8 and the bit
  // depth 1, which puts the colour type at offset 25.
  EXPECT_EQ(bytes[25], 3);  // colour type: palette
  if (!PeersPresent({"pngcheck"})) return;
  const std::string check = kqtest::CaptureText("pngcheck '" + file + "'");
  EXPECT_NE(check.find("OK:"), std::string::npos) << check;
  EXPECT_NE(check.find("palette"), std::string::npos) << check;
}

TEST_F(SaveParamsDialog, TiffCompressionListWithAndWithoutAnLzwCoder) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  // The coder is a global setting that TearDown does not restore, so it is kept here and put back
  // at the end.
  const TTIFFLZWCompFunc coder = s.DefTIFF_LZWCOMPFUNC();
  io.Params().SetTIFF_Compression(ioTIFF_LZW);
  io.SetSimplifiedParamsDialogs(false);
  struct Case {
    bool WithCoder;
    size_t Items;
    const char* Shown;
  };
  // Without a coder the LZW entry disappears, leaving 8 of 9 entries, and the stored LZW choice is
  // shown as Packbits.
  for (const Case& c : {Case{true, 9, "LZW"}, Case{false, 8, "Packbits"}}) {
    s.SetDefTIFF_LZWCOMPFUNC(c.WithCoder ? coder : nullptr);
    Run(TPreviewParams{ppTIFF}, [&](TfIOPreviews& d) {
      EXPECT_EQ(static_cast<size_t>(d.ComboBox2->Items().Count()), c.Items);
      EXPECT_EQ(d.ComboBox2->Text(), c.Shown);
      EXPECT_EQ(d.ComboBox16->Items().Count(), d.ComboBox2->Items().Count());
    });
    // The round trip is checked while this case's coder setting still holds, because the rows of
    // the list depend on it.
    for (int i = 0; i < static_cast<int>(c.Items); ++i)
      EXPECT_EQ(KQTIFFCompressionToListIndex(KQListIndexToTIFFCompression(i)), i);
  }
  s.SetDefTIFF_LZWCOMPFUNC(coder);
}

TEST_F(SaveParamsDialog, TiffPhotometricAndColoursFollowEachOther) {
  io.SetSimplifiedParamsDialogs(false);
  // No case clicks OK, so the parameters are not written back and each run starts from RGB again.
  io.Params().SetTIFF_PhotometInterpret(ioTIFF_RGB);
  struct Case {
    bool PickPhotometric;  // else the colours
    // A value of -1 means no first pick, so the case starts from the RGB set above.
    int From;              // photometric or colours index picked first
    int Pick;
    int Photometric, ColorsIndex, Samples, Bits;
  };
  const Case cases[] = {
      {true, -1, ioTIFF_BLACKISZERO, ioTIFF_BLACKISZERO, 2, 1, 8},  // 16M -> 256
      {true, -1, ioTIFF_CMYK, ioTIFF_CMYK, 4, 4, 8},
      {true, -1, ioTIFF_RGBPALETTE, ioTIFF_RGBPALETTE, 2, 1, 8},
      {false, -1, 0, ioTIFF_BLACKISZERO, 0, 1, 1},                   // B/W from RGB
      {false, -1, 1, ioTIFF_RGBPALETTE, 1, 1, 4},                    // 16
      {false, -1, 2, ioTIFF_RGBPALETTE, 2, 1, 8},                    // 256 turns RGB to palette
      {false, ioTIFF_WHITEISZERO, 3, ioTIFF_WHITEISZERO, 3, 1, 16},  // 65,536 keeps grey
  };
  for (const Case& c : cases) {
    Run(TPreviewParams{ppTIFF}, [&](TfIOPreviews& d) {
      // The last case needs a grey start: from WHITEISZERO, 65,536 colours become one sample of 16
      // bits and the photometric value is kept.
      if (c.From >= 0) Pick(d, d.ComboBox3, c.From);
      Pick(d, c.PickPhotometric ? d.ComboBox3 : d.ComboBox4, c.Pick);
      EXPECT_EQ(d.ComboBox3->ItemIndex(), c.Photometric) << c.Pick;
      EXPECT_EQ(d.ComboBox4->ItemIndex(), c.ColorsIndex) << c.Pick;
      EXPECT_EQ(d.TIFF_SamplesPerPixel, c.Samples) << c.Pick;
      EXPECT_EQ(d.TIFF_BitsPerSample, c.Bits) << c.Pick;
    });
  }
}

TEST_F(SaveParamsDialog, SimplifiedTiffRules) {
  io.SetSimplifiedParamsDialogs(true);
  // The row is looked up and not written as a number, since rows shift when the LZW entry is
  // absent.
  const int jpeg = KQTIFFCompressionToListIndex(ioTIFF_JPEG);
  Run(TPreviewParams{ppTIFF}, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ActivePageKind(), iopTIFF2);
    // The picks below build on each other within one open dialog, so their order matters. JPEG
    // compression forces 16M colours and YCbCr.
    Pick(d, d.ComboBox16, jpeg);
    EXPECT_EQ(d.ComboBox17->Text(), "16M");
    EXPECT_EQ(d.TIFF_PhotometInterpret, ioTIFF_YCBCR);
    Pick(d, d.ComboBox17, 0);  // "2" with JPEG: back to uncompressed
    EXPECT_EQ(d.TIFF_Compression, ioTIFF_UNCOMPRESSED);
    EXPECT_EQ(d.ComboBox16->Text(), "Uncompressed");
    // Fax compression stores one bit per pixel, so picking it pulls the colours down to 2.
    Pick(d, d.ComboBox16, KQTIFFCompressionToListIndex(ioTIFF_G4FAX));
    EXPECT_EQ(d.ComboBox17->Text(), "2");
    EXPECT_EQ(d.TIFF_BitsPerSample, 1);
    EXPECT_EQ(d.TIFF_PhotometInterpret, ioTIFF_BLACKISZERO);
    Pick(d, d.ComboBox17, 2);  // 256 colours cannot be faxed
    EXPECT_EQ(d.TIFF_Compression, ioTIFF_UNCOMPRESSED);
    EXPECT_EQ(d.TIFF_BitsPerSample, 8);
  });
}

TEST_F(SaveParamsDialog, AutoPagesFollowTheFileType) {
  TfIOPreviews d(nullptr);
  TIOParamsVals p(nullptr);
  // The form is built directly, without DoPreviews, so it must be given its parameters before
  // SetPreviewParams can read the file type.
  d.Params = &p;
  struct Case {
    int32_t FileType;
    TPreviewParam Page;  // ppAUTO: nothing added
  };
  for (const Case& c : {Case{1, ppTIFF}, Case{2, ppGIF}, Case{3, ppJPEG}, Case{4, ppPCX},
                        Case{5, ppBMP}, Case{8, ppPNG}, Case{11, ppTGA}, Case{13, ppJ2000},
                        Case{14, ppJ2000}, Case{12, ppAUTO}, Case{0, ppAUTO}}) {
    p.SetFileType(c.FileType);
    // The result tells whether there is a page to show. ppAUTO with file type 12 gives false, but
    // the same type with ppBMP added gives true.
    EXPECT_EQ(d.SetPreviewParams(TPreviewParams{ppAUTO}), c.Page != ppAUTO) << c.FileType;
    // For types 0 and 12 this looks for ppAUTO itself, which must still be in the set.
    EXPECT_TRUE(d.pp.Contains(c.Page)) << c.FileType;
  }
  p.SetFileType(12);
  EXPECT_TRUE(d.SetPreviewParams(TPreviewParams{ppAUTO, ppBMP}));
  // Not shown at all for a type without a page.
  io.Params().SetFileType(12);
  EXPECT_FALSE(Run(TPreviewParams{ppAUTO}, [](TfIOPreviews&) {}));
  EXPECT_EQ(opened, 0);
}

// The format locale groups the digits; the library's own decimal separator
// (that of stored numbers) has no say in a shown size.
TEST_F(SaveParamsDialog, SizesInBytesAndKilobytesWithTheLocalesSeparator) {
  struct Case {
    int32_t Side;
    const char* Locale;
    char Library;
    const char* Shown;
  };
  for (const Case& c :
       {Case{200, "en_US", '.', "117 KB"}, Case{100, "en_US", '.', "30,000 bytes"},
        Case{100, "en_US", ',', "30,000 bytes"}, Case{100, "de_DE", '.', "30.000 bytes"}}) {
    KQSetFormatLocale(c.Locale);
    KQSetDecimalSeparator(c.Library);
    io.KQBitmap()->Allocate(c.Side, c.Side, kq24RGB);
    Run(TPreviewParams{ppBMP},
        [&](TfIOPreviews& d) { EXPECT_EQ(d.OriginalSize[iopBMP1]->Caption(), c.Shown); });
  }
  // Both settings outlive the test, so they are put back for those that follow.
  KQSetDecimalSeparator('.');
  KQSetFormatLocale("");
}

TEST_F(SaveParamsDialog, EditsThatAreNoNumbersTakeTheirDefaults) {
  io.SetSimplifiedParamsDialogs(false);
  Run(TPreviewParams{ppJPEG, ppTIFF, ppJ2000}, [&](TfIOPreviews& d) {
    // The page is switched from code, so the page change handler is called explicitly, as a click
    // on the tab would lead to it.
    d.PageControl1->SetActivePage(d.Tabs[iopJPEG1]);
    d.PageControl1Change(d.PageControl1);
    d.Edit22->SetText("high");
    // Text that is no number gives the default of its own field: 50 for the quality, 1.0 for the
    // rate and 0 for the TIFF index and page number.
    EXPECT_EQ(d.JPEG_Quality, 50);
    d.PageControl1->SetActivePage(d.Tabs[iopJ20001]);
    d.PageControl1Change(d.PageControl1);
    d.Edit15->SetText("fast");
    EXPECT_DOUBLE_EQ(d.J2000_Rate, 1.0);
    EXPECT_EQ(d.TrackBar1->Position(), 1000);
    d.PageControl1->SetActivePage(d.Tabs[iopTIFF1]);
    d.PageControl1Change(d.PageControl1);
    d.Edit1->SetText("two");
    d.Edit7->SetText("?");
    EXPECT_EQ(d.TIFF_ImageIndex, 0);
    EXPECT_EQ(d.TIFF_PageNumber, 0);
  });
}

// A page without the page-number tag shows empty boxes, not "-1 of -1", and
// stays without it after OK; a number typed in is written back.
TEST_F(SaveParamsDialog, TiffPageNumberBoxes) {
  io.SetSimplifiedParamsDialogs(false);
  struct Case {
    int32_t Number, Count;
    const char* Shown[2];
    // A null pointer leaves the box untouched, whereas an empty string clears it.
    const char* Typed[2];
    int32_t Written[2];
  };
  const Case cases[] = {
      {-1, -1, {"", ""}, {nullptr, nullptr}, {-1, -1}},
      {2, 5, {"2", "5"}, {nullptr, nullptr}, {2, 5}},
      {-1, -1, {"", ""}, {"3", "7"}, {3, 7}},
      {2, 5, {"2", "5"}, {" ", ""}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Number) + " " + std::to_string(c.Count));
    // OK in the previous case has overwritten the parameters, so both are set anew each time.
    io.Params().SetTIFF_PageNumber(c.Number);
    io.Params().SetTIFF_PageCount(c.Count);
    EXPECT_TRUE(Run(TPreviewParams{ppTIFF}, [&](TfIOPreviews& d) {
      EXPECT_EQ(d.Edit7->Text(), c.Shown[0]);
      EXPECT_EQ(d.Edit8->Text(), c.Shown[1]);
      if (c.Typed[0]) d.Edit7->SetText(c.Typed[0]);
      if (c.Typed[1]) d.Edit8->SetText(c.Typed[1]);
      d.btnOK->Click();
    }));
    EXPECT_EQ(io.Params().TIFF_PageNumber(), c.Written[0]);
    EXPECT_EQ(io.Params().TIFF_PageCount(), c.Written[1]);
  }
}

TEST_F(SaveParamsDialog, SimplifiedPngShowsColoursAndSizesOnly) {
  io.SetSimplifiedParamsDialogs(true);
  Run(TPreviewParams{ppPNG}, [&](TfIOPreviews& d) {
    EXPECT_TRUE(d.ComboBox10->Visible());
    EXPECT_TRUE(d.OriginalSize[iopPNG1]->Visible());
    EXPECT_TRUE(d.CompressedSize[iopPNG1]->Visible());
    // The remaining PNG controls exist in the simplified layout too, but are hidden.
    EXPECT_FALSE(d.Label54->Visible());
    EXPECT_FALSE(d.Panel1->Visible());
    EXPECT_FALSE(d.GroupBox3->Visible());
    EXPECT_EQ(d.OriginalSize[iopPNG1]->Top(), 77);
  });
}

TEST_F(SaveParamsDialog, CaptionsInTwoLanguages) {
  struct Case {
    TMsgLanguage Language;
    std::string Caption, Ok;
  };
  // The word table answers in the current language, so German has to be set before the expected
  // texts are read.
  GlobalSettings().SetMsgLanguage(msGerman);
  const Case german{msGerman, KQWordTableGet(37), KQWordTableGet(3)};
  for (const Case& c : {Case{msEnglish, "Parameters Preview", "OK"}, german}) {
    GlobalSettings().SetMsgLanguage(c.Language);
    Run(TPreviewParams{ppJPEG}, [&](TfIOPreviews& d) {
      EXPECT_EQ(d.Caption(), c.Caption);
      EXPECT_EQ(d.btnOK->Caption(), c.Ok);
      // These expectations are read inside the run, when the table already speaks the language of
      // the case.
      EXPECT_EQ(d.lblSource->Caption(), KQWordTableGet(1) + ":");
      EXPECT_EQ(d.GroupBox5->Caption(), " " + KQWordTableGet(45) + " ");
      EXPECT_EQ(d.msgCancel, "&" + KQWordTableGet(4));
    });
  }
  // If the table gave English for German, the loop above would pass without proving anything.
  EXPECT_NE(german.Caption, "Parameters Preview");
}

TEST_F(SaveParamsDialog, ClientSizeComesFromAndGoesToTheSettingsResultFollowsTheSource) {
  GlobalSettings().SetIOPreviewsDialogWidth(700);
  GlobalSettings().SetIOPreviewsDialogHeight(500);
  // At 200 percent this picture is 800 by 600, larger than the 760 by 520 client area, so there is
  // room to scroll.
  io.KQBitmap()->Allocate(400, 300, kq24RGB);
  Paint(*io.KQBitmap());
  Run(TPreviewParams{ppJPEG}, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.ClientWidth(), 700);
    EXPECT_EQ(d.ClientHeight(), 500);
    d.SetClientSize(760, 520);
    d.kqvSource->SetZoom(200);
    d.kqvSource->SetViewXY(30, 20);
    EXPECT_DOUBLE_EQ(d.kqvPreview->Zoom(), 200);
    // The result viewer is compared with where the source really stands, not with the 30 and 20
    // asked for.
    EXPECT_EQ(d.kqvPreview->ViewX(), d.kqvSource->ViewX());
    EXPECT_EQ(d.kqvPreview->ViewY(), d.kqvSource->ViewY());
  });
  // The new size is stored although the dialog was closed without OK.
  EXPECT_EQ(GlobalSettings().IOPreviewsDialogWidth(), 760);
  EXPECT_EQ(GlobalSettings().IOPreviewsDialogHeight(), 520);
}

TEST_F(SaveParamsDialog, SixteenBitGifParametersAreClampedToEightBits) {
  io.SetSimplifiedParamsDialogs(false);
  // 16 bits would mean 65,536 colours, but a GIF palette holds at most 256, so the dialog has to
  // come down to 8 bits.
  io.Params().SetBitsPerSample(16);
  io.Params().SetSamplesPerPixel(1);
  Run(TPreviewParams{ppGIF}, [&](TfIOPreviews& d) {
    EXPECT_EQ(d.GIF_BitsPerSample, 8);
    EXPECT_EQ(d.ComboBox5->Text(), "256");
    EXPECT_LE(d.ResultPalette.size(), 256u);
  });
}

TEST_F(SaveParamsDialog, GifDelayTimeShowsItsUnitAfterItsEdit) {
  io.SetSimplifiedParamsDialogs(false);
  Run(TPreviewParams{ppGIF}, [&](TfIOPreviews& d) {
    ASSERT_NE(d.lblDelayUnit, nullptr);
    EXPECT_EQ(d.lblDelayUnit->Caption(), "1/100 s");
    // Positions can be compared only within the same parent.
    EXPECT_EQ(d.lblDelayUnit->Parent(), d.Edit12->Parent());
    EXPECT_GE(d.lblDelayUnit->Left(), d.Edit12->Left() + d.Edit12->Width());
    // Together with the next check this makes the two overlap vertically: the label starts above
    // the edit's bottom and ends below its top.
    EXPECT_LT(d.lblDelayUnit->Top(), d.Edit12->Top() + d.Edit12->Height());
    EXPECT_GT(d.lblDelayUnit->Top() + d.lblDelayUnit->Height(), d.Edit12->Top());
  });
}

TEST_F(SaveParamsDialog, HandledByTheEventShowsNothing) {
  bool asked = false;
  io.OnDoPreviews = [&](TObject*, bool& Handled) {
    asked = true;
    // Setting Handled makes DoPreviews report success without opening its own form.
    Handled = true;
  };
  EXPECT_TRUE(Run(TPreviewParams{ppJPEG}, [](TfIOPreviews&) {}));
  EXPECT_TRUE(asked);
  EXPECT_EQ(opened, 0);
}

TEST_F(SaveParamsDialog, SaveDialogAdvancedStepEditsAndCancelRestores) {
  viewtest::TempDir dir;
  io.Params().SetJPEG_Quality(80);
  TSavePictrelDialog dlg(nullptr);
  dlg.SetAttachedPictrelIO(&io);
  dlg.SetInitialDir(dir.Path());
  // The save dialog opens the form itself, so the fixture's Run is not used and the hook is
  // installed here.
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) {
    auto* d = dynamic_cast<TfIOPreviews*>(f);
    ASSERT_NE(d, nullptr);
    (d->Simplified() ? d->Edit16 : d->Edit22)->SetText("15");
    d->btnOK->Click();
  });
  bool accept = false;
  viewtest::RunHook hook([&](TKQFileDialog& D) {
    D.SetSpec("photo.jpg");
    // The Advanced step becomes available only after the typed name has been processed, so events
    // are pumped until then.
    EXPECT_TRUE(viewtest::PumpUntil([&] { return dlg.AdvancedEnabled(); }));
    dlg.AdvancedClick();
    // OK in the parameters form writes at once, while the save dialog is still open.
    EXPECT_EQ(io.Params().JPEG_Quality(), 15);
    if (accept)
      EXPECT_TRUE(D.Accept());
    else
      D.Reject();
  });
  EXPECT_FALSE(dlg.Execute());
  // Rejecting the save dialog takes back what the Advanced step wrote, so the second run starts
  // from 80 again; accepting keeps the 15.
  EXPECT_EQ(io.Params().JPEG_Quality(), 80);
  accept = true;
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(io.Params().JPEG_Quality(), 15);
}

}  // namespace
