// The save-parameters dialog's work: control changes, the preview of the
// chosen parameters and their writing back on OK and Apply.

#include <algorithm>
#include <cmath>

#include "core/palette_dialogs.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/pictrel_io.h"
#include "platform/cursors.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"
#include "view/io_previews.h"
#include "view/io_previews_detail.h"

using namespace io_previews_detail;

// ------------------------------------------------------------ control changes

void TfIOPreviews::ScheduleAutoPreview() {
  // Switching the timer off and on again starts its interval afresh, so a quick run of changes
  // ends in one preview after the last of them. Without the lock box ticked, the preview waits for
  // its button.
  if (chkLockPreview->Checked()) {
    tmrApplyAct->SetEnabled(false);
    tmrApplyAct->SetEnabled(true);
  }
}

// Each quality edit only moves its track bar. The track bar's own branch stores the quality, so a
// number typed in the edit and a dragged bar end in the same code. The full page reads its other
// controls together, whichever of them was the sender.
void TfIOPreviews::ReadJPEGPage(TObject* Sender) {
  if (Sender == Edit22) {
    // Text that does not parse counts as 50 here and in the comparisons below; both places must
    // use the same default, or the edit and the bar would chase each other.
    TrackBar13->SetPosition(KQStrToIntDefA(Edit22->Text(), 50));
    return;
  }
  if (Sender == Edit16) {
    TrackBar2->SetPosition(KQStrToIntDefA(Edit16->Text(), 50));
    return;
  }
  if (Sender == TrackBar2) {
    const int32_t q = TrackBar2->Position();
    // The comparison is by number and not by text, so typing "080" with the bar at 80 is left
    // alone. It also ends the round trip from edit to bar and back.
    if (KQStrToIntDefA(Edit16->Text(), 50) != q) Edit16->SetText(std::to_string(q));
    if (q != JPEG_Quality) {
      JPEG_Quality = q;
      ScheduleAutoPreview();
    }
    return;
  }
  const int32_t q = TrackBar13->Position();
  // A list with nothing selected reports a negative index, which becomes the first item. The index
  // is cast straight to the enum, so the order of the list's items has to match the enum's values.
  const auto ph = static_cast<TIOJPEGColorspace>(std::max(0, ComboBox13->ItemIndex()));
  const auto dct = static_cast<TIOJPEGDctMethod>(std::max(0, ComboBox1->ItemIndex()));
  const bool huff = CheckBox2->Checked(), prog = CheckBox3->Checked();
  const int32_t smooth = KQStrToIntDefA(Edit23->Text(), 0);
  if (Sender == TrackBar13 && KQStrToIntDefA(Edit22->Text(), 50) != q)
    Edit22->SetText(std::to_string(q));
  // The fields hold what was last read, so a notification that alters nothing starts no preview.
  if (q != JPEG_Quality || ph != JPEG_Photometric || dct != JPEG_DCTMethod ||
      huff != JPEG_OptimalHuffman || smooth != JPEG_Smooth || prog != JPEG_Progressive) {
    JPEG_Quality = q;
    JPEG_Photometric = ph;
    JPEG_DCTMethod = dct;
    JPEG_OptimalHuffman = huff;
    JPEG_Smooth = smooth;
    JPEG_Progressive = prog;
    ScheduleAutoPreview();
  }
}

