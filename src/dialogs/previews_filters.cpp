// Filter and effect pages of the previews dialog: User filter, Sharpen,
// Morph filters, Soft Shadow, Bump map, Lens and Wave.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>

#include "core/color_helpers.h"
#include "core/text_routines.h"
#include "core/word_table.h"
#include "dialogs/previews.h"
#include "dialogs/previews_detail.h"
#include "platform/dialogs.h"
#include "proc/geometric_effects.h"
#include "proc/graph_filter.h"
#include "proc/morphology.h"
#include "proc/sharpen.h"

using namespace previews_detail;

namespace {

// Seven pages share one cycle here. CreateFilterPages builds the controls, LoadFilterPage copies
// the remembered parameters into fields and controls, the change handlers copy edits into the
// fields and call PreviewChanged, FilterOperation runs the effect from those fields, and
// SaveFilterPage hands them back. Positions and sizes stay in source pixels; FilterOperation
// scales them only for a preview. Writing to a control can raise the same event as a user's edit,
// so handlers return early while fDoChange is off, or fDoFilters for the user filter boxes.
// CreateFilterPages has to run first, as the other methods use its controls unchecked.
constexpr int kGlow = 4;  // "All (Glow)" in the shadow position list
// Both constants are indexes into the position list that CreateFilterPages fills, so they must
// move with the order of its entries.
constexpr int kBottomRight = 3;
constexpr const char* kFilterFiles = "Filter (*.flt)";

// A box as an integer, Default when it holds no number.
int32_t IntDef(TEdit* Box, int32_t Default) {
  int32_t v;
  return TextToInt(Box->Text(), v) ? v : Default;
}

}  // namespace

