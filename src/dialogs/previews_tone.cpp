// Colour and tone pages of the previews dialog: Contrast, HSL, RGB, HSV,
// Gamma Correction and Auto-Enhance.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/color_helpers.h"
#include "core/color_models.h"
#include "core/kq_canvas.h"
#include "core/string_routines.h"
#include "core/word_table.h"
#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"
#include "proc/histogram.h"
#include "proc/hue_saturation.h"
#include "proc/point_ops.h"

using namespace previews_detail;

namespace {

// ToneOperation puts one of these two captions in CurrentOp and LoadTonePage puts one in undos.
// Both choose by whether the tone mapping gamma is above zero.
constexpr const char* kAutoEnhanceCaption = "Auto-Enhancement";
constexpr const char* kToneMappingCaption = "Tone Mapping Enhancement";

// General format with 4 significant digits.
std::string General4(double v) {
  // Four significant digits hide the binary residue of repeated 0.01 steps, so 0.35 plus 0.01
  // reads 0.36. The longest such text, a sign, four digits and an exponent, fits well within the
  // buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

}  // namespace

// Builds the controls of the six pages and hangs up their handlers. It has to run before
// LoadTonePage, SaveTonePage, ToneOperation or LanguageTonePages, which use the control pointers
// without testing them.
void TfPreviews::CreateTonePages() {
  // Box and Bar are references to the form's own pointers, so a control created through a row is
  // stored in the member at once. Label is a pointer instead, because a row may go without a label
  // by passing null.
  struct Row {
    TEdit*& Box;
    TTrackBar*& Bar;
    TLabel** Label;
    const char* Caption;
    int Min, Max;
  };
  // One value page: a label, a box and a bar per row.
  auto valuePage = [this](TTabSheet* tab, TValuePage& vp, std::initializer_list<Row> rows,
                          std::initializer_list<int32_t*> fields) {
    // Rows and fields are paired by position: the second row of the contrast page belongs to
    // &Brightness. The fields list must be at least as long as the rows, since its iterator is not
    // compared with the end, and a page may have at most three rows, the size of the array in
    // ValueBoxChange.
    int i = 0;
    auto field = fields.begin();
    for (const Row& r : rows) {
      const int y = 10 + 36 * i;
      if (r.Label) *r.Label = MakeLabel(this, tab, 8, y + 4, r.Caption);
      r.Box = MakeEdit(this, tab, 90, y, "0");
      r.Bar = MakeBar(this, tab, 130, y - 4, 250, r.Min, r.Max, 10);
      vp.Bars[i] = r.Bar;
      vp.Boxes[i] = r.Box;
      vp.Fields[i] = *field++;
      // The handlers keep a reference to vp, so the page has to live as long as its controls. They
      // are hung up after the box and bar exist and are stored in vp, because both handlers walk
      // over all rows of the page.
      r.Bar->OnChange = [this, &vp](TObject*) { ValueBarChange(vp); };
      r.Box->OnChange = [this, &vp](TObject*) { ValueBoxChange(vp); };
      ++i;
    }
    vp.Count = i;
  };
  valuePage(Tabs[ppContrast], vpContrast,
            {{Edit1, TrackBar1, &Label3, "Contrast:", -100, 100},
             {Edit21, TrackBar12, &Label22, "Brightness:", -100, 100}},
            {&Contrast, &Brightness});
  valuePage(Tabs[ppHSL], vpHSL,
            {{Edit4, TrackBar2, &Label4, "Hue:", -180, 180},
             {Edit2, TrackBar3, &Label5, "Saturation:", -100, 100},
             {Edit3, TrackBar5, &Label6, "Luminosity:", -100, 100}},
            {&Hue, &Sat, &Lum});
  valuePage(Tabs[ppRGB], vpRGB,
            {{Edit7, TrackBar6, &Label7, "Red:", -255, 255},
             {Edit6, TrackBar7, &Label8, "Green:", -255, 255},
             {Edit5, TrackBar8, &Label9, "Blue:", -255, 255}},
            {&Red, &Green, &Blue});
  valuePage(Tabs[ppHSV], vpHSV,
            {{Edit19, TrackBar9, &Label10, "Hue:", -180, 180},
             {Edit18, TrackBar10, &Label11, "Saturation:", -100, 100},
             {Edit17, TrackBar11, &Label12, "Value:", -100, 100}},
            {&bHue, &bSat, &bVal});
  // The two colour boxes stand beside the three bars. HSVBox3 holds the base colour and HSVBox1
  // the new one; a change in either makes HSVBoxChange set the bars to their difference.
  TTabSheet* hsv = Tabs[ppHSV];
  Label13 = MakeLabel(this, hsv, 390, 4, "Base color:");
  Label14 = MakeLabel(this, hsv, 390, 84, "New color:");
  HSVBox3 = new THSVBox(this);
  HSVBox3->SetParent(hsv);
  HSVBox3->SetBounds(390, 20, 100, 58);
  HSVBox1 = new THSVBox(this);
  HSVBox1->SetParent(hsv);
  HSVBox1->SetBounds(390, 100, 100, 58);
  HSVBox3->OnChange = [this](TObject* s) { HSVBoxChange(s); };
  HSVBox1->OnChange = [this](TObject* s) { HSVBoxChange(s); };

  TTabSheet* gam = Tabs[ppGamma];
  lblGammaHeading = MakeLabel(this, gam, 8, 8, "Gamma correction:");
  edtGamma = MakeEdit(this, gam, 8, 28, "0");
  // The bar is the only input for the gamma; trkGammaChange writes the box.
  edtGamma->SetReadOnly(true);
  // Positions 1 to 100 stand for gammas 0.1 to 10.0. The lower end must stay above zero because
  // DrawGammaCurve divides by the gamma.
  trkGamma = MakeBar(this, gam, 48, 24, 200, 1, 100, 10);
  // The handler draws into PictrelView2, which is created further down, so nothing may move the
  // bar before this page is complete.
  trkGamma->OnChange = [this](TObject* s) { trkGammaChange(s); };
  cbxGamma = new TCheckListBox(this);
  cbxGamma->SetParent(gam);
  cbxGamma->SetBounds(8, 64, 80, 60);
  // The order matters more than the texts: ToneOperation adds the item index to kqcRed, and
  // LanguageTonePages renames the items by index.
  for (const char* c : {"Red", "Green", "Blue"}) cbxGamma->Items().Add(c);
  cbxGamma->OnClickCheck = [this](TObject* s) { cbxGammaClickCheck(s); };
  PictrelView2 = new TPictrelView(this);
  PictrelView2->SetParent(gam);
  PictrelView2->SetBounds(100, 64, 361, 90);

  TTabSheet* ae = Tabs[ppAutoEnhance];
  lblAutoEnhance = MakeLabel(this, ae, 8, 8, "Auto-Enhance Method:");
  cmbAutoEnhance = new TComboBox(this);
  cmbAutoEnhance->SetParent(ae);
  cmbAutoEnhance->SetBounds(150, 4, 150, 21);
  cmbAutoEnhance->SetStyle(csDropDownList);
  cmbAutoEnhance->Items().Add("General");
  cmbAutoEnhance->Items().Add("Tone Mapping");
  // Selected before OnChange is assigned below, so building the page does not start a preview.
  cmbAutoEnhance->SetItemIndex(0);
  pnlAutoEnhance1 = new TPanel(this);
  pnlAutoEnhance1->SetParent(ae);
  pnlAutoEnhance1->SetBounds(8, 36, 300, 100);
  lblAutoEnhance1Slope = MakeLabel(this, pnlAutoEnhance1, 4, 8, "Slope:");
  edtAutoEnhance1Slope = MakeEdit(this, pnlAutoEnhance1, 100, 4, "20");
  lblAutoEnhance1Range = MakeLabel(this, pnlAutoEnhance1, 4, 36, "Range:");
  edtAutoEnhance1Range = MakeEdit(this, pnlAutoEnhance1, 100, 32, "25");
  lblAutoEnhance1Quality = MakeLabel(this, pnlAutoEnhance1, 4, 64, "Quality:");
  edtAutoEnhance1Quality = MakeEdit(this, pnlAutoEnhance1, 100, 60, "5");
  pnlAutoEnhance3 = new TPanel(this);
  pnlAutoEnhance3->SetParent(ae);
  // Only a starting place: AutoEnhanceChange moves this panel onto pnlAutoEnhance1, and one of the
  // two is shown at a time.
  pnlAutoEnhance3->SetBounds(8, 140, 300, 100);
  pnlAutoEnhance3->SetVisible(false);
  lblAutoEnhance3Gamma = MakeLabel(this, pnlAutoEnhance3, 4, 8, "Gamma:");
  edtAutoEnhance3Gamma = MakeEdit(this, pnlAutoEnhance3, 100, 4, "0");
  // Not bound to the box: its clicks step the gamma by hundredths.
  updAutoEnhance3Gamma = new TUpDown(this);
  updAutoEnhance3Gamma->SetParent(pnlAutoEnhance3);
  updAutoEnhance3Gamma->SetBounds(134, 4, 16, 21);
  updAutoEnhance3Gamma->SetMin(-100);
  updAutoEnhance3Gamma->SetMax(100);
  updAutoEnhance3Gamma->OnClick = [this](TObject* s, TUDBtnType b) {
    updAutoEnhance3GammaClick(s, b);
  };
  lblAutoEnhance3Saturation = MakeLabel(this, pnlAutoEnhance3, 4, 36, "Saturation:");
  edtAutoEnhance3Saturation = MakeEdit(this, pnlAutoEnhance3, 100, 32, "80");
  // Combo and boxes share one handler, which ignores the sender and reads the controls of the
  // chosen method. It is assigned last, after all the controls it touches have been created and
  // given their first texts.
  cmbAutoEnhance->OnChange = [this](TObject* s) { AutoEnhanceChange(s); };
  for (TEdit* e : {edtAutoEnhance1Slope, edtAutoEnhance1Range, edtAutoEnhance1Quality,
                   edtAutoEnhance3Gamma, edtAutoEnhance3Saturation})
    e->OnChange = [this](TObject* s) { AutoEnhanceChange(s); };
}

// ------------------------------------------------------------ value pages

void TfPreviews::ValueBarChange(TValuePage& Page) {
  if (!fDoChange) return;
  // When bars and fields already agree there is nothing to store, and returning early spares a
  // second preview for the same values.
  bool changed = false;
  for (int i = 0; i < Page.Count; ++i) changed |= Page.Bars[i]->Position() != *Page.Fields[i];
  if (!changed) return;
  for (int i = 0; i < Page.Count; ++i) *Page.Fields[i] = Page.Bars[i]->Position();
  // The boxes answer their own writes otherwise, reading the rows not yet written.
  fDoChange = false;
  for (int i = 0; i < Page.Count; ++i) Page.Boxes[i]->SetText(std::to_string(*Page.Fields[i]));
  fDoChange = true;
  // Called after all fields are stored and the flag is up again, so the preview sees one
  // consistent set of values.
  PreviewChanged(false);
}

// Takes typed values by way of the bars, which hold them to the range of each row. Typing 150 for
// the contrast sets the bar to its end at 100; ValueBarChange then stores 100 and writes it to the
// box.
void TfPreviews::ValueBoxChange(TValuePage& Page) {
  if (!fDoChange) return;
  std::array<int32_t, 3> v{};
  bool changed = false;
  for (int i = 0; i < Page.Count; ++i) {
    // Text that does not parse counts as 0. If the field is 0 already, the method returns below
    // without rewriting the box, so a half typed number can be finished.
    if (!TextToInt(Page.Boxes[i]->Text(), v[i])) v[i] = 0;
    changed |= v[i] != *Page.Fields[i];
  }
  if (!changed) return;
  // Without the lowered flag the first bar moved would run ValueBarChange, which would read the
  // other bars at their old positions and overwrite the values just typed.
  fDoChange = false;
  for (int i = 0; i < Page.Count; ++i) Page.Bars[i]->SetPosition(v[i]);
  fDoChange = true;
  ValueBarChange(Page);
  // A bar that stopped at its end leaves the box beyond it: show the bar's value.
  fDoChange = false;
  // ValueBarChange does not get this far when the bars did not move. With 100 stored and 1000
  // typed, the bar stays at 100 and that method returns early, so the box would keep 1000.
  for (int i = 0; i < Page.Count; ++i) Page.Boxes[i]->SetText(std::to_string(*Page.Fields[i]));
  fDoChange = true;
}

// Sets the bars to new colour minus base colour. With a base hue of 30 and a new hue of 200 the
// hue bar goes to 170, the shift that ToneOperation later hands to KQApplyHSVvar.
void TfPreviews::HSVBoxChange(TObject*) {
  TrackBar9->SetPosition(HSVBox1->Hue() - HSVBox3->Hue());
  TrackBar10->SetPosition(HSVBox1->Sat() - HSVBox3->Sat());
  TrackBar11->SetPosition(HSVBox1->Val() - HSVBox3->Val());
  // Takes up the positions whether or not the bars reported their moves. If they did, the fields
  // match already and this call returns without another preview.
  ValueBarChange(vpHSV);
}

// A click on the image means different things by page: on the HSV page it picks the base colour,
// on the bump map and lens pages it places the effect. On other pages it does nothing.
void TfPreviews::Pictrel2MouseUp(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  const int page = CurrentPage();
  TKQBitmap* b = Pictrel2->KQBitmap();
  if (page == ppHSV) {
    if (Button != mbLeft) return;
    const int32_t x = Pictrel2->XScr2Bmp(X), y = Pictrel2->YScr2Bmp(Y);
    // A click beside the image has no pixel, and the scan line below would be read outside the
    // bitmap.
    if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return;
    // Three bytes per pixel: the bitmap must be 24 bit here.
    const uint8_t* p = static_cast<uint8_t*>(b->GetScanline(y)) + 3 * x;
    int32_t h, s, v;
    KQRGBToHSV(TRGB{p[0], p[1], p[2]}, h, s, v);
    HSVBox3->SetHue(h);
    HSVBox3->SetSat(s);
    HSVBox3->SetVal(v);
    return;
  }
  if (page != ppBumpMap && page != ppLens) return;
  // The pixel of the result under the click, then the source pixel the
  // preview took it from, whatever the source is zoomed or scrolled to.
  int32_t left = 0, top = 0;
  if (!PreviewToSource(Pictrel2->XScr2Bmp(X), Pictrel2->YScr2Bmp(Y), left, top)) return;
  // Both coordinates are written with the flag down, so handlers that honour it do not act on a
  // pair of one new and one old value. The single PreviewChanged below then covers both.
  fDoChange = false;
  if (page == ppBumpMap) {
    BumpLeft = left;
    BumpTop = top;
    Edit22->SetText(std::to_string(left));
    Edit23->SetText(std::to_string(top));
  } else {
    LensLeft = left;
    LensTop = top;
    Edit27->SetText(std::to_string(left));
    Edit28->SetText(std::to_string(top));
  }
  fDoChange = true;
  PreviewChanged(false);
}

// ------------------------------------------------------------ Gamma Correction

void TfPreviews::trkGammaChange(TObject*) {
  const double g = trkGamma->Position() / 10.0;
  edtGamma->SetText(FloatToText(g));
  DrawGammaCurve();
  PreviewChanged(false);
}

void TfPreviews::cbxGammaClickCheck(TObject*) {
  if (!fDoChange) return;
  DrawGammaCurve();
  PreviewChanged(false);
}

// Plots output against input for 256 levels, where output is 255 * (i / 255) ^ (1 / g). With g =
// 2, input 64 gives 128; in a view 100 wide and 90 high that point lies at x 25, y 44. The y axis
// is turned over because row 0 is at the top.
void TfPreviews::DrawGammaCurve() {
  const double g = trkGamma->Position() / 10.0;
  // At least one pixel each way, since a view without client area would otherwise give an empty
  // bitmap and an upper clamp bound of -1, below the lower one.
  const int32_t w = std::max(1, PictrelView2->ClientWidth());
  const int32_t h = std::max(1, PictrelView2->ClientHeight());
  TKQBitmap* b = PictrelView2->KQBitmap();
  b->Allocate(w, h, kq24RGB);
  b->Fill(0xD0D0D0);
  std::vector<TPoint> pts(256);
  for (int i = 0; i < 256; ++i) {
    const int32_t v =
        std::clamp(static_cast<int32_t>(std::nearbyint(255 * std::pow(i / 255.0, 1 / g))), 0, 255);
    // The ends need the clamp: level 255 gives x = w and output 0 gives y = h, each one past the
    // last pixel.
    pts[i] = TPoint{std::clamp(Trunc(i / 255.0 * w), 0, w - 1),
                    std::clamp(Trunc((255 - v) / 255.0 * h), 0, h - 1)};
  }
  {
    // The block confines the canvas to the drawing, which is over before Update shows the bitmap.
    auto canvas = b->CreateROICanvas(TRect{0, 0, w - 1, h - 1}, true, true, false);
    canvas->Pen()->SetColor(clBlack);
    canvas->Pen()->SetWidth(1);
    canvas->Pen()->SetStyle(psSolid);
    canvas->Polyline(pts.data(), static_cast<int32_t>(pts.size()));
  }
  PictrelView2->Update();
}

// ------------------------------------------------------------ Auto-Enhance

void TfPreviews::AutoEnhanceChange(TObject*) {
  const bool tone = cmbAutoEnhance->ItemIndex() == 1;
  pnlAutoEnhance3->SetBounds(pnlAutoEnhance1->Left(), pnlAutoEnhance1->Top(),
                             pnlAutoEnhance3->Width(), pnlAutoEnhance3->Height());
  pnlAutoEnhance1->SetVisible(!tone);
  pnlAutoEnhance3->SetVisible(tone);
  // The panels are switched before this test, so LoadTonePage gets the right one shown even while
  // changes are held off.
  if (!fDoChange) return;
  if (tone) {
    double gamma;
    int32_t sat;
    // Unreadable text in either box puts both defaults back and stores nothing in this call. The
    // boxes answer the writes by calling this method again, which then finds readable values.
    if (!TextToFloat(edtAutoEnhance3Gamma->Text(), gamma) ||
        !TextToInt(edtAutoEnhance3Saturation->Text(), sat)) {
      edtAutoEnhance3Gamma->SetText(FloatToText(0.35));
      edtAutoEnhance3Saturation->SetText("80");
      return;
    }
    if (gamma != AutoEnhance3Gamma || sat != AutoEnhance3Saturation) {
      AutoEnhance3Gamma = gamma;
      AutoEnhance3Saturation = sat;
      // The zeros also make a switch back to the general method count as a change: its box still
      // says 20 while the field says 0, so a preview follows.
      AutoEnhance1Slope = AutoEnhance1Range = 0;
      PreviewChanged(false);
    }
  } else {
    int32_t slope, range;
    if (!TextToInt(edtAutoEnhance1Slope->Text(), slope) ||
        !TextToInt(edtAutoEnhance1Range->Text(), range)) {
      edtAutoEnhance1Slope->SetText("20");
      edtAutoEnhance1Range->SetText("25");
      return;
    }
    if (slope != AutoEnhance1Slope || range != AutoEnhance1Range) {
      AutoEnhance1Slope = slope;
      AutoEnhance1Range = range;
      // With the gamma at zero ToneOperation takes the slope and range branch.
      AutoEnhance3Gamma = 0;
      AutoEnhance3Saturation = 0;
      PreviewChanged(false);
    }
  }
}

// Steps the typed gamma by 0.01, so 0.35 becomes 0.36 or 0.34. The clamp keeps it from reaching 0,
// which would select the other method; a step down from 0.01 stays at 0.01. Unreadable text counts
// as 0.01.
void TfPreviews::updAutoEnhance3GammaClick(TObject*, TUDBtnType Button) {
  double g = KQStrToFloatDef(edtAutoEnhance3Gamma->Text(), 0.01);
  g += Button == btNext ? 0.01 : -0.01;
  g = std::clamp(g, 0.01, 1.0);
  edtAutoEnhance3Gamma->SetText(General4(g));
}

// ------------------------------------------------------------ loading and saving

void TfPreviews::LoadTonePage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  // Needs fDoChange to be down. Otherwise a bar reporting its move would run ValueBarChange, which
  // would copy the bars not yet set over the fields just loaded.
  auto show = [](TValuePage& vp) {
    for (int i = 0; i < vp.Count; ++i) {
      vp.Bars[i]->SetPosition(*vp.Fields[i]);
      vp.Boxes[i]->SetText(std::to_string(*vp.Fields[i]));
    }
  };
  switch (Tag) {
    case ppContrast:
      // The mean colour is measured once per load from Pictrel1, and ToneOperation passes the same
      // three means to KQApplyContrast for preview and final run alike.
      KQMeanRGB(Pictrel1->KQBitmap(), fMedR, fMedG, fMedB);
      Contrast = p.CONTRAST_Contrast;
      Brightness = p.CONTRAST_Brightness;
      show(vpContrast);
      break;
    case ppHSL:
      Hue = p.HSL_H;
      Sat = p.HSL_S;
      Lum = p.HSL_L;
      show(vpHSL);
      break;
    case ppRGB:
      Red = p.RGB_R;
      Green = p.RGB_G;
      Blue = p.RGB_B;
      show(vpRGB);
      break;
    case ppHSV:
      bHue = p.HSV_H;
      bSat = p.HSV_S;
      bVal = p.HSV_V;
      show(vpHSV);
      break;
    case ppGamma:
      // The bar knows only tenths: a stored 2.25 becomes position 22, shows as 2.2 and is saved as
      // 2.2.
      trkGamma->SetPosition(Trunc(p.GAMMACORRECTION_Value * 10));
      // Called directly because a bar already at that position has no move to report, and the box
      // and curve would stay unfilled.
      trkGammaChange(trkGamma);
      // The channel ticks are not part of the parameters, so each load starts with all three
      // channels on.
      for (int i = 0; i < 3; ++i) cbxGamma->SetChecked(i, true);
      break;
    case ppAutoEnhance: {
      AutoEnhance1Slope = p.AutoEnhance1_Slope;
      AutoEnhance1Range = p.AutoEnhance1_Range;
      AutoEnhance3Gamma = p.AutoEnhance3_Gamma;
      AutoEnhance3Saturation = p.AutoEnhance3_Saturation;
      // All three at zero means that neither method has stored values, so the general method
      // starts with its defaults. The saturation is not asked, as it has no say in choosing the
      // method.
      if (AutoEnhance3Gamma == 0 && AutoEnhance1Range == 0 && AutoEnhance1Slope == 0) {
        AutoEnhance1Slope = 20;
        AutoEnhance1Range = 25;
      }
      // The boxes of the method not in use get its defaults, ready for the moment the user
      // switches over.
      if (AutoEnhance3Gamma > 0) {
        cmbAutoEnhance->SetItemIndex(1);
        edtAutoEnhance1Slope->SetText("20");
        edtAutoEnhance1Range->SetText("25");
        edtAutoEnhance3Gamma->SetText(FloatToText(AutoEnhance3Gamma));
        edtAutoEnhance3Saturation->SetText(std::to_string(AutoEnhance3Saturation));
        undos[ppAutoEnhance] = kToneMappingCaption;
      } else {
        cmbAutoEnhance->SetItemIndex(0);
        edtAutoEnhance1Slope->SetText(std::to_string(AutoEnhance1Slope));
        edtAutoEnhance1Range->SetText(std::to_string(AutoEnhance1Range));
        edtAutoEnhance3Gamma->SetText(FloatToText(0.35));
        edtAutoEnhance3Saturation->SetText("80");
        undos[ppAutoEnhance] = kAutoEnhanceCaption;
      }
      AutoEnhanceChange(cmbAutoEnhance);
      break;
    }
    default:
      break;
  }
}