// Photometric and colour count limit each other, so the list the user changed is the leading one
// and the other is moved to a value that fits it. The pair is then turned into samples per pixel
// and bits per sample.
void TfIOPreviews::ReadTIFFPage(TObject* Sender) {
  const bool saved = fDoChange;
  // Setting the other list below may raise its change event; with fDoChange off, ControlChange
  // returns at once instead of entering this method again with the lists half adjusted.
  fDoChange = false;
  int colors = ComboBox4->ItemIndex();
  int ph = ComboBox3->ItemIndex();
  if (Sender == ComboBox3) {
    const auto p = static_cast<TIOTIFFPhotometInterpret>(ph);
    if (IsGrey(p)) {
      // Grey keeps black and white if that was chosen and otherwise becomes 256 levels: going from
      // 16M colours to BLACKISZERO gives tc256, hence 1 sample of 8 bits.
      if (colors != tcBW) colors = tc256;
    } else if (p == ioTIFF_RGB || p == ioTIFF_CMYK || p == ioTIFF_YCBCR || p == ioTIFF_CIELAB) {
      colors = tc16M;
    } else if (p == ioTIFF_RGBPALETTE) {
      colors = tc256;
    }
    ComboBox4->SetItemIndex(colors);
  } else if (Sender == ComboBox4) {
    // The caps in this chain rely on the numeric order of the photometric enum. Black and white
    // lowers whatever lies above BLACKISZERO to it, while a WHITEISZERO choice stays.
    if (colors == tcBW)
      ph = std::min(ph, static_cast<int>(ioTIFF_BLACKISZERO));
    else if (colors == tc16)
      ph = ioTIFF_RGBPALETTE;
    else if (colors == tc256) {
      // RGB is replaced by name because it lies below the palette value, so the cap on the next
      // line would let it through with 256 colours.
      if (ph == ioTIFF_RGB) ph = ioTIFF_RGBPALETTE;
      ph = std::min(ph, static_cast<int>(ioTIFF_RGBPALETTE));
    }
    ComboBox3->SetItemIndex(ph);
  }
  fDoChange = saved;

  // The list position cannot be cast to the enum, since the positions shift with the presence of
  // the LZW item.
  const TIOTIFFCompression comp = KQListIndexToTIFFCompression(ComboBox2->ItemIndex());
  // Three samples of 8 bits stand for tc16M and also apply when no colour count is selected.
  int32_t spp = 3, bps = 8;
  switch (colors) {
    case tcBW:
      spp = 1, bps = 1;
      break;
    case tc16:
      spp = 1, bps = 4;
      break;
    case tc256:
      spp = 1, bps = 8;
      break;
    case tc65536:
      spp = 1, bps = 16;
      break;
    default:
      break;
  }
  const auto phot = static_cast<TIOTIFFPhotometInterpret>(std::max(0, ph));
  // CMYK has four channels, so it overrides the count taken from the colour list: 4 samples of 8
  // bits, 32 bits a pixel.
  if (phot == ioTIFF_CMYK) spp = 4, bps = 8;
  if (comp != TIFF_Compression || phot != TIFF_PhotometInterpret || spp != TIFF_SamplesPerPixel ||
      bps != TIFF_BitsPerSample) {
    TIFF_Compression = comp;
    TIFF_PhotometInterpret = phot;
    TIFF_SamplesPerPixel = spp;
    TIFF_BitsPerSample = bps;
    ScheduleAutoPreview();
  }
  // The values from here on are stored without scheduling a preview, because UpdatePreview does
  // not use them; WriteParams hands them over.
  TIFF_ImageIndex = KQStrToIntDefA(Edit1->Text(), 0);
  TIFF_XPos = KQStrToIntDefA(Edit2->Text(), 0);
  TIFF_YPos = KQStrToIntDefA(Edit3->Text(), 0);
  TIFF_DocumentName = Edit4->Text();
  TIFF_ImageDescription = Edit5->Text();
  TIFF_PageName = Edit6->Text();
  // An empty box keeps the number absent, as it was shown.
  TIFF_PageNumber = KQTrimA(Edit7->Text()).empty() ? -1 : KQStrToIntDefA(Edit7->Text(), 0);
  // Only a blank box gives -1; other text that is not a number gives 0.
  TIFF_PageCount = KQTrimA(Edit8->Text()).empty() ? -1 : KQStrToIntDefA(Edit8->Text(), 0);
}