// Controls get their starting text or index before their handlers are attached, so building the
// pages does not run a handler on half-made controls.
void TfPreviews::CreateFilterPages() {
  // User filter: the nine cells in row order, then the divisor.
  TTabSheet* uf = Tabs[ppUserFilter];
  GroupBox1 = new TGroupBox(this);
  GroupBox1->SetParent(uf);
  GroupBox1->SetBounds(8, 4, 200, 160);
  GroupBox1->SetCaption(" Filter values");
  for (int tag = 0; tag < 10; ++tag) {
    // Tags 0 to 8 fall into a grid of three columns, and tag 9, the divisor, gets a row of its own
    // below. Tag 5, for example, is row 1, column 2, at x = 10 + 50 * 2 = 110 and y = 20 + 28 * 1
    // = 48.
    const int x = tag < 9 ? 10 + 50 * (tag % 3) : 60;
    const int y = tag < 9 ? 20 + 28 * (tag / 3) : 112;
    TEdit* e = MakeEdit(this, GroupBox1, x, y, tag == 4 ? "1" : "0");
    // The tag is the only link between a box and its cell: FilterBoxChange turns it back into row
    // and column, and ShowUserFilter walks the boxes in the same order.
    e->SetTag(tag);
    e->OnChange = [this](TObject* s) { FilterBoxChange(s); };
    FilterBoxes[tag] = e;
  }
  Label15 = MakeLabel(this, GroupBox1, 10, 116, "Divisor:");
  Button4 = new TButton(this);
  Button4->SetParent(uf);
  Button4->SetBounds(220, 140, 75, 25);
  Button4->SetCaption("&Load");
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };
  Button5 = new TButton(this);
  Button5->SetParent(uf);
  Button5->SetBounds(300, 140, 75, 25);
  Button5->SetCaption("&Save");
  Button5->OnClick = [this](TObject* s) { Button5Click(s); };
  GroupBox3 = new TGroupBox(this);
  GroupBox3->SetParent(uf);
  GroupBox3->SetBounds(220, 4, 160, 130);
  GroupBox3->SetCaption(" Presets");
  ListBox1 = new TListBox(this);
  ListBox1->SetParent(GroupBox3);
  ListBox1->SetBounds(8, 18, 144, 104);
  ListBox1->OnClick = [this](TObject* s) { ListBox1Click(s); };

  TTabSheet* sh = Tabs[ppSharpen];
  Label44 = MakeLabel(this, sh, 8, 12, "Amplitude");
  Edit36 = MakeEdit(this, sh, 90, 8, "0");
  TrackBar4 = MakeBar(this, sh, 130, 4, 250, 1, 50, 1);
  Label45 = MakeLabel(this, sh, 8, 48, "Window size");
  Edit37 = MakeEdit(this, sh, 90, 44, "1");
  TrackBar4->OnChange = [this](TObject* s) { SharpenChange(s); };
  Edit37->OnChange = [this](TObject* s) { SharpenChange(s); };
  Edit36->OnChange = [this](TObject* s) { Edit36Change(s); };

  TTabSheet* mo = Tabs[ppMorph];
  GroupBox7 = new TGroupBox(this);
  GroupBox7->SetParent(mo);
  GroupBox7->SetBounds(8, 4, 300, 150);
  GroupBox7->SetCaption(" Morphing filters ");
  Label37 = MakeLabel(this, GroupBox7, 8, 20, "Filter:");
  ListBox2 = new TListBox(this);
  ListBox2->SetParent(GroupBox7);
  ListBox2->SetBounds(90, 20, 120, 70);
  // The index in this list is what MorphChange stores in MorphFilter and what the morph routine
  // receives, so the order of the entries carries meaning. LanguageFilterPages refills the list in
  // this same order.
  for (const char* f : {"Maximum", "Minimum", "Opening", "Closing"}) ListBox2->Items().Add(f);
  Label38 = MakeLabel(this, GroupBox7, 8, 104, "Window size:");
  Edit35 = MakeEdit(this, GroupBox7, 90, 100, "1");
  ListBox2->OnClick = [this](TObject* s) { MorphChange(s); };
  Edit35->OnChange = [this](TObject* s) { MorphChange(s); };

  TTabSheet* ss = Tabs[ppSoftShadow];
  lblAddSoftShadow = MakeLabel(this, ss, 8, 8, "Add Soft Shadow:");
  lblShadowRadius = MakeLabel(this, ss, 8, 36, "Radius:");
  edtShadowRadius = MakeEdit(this, ss, 90, 32, "3");
  lblShadowOffset = MakeLabel(this, ss, 8, 64, "Offset:");
  edtShadowOffset = MakeEdit(this, ss, 90, 60, "3");
  updShadowRadius = new TUpDown(this);
  updShadowRadius->SetParent(ss);
  updShadowRadius->SetBounds(124, 32, 16, 21);
  updShadowRadius->SetMin(1);
  updShadowRadius->SetMax(100);
  updShadowRadius->SetPosition(3);
  updShadowOffset = new TUpDown(this);
  updShadowOffset->SetParent(ss);
  updShadowOffset->SetBounds(124, 60, 16, 21);
  // The offset may be negative, which moves the shadow to the side opposite the chosen corner.
  updShadowOffset->SetMin(-30);
  updShadowOffset->SetMax(30);
  updShadowOffset->SetPosition(3);
  lblShadowColor = MakeLabel(this, ss, 8, 92, "Color:");
  pnlShadowColor = new TPanel(this);
  pnlShadowColor->SetParent(ss);
  pnlShadowColor->SetBounds(90, 88, 40, 21);
  pnlShadowColor->SetColor(clBlack);
  pnlShadowColor->OnClick = [this](TObject* s) { ColorPanelClick(s); };
  lblShadowPosition = MakeLabel(this, ss, 8, 120, "Position:");
  cmbShadowPosition = new TComboBox(this);
  cmbShadowPosition->SetParent(ss);
  cmbShadowPosition->SetBounds(90, 116, 120, 21);
  cmbShadowPosition->SetStyle(csDropDownList);
  for (const char* p : {"Top Left", "Top Right", "Bottom Left", "Bottom Right", "All (Glow)"})
    cmbShadowPosition->Items().Add(p);
  // Set before OnChange is attached below, so this first choice does not call ShadowChange.
  cmbShadowPosition->SetItemIndex(kBottomRight);
  edtShadowRadius->OnChange = [this](TObject* s) { ShadowChange(s); };
  edtShadowOffset->OnChange = [this](TObject* s) { ShadowChange(s); };
  cmbShadowPosition->OnChange = [this](TObject* s) { ShadowChange(s); };

  // Bump map and Lens: a group of four position boxes each.
  auto group = [this](TTabSheet* tab, const char* caption, std::array<TEdit**, 4> boxes,
                      std::array<TLabel**, 4> labels) {
    auto* g = new TGroupBox(this);
    g->SetParent(tab);
    g->SetBounds(8, 4, 250, 110);
    g->SetCaption(caption);
    // The names run down the first column and then the second: i = 2 (Width) gives column 2 / 2 =
    // 1 and row 2 % 2 = 0, so its label sits at x = 128, y = 24. Callers must pass boxes and
    // labels in this order, because the arrays are matched by index alone.
    const char* names[4] = {"Left:", "Top:", "Width:", "Height:"};
    for (int i = 0; i < 4; ++i) {
      *labels[i] = MakeLabel(this, g, 8 + 120 * (i / 2), 24 + 30 * (i % 2), names[i]);
      *boxes[i] = MakeEdit(this, g, 60 + 120 * (i / 2), 20 + 30 * (i % 2), "0");
    }
    return g;
  };
  TTabSheet* bm = Tabs[ppBumpMap];
  GroupBox2 = group(bm, " Light ", {&Edit22, &Edit23, &Edit24, &Edit25},
                    {&Label27, &Label28, &Label23, &Label24});
  Label26 = MakeLabel(this, GroupBox2, 8, 84, "Color:");
  HSVBox2 = new THSVBox(this);
  HSVBox2->SetParent(bm);
  HSVBox2->SetBounds(270, 10, 100, 58);
  HSVBox2->OnChange = [this](TObject* s) { HSVBox2Change(s); };
  Label25 = MakeLabel(this, bm, 8, 124, "Original image quantity (%):");
  Edit26 = MakeEdit(this, bm, 180, 120, "0");
  // The handlers go on only after all five boxes exist, because BumpChange reads every one of them
  // whichever box changed.
  for (TEdit* e : {Edit22, Edit23, Edit24, Edit25, Edit26})
    e->OnChange = [this](TObject* s) { BumpChange(s); };

  TTabSheet* le = Tabs[ppLens];
  GroupBox5 = group(le, " Lens ", {&Edit27, &Edit28, &Edit29, &Edit30},
                    {&Label32, &Label33, &Label29, &Label30});
  Label31 = MakeLabel(this, le, 8, 124, "Refraction:");
  Edit31 = MakeEdit(this, le, 90, 120, "0");
  for (TEdit* e : {Edit27, Edit28, Edit29, Edit30, Edit31})
    e->OnChange = [this](TObject* s) { LensChange(s); };

  TTabSheet* wa = Tabs[ppWave];
  GroupBox6 = new TGroupBox(this);
  GroupBox6->SetParent(wa);
  GroupBox6->SetBounds(8, 4, 250, 140);
  GroupBox6->SetCaption(" Wave ");
  Label34 = MakeLabel(this, GroupBox6, 8, 24, "Amplitude");
  Edit32 = MakeEdit(this, GroupBox6, 100, 20, "0");
  Label35 = MakeLabel(this, GroupBox6, 8, 52, "Wave length");
  Edit33 = MakeEdit(this, GroupBox6, 100, 48, "0");
  Label36 = MakeLabel(this, GroupBox6, 8, 80, "Phase");
  Edit34 = MakeEdit(this, GroupBox6, 100, 76, "0");
  CheckBox2 = MakeCheck(this, GroupBox6, 8, 108, "Reflective");
  // WaveChange also reads CheckBox2, so the check box is created before the handlers are attached.
  for (TEdit* e : {Edit32, Edit33, Edit34}) e->OnChange = [this](TObject* s) { WaveChange(s); };
  CheckBox2->OnClick = [this](TObject* s) { WaveChange(s); };
}