// For Auto-Enhance both sets are written, including the zeros of the unused method, because
// LoadTonePage recovers the method from them. The gamma ticks and the quality box are not stored.
void TfPreviews::SaveTonePage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  switch (Tag) {
    case ppContrast:
      p.CONTRAST_Contrast = Contrast;
      p.CONTRAST_Brightness = Brightness;
      break;
    case ppHSL:
      p.HSL_H = Hue;
      p.HSL_S = Sat;
      p.HSL_L = Lum;
      break;
    case ppRGB:
      p.RGB_R = Red;
      p.RGB_G = Green;
      p.RGB_B = Blue;
      break;
    case ppHSV:
      p.HSV_H = bHue;
      p.HSV_S = bSat;
      p.HSV_V = bVal;
      break;
    case ppGamma:
      p.GAMMACORRECTION_Value = trkGamma->Position() / 10.0;
      break;
    case ppAutoEnhance:
      p.AutoEnhance1_Slope = AutoEnhance1Slope;
      p.AutoEnhance1_Range = AutoEnhance1Range;
      p.AutoEnhance3_Gamma = AutoEnhance3Gamma;
      p.AutoEnhance3_Saturation = AutoEnhance3Saturation;
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ operations

void TfPreviews::ToneOperation(TPictrelView* View, bool IsPreview) {
  TKQBitmap* b = View->KQBitmap();
  TPictrelProc* proc = View->Proc();
  const int32_t w = b->Width(), h = b->Height();
  const TKQProgressEvent& prog = proc->OnProgress;
  char buf[128];
  switch (CurrentPage()) {
    case ppContrast:
      // Contrast goes first, since the means were taken from an image without the brightness
      // shift. Brightness is then the same amount added to each of the three channels.
      KQApplyContrast(b, Contrast, fMedR, fMedG, fMedB, 0, 0, w, h, prog, proc);
      KQApplyIntensityRGBAll(b, Brightness, Brightness, Brightness, 0, 0, w, h, prog, proc);
      std::snprintf(buf, sizeof buf, "Contrast %d Brightness %d", Contrast, Brightness);
      CurrentOp = buf;
      break;
    case ppHSL:
      KQApplyHSLvar(b, Hue, Sat, Lum, 0, 0, w, h, prog, proc);
      std::snprintf(buf, sizeof buf, "HSL %d %d %d", Hue, Sat, Lum);
      CurrentOp = buf;
      break;
    case ppRGB:
      KQApplyIntensityRGBAll(b, Red, Green, Blue, 0, 0, w, h, prog, proc);
      std::snprintf(buf, sizeof buf, "RGB %d %d %d", Red, Green, Blue);
      CurrentOp = buf;
      break;
    case ppHSV:
      KQApplyHSVvar(b, bHue, bSat, bVal, 0, 0, w, h, prog, proc);
      std::snprintf(buf, sizeof buf, "HSV %d %d %d", bHue, bSat, bVal);
      CurrentOp = buf;
      break;
    case ppGamma: {
      const double g = trkGamma->Position() / 10.0;
      TKQChannels ch;
      std::string letters;
      const char* names[3] = {"R", "G", "B"};
      for (int i = 0; i < 3; ++i)
        if (cbxGamma->Checked(i)) {
          // Relies on the green and blue channel values following kqcRed directly, in the order of
          // the list items.
          ch.Include(static_cast<TKQChannel>(kqcRed + i));
          letters += names[i];
        }
      proc->GammaCorrect(g, ch);
      // With red and green ticked at 2.2 this reads "GammaCorrection 2.2 RG". With no channel
      // ticked the set is empty and no letters follow.
      CurrentOp = "GammaCorrection " + FloatToText(g) + " " + letters;
      break;
    }
    case ppAutoEnhance:
      if (AutoEnhance3Gamma > 0) {
        CurrentOp = kToneMappingCaption;
        proc->AutoRiredAdhance3(AutoEnhance3Gamma, AutoEnhance3Saturation);
      } else {
        CurrentOp = kAutoEnhanceCaption;
        int32_t q;
        if (!TextToInt(edtAutoEnhance1Quality->Text(), q)) q = 5;
        // Quality 5 gives a neighbour value of 2 and a sample value of 64; a preview halves them
        // to 1 and 32. The lower bounds matter for small input: quality 1 would otherwise halve to
        // a neighbour value of 0.
        q = std::max(1, q);
        int32_t neighbour = std::max(1, q / 2);
        int32_t sample = (q + 3) * (q + 3);
        if (IsPreview) {
          sample /= 2;
          neighbour = std::max(1, neighbour / 2);
        }
        proc->AutoRiredAdhance1(sample, AutoEnhance1Slope, AutoEnhance1Range, neighbour);
      }
      break;
    default:
      // Pages handled elsewhere leave the view and CurrentOp alone.
      return;
  }
  View->Update();
}

// Replaces the captions set in CreateTonePages with entries of the word table.
void TfPreviews::LanguageTonePages(bool English) {
  // Outside English the channel letter is added after the translated word, as in "word (H):",
  // while English shows just "word:".
  auto lettered = [English](TLabel* l, uint16_t word, const char* letter) {
    l->SetCaption(English ? KQWordTableGet(word) + ":"
                          : KQWordTableGet(word) + " (" + letter + "):");
  };
  Label3->SetCaption(KQWordTableGet(7) + ":");
  Label22->SetCaption(KQWordTableGet(8) + ":");
  lettered(Label10, 9, "H");
  lettered(Label11, 10, "S");
  lettered(Label12, 11, "V");
  lettered(Label4, 9, "H");
  lettered(Label5, 10, "S");
  lettered(Label6, 14, "L");
  lettered(Label7, 15, "R");
  lettered(Label8, 16, "G");
  lettered(Label9, 17, "B");
  Label13->SetCaption(KQWordTableGet(12) + ":");
  Label14->SetCaption(KQWordTableGet(13) + ":");
  for (int i = 0; i < 3; ++i)
    cbxGamma->Items().SetStrings(i, KQWordTableGet(static_cast<uint16_t>(15 + i)));
  lblGammaHeading->SetCaption(KQWordTableGet(102) + ":");
  lblAutoEnhance3Gamma->SetCaption(KQWordTableGet(438) + ":");
  lblAutoEnhance->SetCaption(KQWordTableGet(433) + ":");
  // The entries are renamed in place by position; AutoEnhanceChange goes by the index and never by
  // the text.
  cmbAutoEnhance->Items().SetStrings(0, KQWordTableGet(434));
  cmbAutoEnhance->Items().SetStrings(1, KQWordTableGet(435));
  lblAutoEnhance1Slope->SetCaption(KQWordTableGet(436) + ":");
  lblAutoEnhance1Range->SetCaption(KQWordTableGet(437) + ":");
  lblAutoEnhance1Quality->SetCaption(KQWordTableGet(38) + ":");
  lblAutoEnhance3Saturation->SetCaption(KQWordTableGet(10) + ":");
}