// This page has no photometric list, so the method starts from the current fields and changes just
// what the sender implies. A change of compression may force the colours, and a change of colours
// may drop the compression.
void TfIOPreviews::ReadTIFFSimplifiedPage(TObject* Sender) {
  const bool saved = fDoChange;
  fDoChange = false;
  TIOTIFFCompression comp = KQListIndexToTIFFCompression(ComboBox16->ItemIndex());
  int32_t spp = TIFF_SamplesPerPixel, bps = TIFF_BitsPerSample;
  TIOTIFFPhotometInterpret ph = TIFF_PhotometInterpret;
  if (Sender == ComboBox16) {
    // Fax coding works on one-bit images, so picking it forces two colours.
    if (IsFax(comp)) {
      ComboBox17->SetItemIndex(tsc2);
      spp = 1, bps = 1, ph = ioTIFF_BLACKISZERO;
    } else if (comp == ioTIFF_JPEG) {
      // JPEG inside TIFF is kept to three samples of 8 bits, stored as YCbCr.
      ComboBox17->SetItemIndex(tsc16M);
      spp = 3, bps = 8, ph = ioTIFF_YCBCR;
    }
  } else if (Sender == ComboBox17) {
    switch (ComboBox17->ItemIndex()) {
      case tsc2:
        spp = 1, bps = 1;
        break;
      case tsc16:
        spp = 1, bps = 4;
        break;
      case tsc256:
        spp = 1, bps = 8;
        break;
      case tsc16M:
        spp = 3, bps = 8;
        break;
    }
    // Here the colours lead, so a compression that cannot hold them gives way. With G4 fax
    // selected, choosing 256 colours makes bps 8, and the compression falls back to uncompressed;
    // choosing two colours keeps the fax coding.
    if ((bps > 1 && IsFax(comp)) || (comp == ioTIFF_JPEG && (bps != 8 || spp != 3))) {
      comp = ioTIFF_UNCOMPRESSED;
      ComboBox16->SetItemIndex(KQTIFFCompressionToListIndex(comp));
    }
  }
  fDoChange = saved;
  if (comp != TIFF_Compression || spp != TIFF_SamplesPerPixel || bps != TIFF_BitsPerSample ||
      ph != TIFF_PhotometInterpret) {
    TIFF_Compression = comp;
    TIFF_SamplesPerPixel = spp;
    TIFF_BitsPerSample = bps;
    TIFF_PhotometInterpret = ph;
    ScheduleAutoPreview();
  }
}