// ------------------------------------------------------------ preview scaling

int32_t TfPreviews::PreviewX(int32_t x) const {
  // Maps a source column to a column in the preview: scale by the zoom in percent, then subtract
  // the scroll position. With a zoom of 50 and ViewX at 30, column 200 becomes 200 * 50 / 100 - 30
  // = 70. The result is negative for a point scrolled off to the left.
  return Trunc(x * Pictrel1->ZoomX() / 100 - Pictrel1->ViewX());
}
// Uses ZoomX for rows as well, so both axes scale by the same factor; only the scroll offset
// differs from PreviewX.
int32_t TfPreviews::PreviewY(int32_t y) const {
  return Trunc(y * Pictrel1->ZoomX() / 100 - Pictrel1->ViewY());
}
// Lengths are scaled but not shifted, since scrolling moves a shape without changing its size. At
// a zoom of 50, a width of 75 becomes 37, the fraction being cut off.
int32_t TfPreviews::PreviewSize(int32_t s) const {
  return Trunc(s * Pictrel1->ZoomX() / 100);
}

// ------------------------------------------------------------ User filter

void TfPreviews::ShowUserFilter() {
  // Without this guard the first SetText could run FilterBoxChange, which reads the divisor box
  // again. That box still shows the old divisor at this point, so the new Filter.Divisor would be
  // lost before line ten of the boxes was written.
  fDoFilters = false;
  for (int tag = 0; tag < 9; ++tag)
    FilterBoxes[tag]->SetText(std::to_string(Filter.Values[tag / 3][tag % 3]));
  FilterBoxes[9]->SetText(std::to_string(Filter.Divisor));
  // Switched on unconditionally rather than put back to an earlier state, so a caller that wants
  // the boxes muted for longer has to turn the flag off again afterwards.
  fDoFilters = true;
}

void TfPreviews::FilterBoxChange(TObject* Sender) {
  if (!fDoFilters) return;
  auto* box = dynamic_cast<TEdit*>(Sender);
  if (!box) return;
  // The divisor is read again on every edit, with 1 standing in for text that is not a number, so
  // a change to one of the nine cells also picks up what the divisor box holds.
  Filter.Divisor = IntDef(FilterBoxes[9], 1);
  const int32_t v = IntDef(box, 0);
  const intptr_t tag = box->Tag();
  // Undoes the numbering from CreateFilterPages: tag 9 is the divisor, and tag 7, for example, is
  // Values[2][1]. Other tags change no cell.
  if (tag == 9)
    Filter.Divisor = v;
  else if (tag >= 0 && tag < 9)
    Filter.Values[tag / 3][tag % 3] = v;
  PreviewChanged(false);
}

void TfPreviews::ListBox1Click(TObject*) {
  if (!fDoChange) return;
  const int i = ListBox1->ItemIndex();
  // The index is -1 when nothing is selected, and the upper bound keeps a list longer than the
  // preset table from reading past its end.
  if (i < 0 || i >= KQFilterPresetCount()) return;
  Filter = KQGetFilterPreset(i);
  // Fills all ten boxes with their handler muted, so a preset causes the single PreviewChanged
  // below instead of one for each box.
  ShowUserFilter();
  PreviewChanged(false);
}

void TfPreviews::Button4Click(TObject*) {
  std::string name = FiltersInitialDir;
  // Cancelling the dialog leaves both the filter and the preview alone. On success the chosen path
  // comes back in name, which started out as the initial folder.
  if (!KQFileDialog(false, KQWordTableGet(88), kFilterFiles, name)) return;
  try {
    KQLoadGraphFilter(name, Filter);
  } catch (const std::exception&) {
    return;  // a file that cannot be read leaves the filter as it was
  }
  // Runs only after a successful load, so the boxes and the preview follow the filter now in
  // memory.
  ShowUserFilter();
  PreviewChanged(false);
}

void TfPreviews::Button5Click(TObject*) {
  std::string name = FiltersInitialDir;
  if (!KQFileDialog(true, KQWordTableGet(89), kFilterFiles, name)) return;
  // Adds the extension only when the file name itself has no dot. The search starts after the last
  // slash, so "/my.sets/edge" becomes "/my.sets/edge.flt" while "/my.sets/edge.txt" stays. With no
  // slash, npos + 1 wraps to 0 and the whole name is searched.
  if (name.find('.', name.find_last_of('/') + 1) == std::string::npos) name += ".flt";
  try {
    KQSaveGraphFilter(name, Filter);
  } catch (const std::exception&) {
  }
}

// ------------------------------------------------------------ Sharpen and Morph

void TfPreviews::SharpenChange(TObject*) {
  if (!fDoChange) return;
  // An unreadable window size counts as 2 here.
  const int32_t size = IntDef(Edit37, 2);
  // Stops when nothing differs from the stored values, which avoids a needless preview.
  if (TrackBar4->Position() == Sharpen && size == SharpenSize) return;
  Sharpen = TrackBar4->Position();
  // Muted so that writing the number does not send Edit36Change back to the track bar. SharpenSize
  // is stored and the preview requested only after the flag is on again.
  fDoChange = false;
  Edit36->SetText(std::to_string(Sharpen));
  fDoChange = true;
  SharpenSize = size;
  PreviewChanged(false);
}

// Typing an amplitude goes by way of the track bar: the bar is moved first, then SharpenChange
// takes the value from the bar and not from the box. The box is thus rewritten with whatever
// position the bar really holds.
void TfPreviews::Edit36Change(TObject*) {
  if (!fDoChange) return;
  const int32_t v = IntDef(Edit36, 1);
  if (v == Sharpen) return;
  fDoChange = false;
  TrackBar4->SetPosition(v);
  fDoChange = true;
  // Called by hand because the bar's own change event was muted while it was being moved.
  SharpenChange(TrackBar4);
}

// Serves both the list and the size box, so it reads both and compares them with the stored pair;
// clicking the filter already chosen does not redraw the preview.
void TfPreviews::MorphChange(TObject*) {
  if (!fDoChange) return;
  const int32_t f = ListBox2->ItemIndex();
  const int32_t ws = IntDef(Edit35, 1);
  if (f != MorphFilter || ws != MorphWinSize) {
    MorphFilter = f;
    MorphWinSize = ws;
    PreviewChanged(false);
  }
}

// ------------------------------------------------------------ Soft Shadow