// Common entry for the pages' controls. It reads the active page into the working fields and
// schedules a preview where the result would differ. Params stays untouched until WriteParams.
void TfIOPreviews::ControlChange(TObject* Sender) {
  // fDoChange is off while code, not the user, sets controls; reading them then would store a
  // half-filled page.
  if (!fDoChange) return;
  btnApply->SetEnabled(true);
  // Stores a value and schedules a preview only if it differs. Fields that do not affect the
  // preview are assigned directly instead.
  auto changed = [this](auto& field, auto value) {
    if (field != value) {
      field = value;
      ScheduleAutoPreview();
    }
  };
  switch (ActivePageKind()) {
    case iopJPEG1:
    case iopJPEG2:
      ReadJPEGPage(Sender);
      break;
    case iopJ20001:
      if (Sender == Edit15) {
        // The edit and the bar hold the rate times 1000: "250" gives 0.25. Text that does not
        // parse gives a rate of 1.
        J2000_Rate = KQStrToIntDefA(Edit15->Text(), 1000) / 1000.0;
        const bool saved = fDoChange;
        // Keeps the bar's change event from coming back here and rewriting the edit while the user
        // is still typing in it.
        fDoChange = false;
        // Rounding matters because the product can fall just short of a whole number, and plain
        // truncation would then put the bar one step too low.
        TrackBar1->SetPosition(static_cast<int32_t>(std::nearbyint(J2000_Rate * 1000)));
        fDoChange = saved;
        ScheduleAutoPreview();
      } else if (Sender == TrackBar1) {
        changed(J2000_Rate, TrackBar1->Position() / 1000.0);
        const std::string text = std::to_string(TrackBar1->Position());
        if (Edit15->Text() != text) {
          const bool saved = fDoChange;
          fDoChange = false;
          Edit15->SetText(text);
          fDoChange = saved;
        }
      } else {
        changed(J2000_ColorSpace,
                static_cast<TIOJ2000ColorSpace>(std::max(0, ComboBox15->ItemIndex())));
      }
      break;
    case iopTIFF1:
      ReadTIFFPage(Sender);
      break;
    case iopTIFF2:
      ReadTIFFSimplifiedPage(Sender);
      break;
    case iopGIF1:
      // The list starts at one bit, so index 0 means 2 colours and index 7 means 8 bits, or 256
      // colours.
      changed(GIF_BitsPerSample, std::max(0, ComboBox5->ItemIndex()) + 1);
      changed(GIF_Interlaced, CheckBox5->Checked());
      // Image index, transparency, position and delay play no part in the preview, so they are
      // stored without scheduling one.
      GIF_ImageIndex = KQStrToIntDefA(Edit9->Text(), 0);
      GIF_FlagTranspColor = CheckBox4->Checked();
      Label34->SetEnabled(GIF_FlagTranspColor);
      Panel3->SetEnabled(GIF_FlagTranspColor);
      GIF_XPos = KQStrToIntDefA(Edit10->Text(), 0);
      GIF_YPos = KQStrToIntDefA(Edit11->Text(), 0);
      GIF_DelayTime = KQStrToIntDefA(Edit12->Text(), 0);
      break;
    case iopGIF2:
      changed(GIF_BitsPerSample, std::max(0, ComboBox18->ItemIndex()) + 1);
      break;
    case iopBMP1:
      // The raw list index is kept, even when negative; UpdatePreview and WriteParams clamp it and
      // turn it into bits and samples.
      changed(BMP_BitsPerPixel, ComboBox7->ItemIndex());
      changed(BMP_Compression, ComboBox6->ItemIndex() != 0 ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
      break;
    case iopPCX1:
      changed(PCX_BitsPerPixel, ComboBox9->ItemIndex());
      changed(PCX_Compression, ComboBox8->ItemIndex() != 0 ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
      break;
    case iopPNG1:
      // Index 0 stands for one bit, 2 for three samples of 8 bits and the others for one sample of
      // 8 bits, as decoded in UpdatePreview and WriteParams.
      changed(PNG_Colors, ComboBox10->ItemIndex());
      changed(PNG_Interlaced, CheckBox6->Checked());
      changed(PNG_Filter, static_cast<TIOPNGFilter>(std::max(0, ComboBox11->ItemIndex())));
      changed(PNG_Compression, std::max(0, ComboBox12->ItemIndex()));
      break;
    case iopTGA1:
      changed(TGA_Colors, ComboBox14->ItemIndex());
      changed(TGA_Compressed, CheckBox1->Checked());
      TGA_Name = Edit13->Text();
      TGA_Description = Edit14->Text();
      break;
  }
}

// Returns true only when the user confirmed a colour, which is then in the panel; the caller
// copies it from there to the working field. On cancel the panel keeps its colour.
bool TfIOPreviews::PickColor(TPanel* Panel, int32_t Entries, bool SystemDialog) {
  if (SystemDialog) {
    TColor c = Panel->Color();
    if (!KQExecuteColorDialog(c)) return false;
    Panel->SetColor(c);
    return true;
  }
  if (ResultPalette.empty()) return false;
  TPictrelPaletteDialog dialog(nullptr);
  // The number offered is held to the palette's real size. If the depth was raised to 8 bits but
  // the last preview made 16 colours, 16 are shown and nothing past the end is read.
  dialog.SetPalette(ResultPalette.data(),
                    std::min<int32_t>(Entries, static_cast<int32_t>(ResultPalette.size())));
  dialog.SetCancelCaption(msgCancel);
  if (!dialog.Execute()) return false;
  Panel->SetColor(dialog.SelCol());
  return true;
}

void TfIOPreviews::ColorPanelClick(TObject* Sender) {
  btnApply->SetEnabled(true);
  if (Sender == Panel3 || Sender == Panel4) {
    // GIF colours are chosen from the palette of the result, so a preview has to run first when
    // there is none yet.
    if (ResultPalette.empty()) UpdatePreview();
    auto* panel = static_cast<TPanel*>(Sender);
    // At 4 bits per sample, 1 << 4 offers 16 entries.
    if (PickColor(panel, 1 << GIF_BitsPerSample, false)) {
      (Sender == Panel3 ? GIF_TranspColor : GIF_Background) = PanelRGB(panel->Color());
    }
    return;
  }
  if (Sender == Panel1 || Sender == Panel5) {
    auto* panel = static_cast<TPanel*>(Sender);
    // The depth comes from the last previewed result and not from the working fields, so it
    // belongs to the same preview as ResultPalette.
    const TIOParamsVals& res = kqvPreview->IO()->Params();
    const int32_t bits = res.BitsPerSample() * res.SamplesPerPixel();
    const int32_t entries = bits >= 1 && bits <= 8 ? 1 << bits : 256;
    // A true colour result leaves no palette, and the system colour dialog is used instead; the
    // entry count is then ignored.
    if (PickColor(panel, entries, ResultPalette.empty()))
      (Sender == Panel1 ? PNG_Background : TGA_Background) = PanelRGB(panel->Color());
  }
}

// The two calls may change controls, which must not be taken for user edits, so fDoChange stays
// off around them. Apply is disabled last, because nothing has been edited on the new page yet.
void TfIOPreviews::PageControl1Change(TObject*) {
  fDoChange = false;
  ResetParameters();
  ApplyParameters();
  fDoChange = true;
  if (chkLockPreview->Checked()) UpdatePreview();
  btnApply->SetEnabled(false);
}

void TfIOPreviews::chkLockPreviewClick(TObject*) {
  if (chkLockPreview->Checked()) UpdatePreview();
  // The preview button is of use only while previews do not run by themselves.
  btnPreview->SetVisible(!chkLockPreview->Checked());
  btnPreview->SetEnabled(!chkLockPreview->Checked());
}

void TfIOPreviews::btnPreviewClick(TObject*) {
  UpdatePreview();
}

void TfIOPreviews::tmrApplyActTimer(TObject*) {
  // Stopping the timer first makes it fire once per scheduled change; left running, it would build
  // the same preview again at each interval.
  tmrApplyAct->SetEnabled(false);
  UpdatePreview();
  kqvPreview->Repaint();
}

void TfIOPreviews::kqvSourceViewChange(TObject*, int32_t) {
  // Zoom and position are set under one paint lock, so the result is not drawn in between at the
  // new zoom and the old position.
  kqvPreview->LockPaint();
  kqvPreview->SetZoom(kqvSource->Zoom());
  kqvPreview->SetViewXY(kqvSource->ViewX(), kqvSource->ViewY());
  kqvPreview->UnLockPaint();
}

void TfIOPreviews::ViewerProgress(TObject*, int32_t per) {
  // Maps the progress of one pass onto the whole bar. With two passes xdiv is 2 and xper is 50
  // during the second, so 40 percent of loading shows as 40 / 2 + 50 = 70. The max keeps a zero
  // xdiv from dividing.
  pbrPreview->SetPosition(per / std::max(1, xdiv) + xper);
  pbrPreview->SetVisible(true);
}

// ------------------------------------------------------------ preview

void TfIOPreviews::ShowSize(int PageA, int PageB, int64_t Size) {
  // PageA and PageB are the full and the simplified page of one format. A format with a single
  // page passes it twice, which just sets the same caption again.
  const std::string text = KQSizeToStrKB(Size, kSizeLimit);
  CompressedSize[PageA]->SetCaption(text);
  CompressedSize[PageB]->SetCaption(text);
}

void TfIOPreviews::PaletteStep(TIOParamsVals& Res, bool KeepPalette) {
  // Widened before multiplying, so large sample counts cannot overflow 32 bits.
  const int64_t bits = static_cast<int64_t>(Res.BitsPerSample()) * Res.SamplesPerPixel();
  // Cleared before the early return, so that a true colour result does not keep the palette of an
  // earlier preview.
  ResultPalette.clear();
  if (bits > 8) return;
  // One sample of 4 bits gives 16 colours. The lower bound of one bit keeps the count at 2 or
  // more, and the return above keeps it at 256 or less.
  const int32_t n = 1 << std::max<int64_t>(bits, 1);
  if (KeepPalette) {
    // The palette is sized to n entries before the conversion receives it. BMP and PCX take the
    // other branch, as their pages have no colour to pick from it.
    ResultPalette.assign(n, TRGB{0, 0, 0});
    kqvPreview->Proc()->ConvertToPalette(n, ResultPalette, fDefaultDitherMethod);
  } else {
    kqvPreview->Proc()->ConvertTo(n, fDefaultDitherMethod);
  }
}

// Puts the working fields into the source viewer's parameters and saves the source in the page's
// format to learn its size. JPEG and JPEG 2000 are loaded back from memory, so their coding losses
// show. For the other formats the bytes are only counted, and the result is a copy of the source
// reduced to the chosen colours.
void TfIOPreviews::UpdatePreview() {
  if (!fInitialized) return;
  TKQScreenCursorScope hourGlass(crHourGlass);
  TMemoryStream memory;
  TNulStream counter;
  TPictrelIO* src = kqvSource->IO();
  TPictrelIO* res = kqvPreview->IO();
  // A reference to the source viewer's own parameters: the setters below change what its save
  // uses, not the caller's Params.
  TIOParamsVals& sp = src->Params();
  src->SetDefaultDitherMethod(fDefaultDitherMethod);
  xper = 0;
  // The result shows the source as the format keeps it.
  auto assignSource = [&] {
    // A source that cannot be copied does not end the preview: the size is already shown, the
    // caption tells the user, and the parameters can still be edited.
    try {
      kqvPreview->Assign(kqvSource);
    } catch (const std::exception&) {
      SetCaption("Result cannot be shown but parameters may be entered");
    }
    // PaletteStep reads its depth from the result's parameters, so they must carry the values just
    // used for saving.
    res->Params().Assign(sp);
  };
  const TKQIOPreviewsPage page = ActivePageKind();
  switch (page) {
    case iopJPEG1:
    case iopJPEG2: {
      // Saving fills the first half of the progress bar and loading the second.
      xdiv = 2;
      sp.SetJPEG_Quality(JPEG_Quality);
      sp.SetJPEG_ColorSpace(JPEG_Photometric);
      sp.SetJPEG_DCTMethod(JPEG_DCTMethod);
      sp.SetJPEG_OptimalHuffman(JPEG_OptimalHuffman);
      sp.SetJPEG_Smooth(JPEG_Smooth);
      sp.SetJPEG_Progressive(JPEG_Progressive);
      src->SaveToStream(memory, ioJPEG);
      ShowSize(iopJPEG1, iopJPEG2, memory.Size());
      // Saving leaves the stream at its end; loading has to begin at the first byte.
      memory.SetPosition(0);
      xper = 50;
      res->LoadFromStreamFormat(memory, ioJPEG);
      ResultPalette.clear();
      break;
    }
    case iopJ20001:
      xdiv = 2;
      sp.SetJ2000_Rate(J2000_Rate);
      sp.SetJ2000_ColorSpace(J2000_ColorSpace);
      sp.SetBitsPerSample(8);
      sp.SetSamplesPerPixel(3);
      src->SaveToStream(memory, ioJ2K);
      ShowSize(iopJ20001, iopJ20001, memory.Size());
      memory.SetPosition(0);
      xper = 50;
      res->LoadFromStreamFormat(memory, ioJ2K);
      ResultPalette.clear();
      break;
    case iopTIFF1:
    case iopTIFF2: {
      xdiv = 1;
      sp.SetTIFF_LZWDecompFunc(TIFF_LZWDecompFunc);
      sp.SetTIFF_LZWCompFunc(TIFF_LZWCompFunc);
      sp.SetTIFF_Compression(TIFF_Compression);
      sp.SetTIFF_PhotometInterpret(TIFF_PhotometInterpret);
      sp.SetSamplesPerPixel(TIFF_SamplesPerPixel);
      sp.SetBitsPerSample(TIFF_BitsPerSample);
      src->SaveToStream(counter, ioTIFF);
      ShowSize(iopTIFF1, iopTIFF2, counter.Size());
      assignSource();
      // Eight-bit grey is converted directly to grey instead of being quantised to a chosen
      // palette. One-bit grey still goes through PaletteStep, with two colours.
      const bool grey8 =
          IsGrey(TIFF_PhotometInterpret) && TIFF_BitsPerSample == 8 && TIFF_SamplesPerPixel == 1;
      if (grey8) {
        kqvPreview->Proc()->ConvertToGray();
        // This comparison, too, rests on the enum's order, with the grey, RGB and palette kinds
        // below CMYK. RGB with three samples of 8 bits makes 24 bits, for which PaletteStep just
        // empties the palette.
        ResultPalette.clear();
      } else if (TIFF_PhotometInterpret < ioTIFF_CMYK) {
        PaletteStep(res->Params(), true);
      } else {
        ResultPalette.clear();
      }
      break;
    }
    case iopGIF1:
    case iopGIF2:
      xdiv = 1;
      sp.SetBitsPerSample(GIF_BitsPerSample);
      sp.SetSamplesPerPixel(1);
      sp.SetGIF_Interlaced(GIF_Interlaced);
      src->SaveToStream(counter, ioGIF);
      ShowSize(iopGIF1, iopGIF2, counter.Size());
      assignSource();
      PaletteStep(res->Params(), true);
      break;
    case iopBMP1:
    case iopPCX1: {
      xdiv = 1;
      const bool bmp = page == iopBMP1;
      const int32_t index = bmp ? BMP_BitsPerPixel : PCX_BitsPerPixel;
      // Bits per sample by list index; from index 3 on there are three samples. Index 1 gives 1 x
      // 4 bits, or 16 colours, and index 3 gives 3 x 8 bits. WriteParams repeats this table, and
      // the two must agree or the saved file would differ from the preview.
      static constexpr int32_t kBits[] = {1, 4, 8, 8, 8};
      const int32_t i = std::clamp(index, 0, 4);
      if (bmp)
        sp.SetBMP_Compression(BMP_Compression);
      else
        sp.SetPCX_Compression(PCX_Compression);
      sp.SetBitsPerSample(kBits[i]);
      sp.SetSamplesPerPixel(i >= 3 ? 3 : 1);
      src->SaveToStream(counter, bmp ? ioBMP : ioPCX);
      ShowSize(page, page, counter.Size());
      assignSource();
      PaletteStep(res->Params(), false);
      break;
    }
    case iopPNG1:
    case iopTGA1: {
      xdiv = 1;
      const bool png = page == iopPNG1;
      const int32_t colors = png ? PNG_Colors : TGA_Colors;
      sp.SetBitsPerSample(colors == 0 ? 1 : 8);
      sp.SetSamplesPerPixel(colors == 2 ? 3 : 1);
      if (png) {
        sp.SetPNG_Interlaced(PNG_Interlaced);
        sp.SetPNG_Filter(PNG_Filter);
        sp.SetPNG_Compression(PNG_Compression);
      } else {
        sp.SetTGA_Compressed(TGA_Compressed);
      }
      src->SaveToStream(counter, png ? ioPNG : ioTGA);
      ShowSize(page, page, counter.Size());
      assignSource();
      PaletteStep(res->Params(), true);
      break;
    }
  }
  // ViewerProgress made the bar visible during the passes; it is hidden again once the result is
  // ready.
  pbrPreview->SetPosition(0);
  pbrPreview->SetVisible(false);
  // The result has new content, so it is brought back to the source's zoom and position.
  kqvPreview->LockPaint();
  kqvPreview->SetZoom(kqvSource->Zoom());
  kqvPreview->SetViewXY(kqvSource->ViewX(), kqvSource->ViewY());
  kqvPreview->UnLockPaint();
}

// ------------------------------------------------------------ OK and Apply

void TfIOPreviews::WriteParams() {
  if (!Params) return;
  TIOParamsVals& p = *Params;
  // Only the active page is written, and its file type with it, so the page that is open at OK or
  // Apply decides the format.
  switch (ActivePageKind()) {
    case iopJPEG1:
    case iopJPEG2:
      p.SetJPEG_Quality(JPEG_Quality);
      p.SetJPEG_ColorSpace(JPEG_Photometric);
      p.SetJPEG_DCTMethod(JPEG_DCTMethod);
      p.SetJPEG_OptimalHuffman(JPEG_OptimalHuffman);
      p.SetJPEG_Smooth(JPEG_Smooth);
      p.SetJPEG_Progressive(JPEG_Progressive);
      p.SetFileType(ioJPEG);
      break;
    case iopTIFF1:
    case iopTIFF2:
      p.SetTIFF_Compression(TIFF_Compression);
      // The image index is one parameter shared by TIFF and GIF, each page filling it from its own
      // field.
      p.SetImageIndex(TIFF_ImageIndex);
      p.SetTIFF_PhotometInterpret(TIFF_PhotometInterpret);
      p.SetTIFF_XPos(TIFF_XPos);
      p.SetTIFF_YPos(TIFF_YPos);
      p.SetTIFF_DocumentName(TIFF_DocumentName);
      p.SetTIFF_ImageDescription(TIFF_ImageDescription);
      p.SetTIFF_PageName(TIFF_PageName);
      p.SetTIFF_PageNumber(TIFF_PageNumber);
      p.SetTIFF_PageCount(TIFF_PageCount);
      p.SetSamplesPerPixel(TIFF_SamplesPerPixel);
      p.SetBitsPerSample(TIFF_BitsPerSample);
      p.SetFileType(ioTIFF);
      break;
    case iopGIF1:
    case iopGIF2:
      p.SetImageIndex(GIF_ImageIndex);
      p.SetGIF_XPos(GIF_XPos);
      p.SetGIF_YPos(GIF_YPos);
      p.SetGIF_DelayTime(GIF_DelayTime);
      p.SetGIF_FlagTranspColor(GIF_FlagTranspColor);
      p.SetGIF_TranspColor(GIF_TranspColor);
      p.SetGIF_Interlaced(GIF_Interlaced);
      p.SetGIF_Background(GIF_Background);
      p.SetBitsPerSample(GIF_BitsPerSample);
      // A GIF pixel is a single palette index, so the depth rests on the bits per sample alone.
      p.SetSamplesPerPixel(1);
      p.SetFileType(ioGIF);
      break;
    case iopBMP1:
    case iopPCX1: {
      const bool bmp = ActivePageKind() == iopBMP1;
      static constexpr int32_t kBits[] = {1, 4, 8, 8, 8};
      const int32_t i = std::clamp(bmp ? BMP_BitsPerPixel : PCX_BitsPerPixel, 0, 4);
      if (bmp)
        p.SetBMP_Compression(BMP_Compression);
      else
        p.SetPCX_Compression(PCX_Compression);
      p.SetBitsPerSample(kBits[i]);
      p.SetSamplesPerPixel(i >= 3 ? 3 : 1);
      p.SetFileType(bmp ? ioBMP : ioPCX);
      break;
    }
    case iopPNG1:
      // The same decoding of the colour index as in UpdatePreview; change both together.
      p.SetBitsPerSample(PNG_Colors == 0 ? 1 : 8);
      p.SetSamplesPerPixel(PNG_Colors == 2 ? 3 : 1);
      p.SetPNG_Background(PNG_Background);
      p.SetPNG_Interlaced(PNG_Interlaced);
      p.SetPNG_Filter(PNG_Filter);
      p.SetPNG_Compression(PNG_Compression);
      p.SetFileType(ioPNG);
      break;
    case iopTGA1:
      p.SetBitsPerSample(TGA_Colors == 0 ? 1 : 8);
      p.SetSamplesPerPixel(TGA_Colors == 2 ? 3 : 1);
      p.SetTGA_Background(TGA_Background);
      p.SetTGA_Compressed(TGA_Compressed);
      p.SetTGA_ImageName(TGA_Name);
      p.SetTGA_Descriptor(TGA_Description);
      p.SetFileType(ioTGA);
      break;
    case iopJ20001:
      p.SetBitsPerSample(8);
      // Grey levels need one sample; the other colour spaces are written with three.
      p.SetSamplesPerPixel(J2000_ColorSpace == ioJ2000_GRAYLEV ? 1 : 3);
      p.SetJ2000_ColorSpace(J2000_ColorSpace);
      p.SetJ2000_Rate(J2000_Rate);
      p.SetFileType(ioJ2K);
      break;
  }
}

// Serves both OK and Apply. After Apply the button stays disabled until a later edit enables it
// again.
void TfIOPreviews::btnOKClick(TObject* Sender) {
  WriteParams();
  if (Sender == btnApply) btnApply->SetEnabled(false);
}