void TfPreviews::ShadowChange(TObject* Sender) {
  // These enabled states are refreshed before the fDoChange test, so LoadFilterPage can call this
  // method just for them. A disabled position list, as on an image without alpha, disables the
  // offset controls too; so does the glow, which spreads evenly and has no offset.
  const bool offset = cmbShadowPosition->Enabled() && cmbShadowPosition->ItemIndex() != kGlow;
  edtShadowOffset->SetEnabled(offset);
  updShadowOffset->SetEnabled(offset);
  lblShadowOffset->SetEnabled(offset);
  if (!fDoChange) return;
  const int32_t r = IntDef(edtShadowRadius, 3);
  // The glow is stored as offset 0, which is also how LoadFilterPage recognises it later. The
  // number in the box is left as it is and counts again once a corner is chosen.
  const int32_t o = cmbShadowPosition->ItemIndex() == kGlow ? 0 : IntDef(edtShadowOffset, 3);
  // The position has no field of its own; FilterOperation reads it from the list. Going from Top
  // Left to Bottom Right changes neither radius nor offset, so the sender is tested to get a new
  // preview.
  if (Sender == cmbShadowPosition || r != ShadowRadius || o != ShadowOffset) {
    ShadowRadius = r;
    ShadowOffset = o;
    PreviewChanged(false);
  }
}

// ------------------------------------------------------------ Bump map, Lens, Wave

void TfPreviews::BumpChange(TObject*) {
  if (!fDoChange) return;
  const int32_t v[5] = {IntDef(Edit22, 0), IntDef(Edit23, 0), IntDef(Edit24, 0), IntDef(Edit25, 0),
                        IntDef(Edit26, 0)};
  // Setting a box to a text with the same value, such as "05" for 5, ends here without a preview.
  if (v[0] == BumpLeft && v[1] == BumpTop && v[2] == BumpWidth && v[3] == BumpHeight &&
      v[4] == BumpSrc)
    return;
  BumpLeft = v[0];
  BumpTop = v[1];
  BumpWidth = v[2];
  BumpHeight = v[3];
  BumpSrc = v[4];
  PreviewChanged(false);
}

// Takes the colour straight from the box and asks for a preview on every change, without comparing
// it with the old BumpCol.
void TfPreviews::HSVBox2Change(TObject*) {
  if (!fDoChange) return;
  BumpCol = KQMakeRGB(HSVBox2->Red(), HSVBox2->Green(), HSVBox2->Blue());
  PreviewChanged(false);
}

void TfPreviews::LensChange(TObject*) {
  if (!fDoChange) return;
  const int32_t v[4] = {IntDef(Edit27, 0), IntDef(Edit28, 0), IntDef(Edit29, 0), IntDef(Edit30, 0)};
  // The box holds tenths above 1, so 7 means a factor of 7 / 10.0 + 1 = 1.7 and 0 means 1. The
  // same integer gives the same double each time, which is why the exact comparison below works
  // for values entered here.
  const double ref = IntDef(Edit31, 0) / 10.0 + 1;
  if (v[0] == LensLeft && v[1] == LensTop && v[2] == LensWidth && v[3] == LensHeight &&
      ref == LensRef)
    return;
  LensLeft = v[0];
  LensTop = v[1];
  LensWidth = v[2];
  LensHeight = v[3];
  LensRef = ref;
  PreviewChanged(false);
}

// Shared by the three boxes and the check box. All four are read together and compared as a set,
// so one edit gives at most one preview.
void TfPreviews::WaveChange(TObject*) {
  if (!fDoChange) return;
  const int32_t a = IntDef(Edit32, 0), l = IntDef(Edit33, 0), p = IntDef(Edit34, 0);
  const bool r = CheckBox2->Checked();
  if (a == WaveAmplitude && l == WaveWaveLength && p == WavePhase && r == WaveReflect) return;
  WaveAmplitude = a;
  WaveWaveLength = l;
  WavePhase = p;
  WaveReflect = r;
  PreviewChanged(false);
}

// ------------------------------------------------------------ loading and saving

void TfPreviews::LoadFilterPage(int Tag) {
  // Expects fDoChange to be off while it fills the controls. Otherwise writing Edit37 could run
  // SharpenChange, which would replace the freshly loaded Sharpen with the old position of the
  // track bar.
  TIPDialogParams& p = *fIPDialogParams;
  TKQBitmap* src = Pictrel1->KQBitmap();
  const int32_t w = src->Width(), h = src->Height();
  // Bump light and lens: centred on the source with half its larger side
  // when automatic, else the remembered place; the four boxes show it.
  auto place = [w, h](bool Auto, std::array<int32_t, 4> Remembered, std::array<int32_t*, 4> Fields,
                      std::array<TEdit*, 4> Boxes) {
    // For a source of 800 by 600 this gives 400, 300, 400, 400: the middle of the image, then half
    // the longer side for both width and height.
    const std::array<int32_t, 4> centred{w / 2, h / 2, std::max(w, h) / 2, std::max(w, h) / 2};
    for (int i = 0; i < 4; ++i) {
      *Fields[i] = Auto ? centred[i] : Remembered[i];
      Boxes[i]->SetText(std::to_string(*Fields[i]));
    }
  };
  switch (Tag) {
    case ppUserFilter:
      Filter = p.USERFILTER_Values;
      if (ListBox1->Items().Count() > 0) ListBox1->SetItemIndex(0);
      ShowUserFilter();
      break;
    case ppSharpen:
      Sharpen = p.SHARPEN_Sharpen;
      SharpenSize = p.SHARPEN_Size;
      Edit36->SetText(std::to_string(Sharpen));
      Edit37->SetText(std::to_string(SharpenSize));
      TrackBar4->SetPosition(Sharpen);
      break;
    case ppMorph:
      MorphFilter = p.MORPH_Filter;
      MorphWinSize = p.MORPH_WinSize;
      ListBox2->SetItemIndex(MorphFilter);
      Edit35->SetText(std::to_string(MorphWinSize));
      break;
    case ppSoftShadow: {
      ShadowRadius = p.Shadow_Radius;
      ShadowOffset = p.Shadow_Offset;
      edtShadowRadius->SetText(std::to_string(ShadowRadius));
      // Only radius and offset are remembered, not the corner, so any offset other than 0 comes
      // back as Bottom Right.
      if (ShadowOffset != 0) {
        edtShadowOffset->SetText(std::to_string(ShadowOffset));
        cmbShadowPosition->SetItemIndex(kBottomRight);
      } else {
        // Gives the box a usable starting value for when the user leaves the glow for a corner;
        // ShadowOffset itself stays 0 until then.
        edtShadowOffset->SetText("3");
        cmbShadowPosition->SetItemIndex(kGlow);
      }
      const bool alpha = Pictrel1->EnableAlphaChannel();
      // The offset controls are left out of this list because ShadowChange, called below, sets
      // them from the state of the position list. That call must therefore come after this loop.
      for (TControl* c : std::initializer_list<TControl*>{
               lblAddSoftShadow, lblShadowRadius, lblShadowColor, lblShadowPosition,
               edtShadowRadius, updShadowRadius, pnlShadowColor, cmbShadowPosition})
        c->SetEnabled(alpha);
      // The colour is not among the parameters, so it returns to black on each load; without alpha
      // the panel takes the button colour to look inactive.
      pnlShadowColor->SetColor(alpha ? clBlack : clBtnFace);
      ShadowChange(nullptr);
      break;
    }
    case ppBumpMap:
      place(p.BUMPMAP_Auto, {p.BUMPMAP_Left, p.BUMPMAP_Top, p.BUMPMAP_Width, p.BUMPMAP_Height},
            {&BumpLeft, &BumpTop, &BumpWidth, &BumpHeight}, {Edit22, Edit23, Edit24, Edit25});
      BumpCol = p.BUMPMAP_Col;
      BumpSrc = p.BUMPMAP_Src;
      Edit26->SetText(std::to_string(BumpSrc));
      HSVBox2->SetRGB(BumpCol.r, BumpCol.g, BumpCol.b);
      break;
    case ppLens:
      place(p.LENS_Auto, {p.LENS_Left, p.LENS_Top, p.LENS_Width, p.LENS_Height},
            {&LensLeft, &LensTop, &LensWidth, &LensHeight}, {Edit27, Edit28, Edit29, Edit30});
      LensRef = p.LENS_Ref;
      // (1.7 - 1) x 10 lies a hair below 7: round, not truncate.
      Edit31->SetText(std::to_string(std::lround((LensRef - 1) * 10)));
      break;
    case ppWave:
      WaveAmplitude = p.WAVE_Amplitude;
      WaveWaveLength = p.WAVE_WaveLength;
      WavePhase = p.WAVE_Phase;
      WaveReflect = p.WAVE_Reflect;
      Edit32->SetText(std::to_string(WaveAmplitude));
      Edit33->SetText(std::to_string(WaveWaveLength));
      Edit34->SetText(std::to_string(WavePhase));
      CheckBox2->SetChecked(WaveReflect);
      break;
    default:
      break;
  }
}

// The mirror of LoadFilterPage: it copies from the fields, not the controls, so it stores the
// values last accepted by the handlers. A tag of another page changes nothing.
void TfPreviews::SaveFilterPage(int Tag) {
  TIPDialogParams& p = *fIPDialogParams;
  switch (Tag) {
    case ppUserFilter:
      p.USERFILTER_Values = Filter;
      break;
    case ppSharpen:
      p.SHARPEN_Sharpen = Sharpen;
      p.SHARPEN_Size = SharpenSize;
      break;
    case ppMorph:
      p.MORPH_Filter = MorphFilter;
      p.MORPH_WinSize = MorphWinSize;
      break;
    case ppSoftShadow:
      p.Shadow_Radius = ShadowRadius;
      p.Shadow_Offset = ShadowOffset;
      break;
    case ppBumpMap:
      p.BUMPMAP_Left = BumpLeft;
      p.BUMPMAP_Top = BumpTop;
      p.BUMPMAP_Width = BumpWidth;
      p.BUMPMAP_Height = BumpHeight;
      p.BUMPMAP_Col = BumpCol;
      p.BUMPMAP_Src = BumpSrc;
      break;
    case ppLens:
      p.LENS_Left = LensLeft;
      p.LENS_Top = LensTop;
      p.LENS_Width = LensWidth;
      p.LENS_Height = LensHeight;
      p.LENS_Ref = LensRef;
      break;
    case ppWave:
      p.WAVE_Amplitude = WaveAmplitude;
      p.WAVE_WaveLength = WaveWaveLength;
      p.WAVE_Phase = WavePhase;
      p.WAVE_Reflect = WaveReflect;
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------ operations

void TfPreviews::FilterOperation(TPictrelView* View, bool IsPreview) {
  TKQBitmap* b = View->KQBitmap();
  TPictrelProc* proc = View->Proc();
  // The size is that of the bitmap in the given view, so the same calls cover a preview or the
  // full image.
  const int32_t w = b->Width(), h = b->Height();
  const TKQProgressEvent& prog = proc->OnProgress;
  char buf[160];
  switch (CurrentPage()) {
    case ppUserFilter:
      // Progress is passed here only when fDoProgress is set; the other bitmap routines below get
      // the event of the view's own processor.
      KQApplyGraphFilter(b, Filter, 0, 0, w, h, fDoProgress ? &Progress : nullptr);
      CurrentOp = "Filter " + KQGraphFilterToText(Filter);
      break;
    case ppSharpen:
      KQApplySharpen(b, 0, 0, w, h, Sharpen, SharpenSize, prog, proc);
      std::snprintf(buf, sizeof buf, "Sharpen %d %d", Sharpen, SharpenSize);
      CurrentOp = buf;
      break;
    case ppMorph:
      KQApplyMorphFilter(b, MorphWinSize, MorphFilter, 0, 0, w, h, prog, proc);
      std::snprintf(buf, sizeof buf, "Morph %d %d", MorphWinSize, MorphFilter);
      CurrentOp = buf;
      break;
    case ppSoftShadow: {
      // A shadow needs an alpha channel. Without one the method leaves before touching the image
      // or CurrentOp.
      if (!View->EnableAlphaChannel()) return;
      const int pos = cmbShadowPosition->ItemIndex();
      const int32_t d = ShadowOffset;
      // Positions 0 and 2 are the left corners, and 0 and 1 the top ones. With an offset of 3,
      // Bottom Left (2) gives ox = -3 and oy = 3, and Top Right (1) gives ox = 3 and oy = -3.
      const int32_t ox = pos == kGlow ? 0 : (pos == 0 || pos == 2 ? -d : d);
      const int32_t oy = pos == kGlow ? 0 : (pos == 0 || pos == 1 ? -d : d);
      proc->AddSoftShadow(ShadowRadius, ox, oy, true, pnlShadowColor->Color(), 100);
      std::snprintf(buf, sizeof buf, "Add Soft Shadow %d %d", ShadowRadius, ShadowOffset);
      CurrentOp = buf;
      // This case finishes by itself instead of using the common Update at the end, because a
      // preview has to be fitted after the update.
      View->Update();
      if (IsPreview) View->Fit();
      return;
    }
    case ppBumpMap: {
      int32_t l = BumpLeft, t = BumpTop, lw = BumpWidth, lh = BumpHeight;
      // The fields are in source pixels, so a preview converts copies of them to its own scale.
      // The fields stay untouched and the text built below names the source values in either case.
      if (IsPreview) {
        l = PreviewX(l);
        t = PreviewY(t);
        lw = PreviewSize(lw);
        lh = PreviewSize(lh);
      }
      KQApplyBumpMapping(b, l, t, lw, lh, BumpSrc, BumpCol, 0, 0, w, h, proc, prog);
      std::snprintf(buf, sizeof buf, "Bumpmap %d %d %d %d %d ", BumpLeft, BumpTop, BumpWidth,
                    BumpHeight, BumpSrc);
      CurrentOp = buf + KQRGBToTextA(BumpCol);
      break;
    }
    case ppLens: {
      int32_t l = LensLeft, t = LensTop, lw = LensWidth, lh = LensHeight;
      // Converts place and size as for the bump map; LensRef is a ratio and needs no scaling.
      if (IsPreview) {
        l = PreviewX(l);
        t = PreviewY(t);
        lw = PreviewSize(lw);
        lh = PreviewSize(lh);
      }
      KQApplyLens(b, l, t, lw, lh, LensRef, proc, prog);
      std::snprintf(buf, sizeof buf, "Lens %d %d %d %d ", LensLeft, LensTop, LensWidth, LensHeight);
      CurrentOp = buf + KQFloatToStr(LensRef);
      break;
    }
    case ppWave: {
      int32_t a = WaveAmplitude, l = WaveWaveLength;
      // Amplitude and wave length are distances and shrink with the preview, while the phase is
      // passed on unscaled.
      if (IsPreview) {
        a = PreviewSize(a);
        l = PreviewSize(l);
      }
      KQApplyWave(b, a, l, proc, prog, WaveReflect, WavePhase);
      // The text puts the phase before the reflect flag, the reverse of the order in the call
      // above.
      std::snprintf(buf, sizeof buf, "Wave %d %d %d %d", WaveAmplitude, WaveWaveLength, WavePhase,
                    WaveReflect ? 1 : 0);
      CurrentOp = buf;
      break;
    }
    default:
      return;
  }
  View->Update();
}

// Replaces the captions set by CreateFilterPages with entries of the word table. Some entries
// serve several controls, such as 29 to 32 for both position groups and 68 for both amplitudes, so
// changing one entry affects more than one page.
void TfPreviews::LanguageFilterPages() {
  auto w = [](uint16_t i) { return KQWordTableGet(i) + ":"; };
  auto spaced = [](uint16_t i) { return std::string(" ").append(KQWordTableGet(i)).append(" "); };
  GroupBox1->SetCaption(spaced(18));
  GroupBox3->SetCaption(spaced(19));
  Label15->SetCaption(KQWordTableGet(20));
  Button4->SetCaption(KQWordTableGet(21));
  Button5->SetCaption(KQWordTableGet(22));
  GroupBox2->SetCaption(spaced(28));
  Label27->SetCaption(w(29));
  Label28->SetCaption(w(30));
  Label23->SetCaption(w(31));
  Label24->SetCaption(w(32));
  Label26->SetCaption(w(33));
  lblShadowColor->SetCaption(w(33));
  Label25->SetCaption(KQWordTableGet(34) + " (%):");
  GroupBox5->SetCaption(spaced(35));
  Label31->SetCaption(w(36));
  Label32->SetCaption(w(29));
  Label33->SetCaption(w(30));
  Label29->SetCaption(w(31));
  Label30->SetCaption(w(32));
  GroupBox6->SetCaption(spaced(67));
  Label34->SetCaption(KQWordTableGet(68));
  Label35->SetCaption(KQWordTableGet(69));
  Label36->SetCaption(KQWordTableGet(70));
  CheckBox2->SetCaption(KQWordTableGet(71));
  GroupBox7->SetCaption(spaced(73));
  Label37->SetCaption(w(66));
  Label38->SetCaption(w(74));
  // Clearing the list drops its selection, so the index is kept and set again once the four names
  // are back.
  const int morph = ListBox2->ItemIndex();
  ListBox2->Items().Clear();
  for (uint16_t i = 75; i <= 78; ++i) ListBox2->Items().Add(KQWordTableGet(i));
  ListBox2->SetItemIndex(morph);
  Label44->SetCaption(KQWordTableGet(68));
  Label45->SetCaption(KQWordTableGet(74));
  lblAddSoftShadow->SetCaption(w(427));
  lblShadowRadius->SetCaption(w(428));
  lblShadowOffset->SetCaption(w(429));
  lblShadowPosition->SetCaption(w(96));
  // Must follow the order of the list built in CreateFilterPages, since kBottomRight, kGlow and
  // the shadow directions in FilterOperation go by index.
  const uint16_t positions[5] = {110, 112, 116, 118, 430};
  for (int i = 0; i < 5; ++i)
    cmbShadowPosition->Items().SetStrings(i, KQWordTableGet(positions[i]));
}
