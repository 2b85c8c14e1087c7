#include "acquire/scanner_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/word_table.h"
#include "platform/canvas.h"
#include "platform/combo_box.h"
#include "platform/edit.h"
#include "platform/page_control.h"
#include "platform/sane_page.h"
#include "platform/std_controls.h"
#include "platform/thread.h"

namespace {

constexpr int kMargin = 8;
constexpr int kRowHeight = 26;
constexpr int kButtonHeight = 25;
constexpr int kAreaWidth = 240;

// The options the first page shows; the scan area has its own boxes there.
bool OnGeneralPage(const std::string& name) {
  return name == "mode" || name == "resolution" || name == "source";
}
bool IsAreaOption(const std::string& name) {
  return name == "tl-x" || name == "tl-y" || name == "br-x" || name == "br-y";
}
// Options a dialog can show and change: one value of a plain type.
bool Editable(const TKQSaneOption& o) {
  return o.Type != TKQSaneOption::okGroup && o.Count == 1 && !o.Name.empty();
}

std::string NumberText(double v, bool Fixed) {
  if (!Fixed) return std::to_string(static_cast<long long>(std::llround(v)));
  // Four decimals at most, without trailing zeros, never in exponent form:
  // a person types "0.0008", not "8e-04".
  const double r = std::round(v * 10000) / 10000;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 4);
  std::string t(buf, res.ptr);
  if (t.find('.') != std::string::npos) {
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t.pop_back();
  }
  if (t == "-0") t = "0";
  return t;
}

bool ParseNumber(std::string t, double& v) {
  t.erase(0, t.find_first_not_of(' '));
  t.erase(t.find_last_not_of(' ') + 1);
  std::replace(t.begin(), t.end(), ',', '.');
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  return !t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size();
}

int32_t TextWidth(const TFont& Font, const std::string& Text) {
  TCanvas c;
  c.Font()->Assign(Font);
  return c.TextWidth(Text);
}

// A button wide enough for its caption.
void FitButton(TButton* b) {
  b->SetBounds(b->Left(), b->Top(), std::max(75, TextWidth(b->Font(), b->Caption()) + 24),
               kButtonHeight);
}

std::string UnitText(int unit) {
  switch (unit) {
    case 1:
      return KQWordTableGet(139);
    case 2:
      return KQWordTableGet(141);
    case 3:
      return "mm";
    case 4:
      return KQWordTableGet(143);
    case 5:
      return "%";
    case 6:
      return "\xC2\xB5s";
    default:
      return {};
  }
}

// A page as a 24-bit picture: one-bit pages are black where the bits are
// set, 16-bit samples give their high byte.
void PageToBitmap(const TKQSanePage& Page, TBitmap& Out) {
  Out.SetPixelFormat(pf24bit);
  Out.SetSize(Page.Width, Page.Height);
  const size_t rowBytes = Page.RowBytes();
  const int sample = Page.Depth == 16 ? 2 : 1;
  for (int y = 0; y < Page.Height; ++y) {
    const uint8_t* s = Page.Rows.data() + static_cast<size_t>(y) * rowBytes;
    uint8_t* d = Out.ScanLine(y);
    for (int x = 0; x < Page.Width; ++x, d += 3) {
      if (Page.Depth == 1) {
        d[0] = d[1] = d[2] = ((s[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      } else if (Page.Channels == 1) {
        d[0] = d[1] = d[2] = s[x * sample + sample - 1];
      } else {
        for (int c = 0; c < 3; ++c) d[2 - c] = s[(x * 3 + c) * sample + sample - 1];
      }
    }
  }
}

}  // namespace

// ---- the scan area box -----------------------------------------------------------

TKQScanAreaBox::TKQScanAreaBox(TComponent* AOwner) : TCustomControl(AOwner) {}

void TKQScanAreaBox::SetBed(double Left, double Top, double Right, double Bottom) {
  bed_[0] = Left;
  bed_[1] = Top;
  bed_[2] = std::max(Right, Left + 1e-6);
  bed_[3] = std::max(Bottom, Top + 1e-6);
  Invalidate();
}

void TKQScanAreaBox::SetArea(double Left, double Top, double Right, double Bottom) {
  area_[0] = Left;
  area_[1] = Top;
  area_[2] = Right;
  area_[3] = Bottom;
  Invalidate();
}

TRect TKQScanAreaBox::BedRect() const {
  // The bed keeps its proportions, centred in the box.
  const double bw = bed_[2] - bed_[0], bh = bed_[3] - bed_[1];
  const int cw = std::max(1, ClientWidth() - 2), ch = std::max(1, ClientHeight() - 2);
  const double scale = std::min(cw / bw, ch / bh);
  const int w = std::max(1, static_cast<int>(bw * scale)),
            h = std::max(1, static_cast<int>(bh * scale));
  const int l = 1 + (cw - w) / 2, t = 1 + (ch - h) / 2;
  return {l, t, l + w, t + h};
}

void TKQScanAreaBox::Paint() {
  TCanvas* c = Canvas();
  c->Brush()->Color = clBtnShadow;
  c->FillRect(ClientRect());
  const TRect bed = BedRect();
  if (HasPreview()) {
    c->StretchDraw(bed, &preview_);
  } else {
    c->Brush()->Color = clWhite;
    c->FillRect(bed);
  }
  const double sx = (bed.Right - bed.Left) / (bed_[2] - bed_[0]);
  const double sy = (bed.Bottom - bed.Top) / (bed_[3] - bed_[1]);
  const TRect a{bed.Left + static_cast<int>(std::lround((area_[0] - bed_[0]) * sx)),
                bed.Top + static_cast<int>(std::lround((area_[1] - bed_[1]) * sy)),
                bed.Left + static_cast<int>(std::lround((area_[2] - bed_[0]) * sx)),
                bed.Top + static_cast<int>(std::lround((area_[3] - bed_[1]) * sy))};
  c->Brush()->Color = clRed;
  c->FrameRect(a);
  c->FrameRect({a.Left + 1, a.Top + 1, a.Right - 1, a.Bottom - 1});
}

void TKQScanAreaBox::ToBed(int X, int Y, double& mx, double& my) const {
  const TRect bed = BedRect();
  const double fx = static_cast<double>(X - bed.Left) / std::max(1, bed.Right - bed.Left);
  const double fy = static_cast<double>(Y - bed.Top) / std::max(1, bed.Bottom - bed.Top);
  mx = bed_[0] + std::clamp(fx, 0.0, 1.0) * (bed_[2] - bed_[0]);
  my = bed_[1] + std::clamp(fy, 0.0, 1.0) * (bed_[3] - bed_[1]);
}

void TKQScanAreaBox::MouseDown(TMouseButton Button, TShiftState, int X, int Y) {
  if (Button != mbLeft) return;
  dragging_ = true;
  ToBed(X, Y, dragX_, dragY_);
}

void TKQScanAreaBox::MouseMove(TShiftState, int X, int Y) {
  if (!dragging_) return;
  double x = 0, y = 0;
  ToBed(X, Y, x, y);
  SetArea(std::min(x, dragX_), std::min(y, dragY_), std::max(x, dragX_), std::max(y, dragY_));
}

void TKQScanAreaBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button != mbLeft || !dragging_) return;
  MouseMove(Shift, X, Y);
  dragging_ = false;
  // A click without a drag draws nothing.
  if (area_[2] - area_[0] <= 0 || area_[3] - area_[1] <= 0) return;
  if (OnChange) OnChange(this);
}

// ---- the form ------------------------------------------------------------------------

TKQScannerForm::TKQScannerForm(TComponent* AOwner, const TKQScannerDialogRequest& Request,
                               std::shared_ptr<TKQSaneHandle> Device, TKQSaneSettings& Settings)
    : TForm(AOwner),
      request_(Request),
      device_(std::move(Device)),
      settings_(Settings),
      work_(Settings) {
  SetCaption(Request.Title);
  SetClientSize(640, 460);
  SetBorderIcons(TBorderIcons{biSystemMenu});
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  options_ = device_->Options();
  // The scanner as it is now, for Cancel.
  for (const TKQSaneOption& o : options_) {
    if (!Editable(o) || !o.Active || !o.Settable || o.Type == TKQSaneOption::okButton) continue;
    double v = 0;
    std::string t;
    if (o.Type == TKQSaneOption::okString) {
      if (device_->GetText(o.Name, t)) before_.RecordText(o.Name, t);
    } else if (device_->GetNumber(o.Name, v)) {
      before_.RecordNumber(o.Name, v);
    }
  }
  BuildControls();
  LoadControls();
  OnActivate = [this](TObject*) { Arrange(); };
  OnResize = [this](TObject*) { Arrange(); };
  OnClose = [this](TObject*, TCloseAction&) {
    // Closed other than by Scan or OK: the scanner goes back as it was.
    if (ModalResult() != mrOk) {
      result_ = kqsdCancel;
      before_.Apply(*device_);
    }
  };
}

TKQScannerForm::~TKQScannerForm() = default;

const TKQSaneOption* TKQScannerForm::FindOption(const std::string& Name) const {
  for (const TKQSaneOption& o : options_)
    if (o.Name == Name) return &o;
  return nullptr;
}

TKQScannerForm::Row* TKQScannerForm::FindRow(const std::string& Name) {
  for (auto& r : rows_)
    if (r->name == Name) return r.get();
  return nullptr;
}

TWinControl* TKQScannerForm::OptionControl(const std::string& Name) const {
  for (auto& r : rows_)
    if (r->name == Name) return r->control;
  return nullptr;
}

std::string TKQScannerForm::OptionTitle(const TKQSaneOption& o) const {
  if (o.Name == "brightness") return KQWordTableGet(8);
  if (o.Name == "contrast") return KQWordTableGet(7);
  if (o.Name == "threshold") return KQWordTableGet(24);
  return o.Title.empty() ? o.Name : o.Title;
}

std::string TKQScannerForm::ValueText(const std::string& Value) const {
  if (Value == "Color" || Value == "Colour") return KQWordTableGet(33);
  if (Value == "Gray" || Value == "Grey") return KQWordTableGet(27);
  return Value;
}

void TKQScannerForm::BuildControls() {
  pgOptions = new TPageControl(this);
  pgOptions->SetParent(this);
  pgOptions->SetBounds(kMargin + kAreaWidth + kMargin, kMargin,
                       ClientWidth() - kAreaWidth - 3 * kMargin,
                       ClientHeight() - kButtonHeight - 3 * kMargin);
  tabGeneral = new TTabSheet(this);
  tabGeneral->SetPageControl(pgOptions);

  pbArea = new TKQScanAreaBox(this);
  pbArea->SetParent(this);
  pbArea->SetBounds(kMargin, kMargin, kAreaWidth, 300);
  pbArea->OnChange = [this](TObject*) { AreaDrawn(); };
  btnPreview = new TButton(this);
  btnPreview->SetParent(this);
  btnPreview->SetBounds(kMargin, kMargin + 300 + kMargin, 75, kButtonHeight);
  btnPreview->OnClick = [this](TObject*) { PreviewScan(); };

  btnScan = new TButton(this);
  btnScan->SetParent(this);
  btnScan->SetDefault(true);
  btnScan->SetModalResult(mrOk);
  btnScan->OnClick = [this](TObject* s) { ScanClick(s); };
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->OnClick = [this](TObject* s) { CancelClick(s); };

  // How many rows a page holds.
  const TRect display = pgOptions->DisplayRect();
  const int perPage = std::max(1, (display.Bottom - display.Top - kMargin) / kRowHeight);

  // The first page: mode, resolution, source, options of no group, then the area.
  std::vector<const TKQSaneOption*> general;
  for (const char* n : {"mode", "resolution", "source"})
    if (const TKQSaneOption* o = FindOption(n); o && Editable(*o)) general.push_back(o);
  for (const TKQSaneOption& o : options_) {
    if (o.Type == TKQSaneOption::okGroup) break;
    if (Editable(o) && !OnGeneralPage(o.Name) && !IsAreaOption(o.Name)) general.push_back(&o);
  }
  auto newSheet = [this](const std::string& title) {
    auto* sheet = new TTabSheet(this);
    sheet->SetPageControl(pgOptions);
    groupSheets_.push_back(sheet);
    groupTitles_.push_back(title);
    return sheet;
  };
  TTabSheet* sheet = tabGeneral;
  int used = 0;
  int part = 1;
  auto place = [&](const TKQSaneOption* o, const std::string& title) {
    if (used == perPage) {
      sheet = newSheet(title + " (" + std::to_string(++part) + ")");
      used = 0;
    }
    AddRow(sheet, *o);
    ++used;
  };
  for (const TKQSaneOption* o : general) place(o, "");
  // The scan area as four boxes in millimetres.
  const bool hasArea =
      FindOption("tl-x") && FindOption("br-x") && FindOption("tl-y") && FindOption("br-y");
  if (hasArea) {
    TLabel** labels[4] = {&lblLeft, &lblTop, &lblWidth, &lblHeight};
    TEdit** edits[4] = {&edtLeft, &edtTop, &edtWidth, &edtHeight};
    const char* names[4] = {"area-left", "area-top", "area-width", "area-height"};
    for (int i = 0; i < 4; ++i) {
      if (used == perPage) {
        sheet = newSheet(" (" + std::to_string(++part) + ")");
        used = 0;
      }
      auto row = std::make_unique<Row>();
      row->name = names[i];
      *labels[i] = new TLabel(this);
      (*labels[i])->SetParent(sheet);
      row->label = *labels[i];
      *edits[i] = new TEdit(this);
      (*edits[i])->SetParent(sheet);
      (*edits[i])->OnExit = [this](TObject*) {
        if (!loading_ && areaDirty_) AreaEdited();
      };
      (*edits[i])->OnChange = [this](TObject*) {
        if (!loading_) areaDirty_ = true;
      };
      row->control = *edits[i];
      row->unit = new TLabel(this);
      row->unit->SetParent(sheet);
      row->unit->SetCaption("mm");
      rows_.push_back(std::move(row));
      ++used;
    }
  } else {
    lblLeft = lblTop = lblWidth = lblHeight = nullptr;
    edtLeft = edtTop = edtWidth = edtHeight = nullptr;
  }

  // The other options, a page for each group.
  std::string group;
  bool grouped = false;
  for (const TKQSaneOption& o : options_) {
    if (o.Type == TKQSaneOption::okGroup) {
      group = o.Title;
      grouped = true;
      sheet = nullptr;
      continue;
    }
    if (!grouped || !Editable(o) || OnGeneralPage(o.Name) || IsAreaOption(o.Name)) continue;
    if (!sheet) {
      sheet = newSheet(group);
      used = 0;
      part = 1;
    }
    place(&o, group);
  }
}

void TKQScannerForm::AddRow(TWinControl* Parent, const TKQSaneOption& o) {
  auto row = std::make_unique<Row>();
  row->name = o.Name;
  Row* r = row.get();
  const bool list = o.Constraint == TKQSaneOption::olStringList ||
                    (o.Constraint == TKQSaneOption::olWordList &&
                     (o.Type == TKQSaneOption::okInt || o.Type == TKQSaneOption::okFixed));
  if (o.Type == TKQSaneOption::okBool) {
    auto* c = new TCheckBox(this);
    c->SetParent(Parent);
    c->OnClick = [this, r](TObject*) { RowChanged(*r); };
    r->control = c;
  } else if (o.Type == TKQSaneOption::okButton) {
    auto* b = new TButton(this);
    b->SetParent(Parent);
    b->OnClick = [this, r](TObject*) { RowChanged(*r); };
    r->control = b;
  } else {
    r->label = new TLabel(this);
    r->label->SetParent(Parent);
    if (list) {
      auto* c = new TComboBox(this);
      c->SetParent(Parent);
      c->SetStyle(csDropDownList);
      c->OnChange = [this, r](TObject*) { RowChanged(*r); };
      r->control = c;
    } else {
      auto* e = new TEdit(this);
      e->SetParent(Parent);
      e->OnExit = [this, r](TObject*) {
        if (!loading_ && static_cast<TEdit*>(r->control)->Modified()) RowChanged(*r);
      };
      r->control = e;
    }
    const std::string unit = UnitText(o.Unit);
    if (!unit.empty()) {
      r->unit = new TLabel(this);
      r->unit->SetParent(Parent);
      r->unit->SetCaption(unit);
    }
  }
  rows_.push_back(std::move(row));
}

void TKQScannerForm::UpdateLanguage() {
  btnScan->SetCaption(KQWordTableGet(request_.SettingsOnly ? 3 : 158));
  btnCancel->SetCaption(KQWordTableGet(4));
  btnPreview->SetCaption(KQWordTableGet(0));
  tabGeneral->SetCaption(KQWordTableGet(434));
  for (size_t i = 0; i < groupSheets_.size(); ++i) {
    std::string t = groupTitles_[i];
    if (t == "Advanced") t = KQWordTableGet(45);
    if (!t.empty() && t[0] == ' ') t = KQWordTableGet(434) + t;
    groupSheets_[i]->SetCaption(t);
  }
  static const uint16_t areaWords[4] = {29, 30, 31, 32};
  TLabel* areaLabels[4] = {lblLeft, lblTop, lblWidth, lblHeight};
  for (int i = 0; i < 4; ++i)
    if (areaLabels[i]) areaLabels[i]->SetCaption(KQWordTableGet(areaWords[i]) + ":");
  for (auto& r : rows_) {
    const TKQSaneOption* o = FindOption(r->name);
    if (!o) continue;
    if (r->label) r->label->SetCaption(OptionTitle(*o) + ":");
    if (auto* c = dynamic_cast<TCheckBox*>(r->control)) c->SetCaption(OptionTitle(*o));
    if (auto* b = dynamic_cast<TButton*>(r->control)) b->SetCaption(OptionTitle(*o));
  }
  // Translated list items.
  LoadControls();
  Arrange();
}

void TKQScannerForm::Arrange() {
  const int w = ClientWidth(), h = ClientHeight();
  // The buttons at the bottom right, wide enough for their captions.
  FitButton(btnScan);
  FitButton(btnCancel);
  FitButton(btnPreview);
  const int by = h - kMargin - kButtonHeight;
  btnCancel->SetBounds(w - kMargin - btnCancel->Width(), by, btnCancel->Width(), kButtonHeight);
  btnScan->SetBounds(btnCancel->Left() - kMargin - btnScan->Width(), by, btnScan->Width(),
                     kButtonHeight);
  const int areaHeight = by - 3 * kMargin - kButtonHeight;
  pbArea->SetBounds(kMargin, kMargin, kAreaWidth, areaHeight);
  btnPreview->SetBounds(kMargin, kMargin + areaHeight + kMargin, btnPreview->Width(),
                        kButtonHeight);
  pgOptions->SetBounds(2 * kMargin + kAreaWidth, kMargin, w - kAreaWidth - 3 * kMargin,
                       by - 2 * kMargin);
  const TRect display = pgOptions->DisplayRect();
  const int sheetWidth = display.Right - display.Left;
  // Rows down each page; the labels' column as wide as its longest label.
  std::vector<TWinControl*> sheets;
  for (auto& r : rows_) {
    TWinControl* p = r->control->Parent();
    if (std::find(sheets.begin(), sheets.end(), p) == sheets.end()) sheets.push_back(p);
  }
  for (TWinControl* sheet : sheets) {
    int labelWidth = 0, unitWidth = 0;
    for (auto& r : rows_) {
      if (r->control->Parent() != sheet) continue;
      if (r->label) labelWidth = std::max(labelWidth, r->label->Width());
      if (r->unit) unitWidth = std::max(unitWidth, r->unit->Width());
    }
    int y = kMargin;
    const int x = kMargin + labelWidth + (labelWidth ? kMargin : 0);
    for (auto& r : rows_) {
      if (r->control->Parent() != sheet) continue;
      if (auto* b = dynamic_cast<TButton*>(r->control)) {
        FitButton(b);
        b->SetBounds(kMargin, y, b->Width(), kButtonHeight);
      } else if (dynamic_cast<TCheckBox*>(r->control)) {
        r->control->SetBounds(kMargin, y + 3, sheetWidth - 2 * kMargin, 17);
      } else {
        r->label->SetBounds(kMargin, y + 4, r->label->Width(), r->label->Height());
        const int right = sheetWidth - kMargin - (unitWidth ? unitWidth + 4 : 0);
        r->control->SetBounds(x, y, std::max(40, right - x), 21);
        if (r->unit)
          r->unit->SetBounds(r->control->Left() + r->control->Width() + 4, y + 4, r->unit->Width(),
                             r->unit->Height());
      }
      y += kRowHeight;
    }
  }
}

void TKQScannerForm::LoadRow(Row& r, const TKQSaneOption* o) {
  if (!o) {
    r.control->SetEnabled(false);
    return;
  }
  r.control->SetEnabled(o->Active && o->Settable);
  if (r.label) r.label->SetEnabled(o->Active);
  const bool fixed = o->Type == TKQSaneOption::okFixed;
  if (auto* c = dynamic_cast<TCheckBox*>(r.control)) {
    double v = 0;
    c->SetChecked(o->Active && device_->GetNumber(o->Name, v) && v != 0);
  } else if (auto* c = dynamic_cast<TComboBox*>(r.control)) {
    std::string now;
    double v = 0;
    const bool text = o->Type == TKQSaneOption::okString;
    const bool have =
        o->Active && (text ? device_->GetText(o->Name, now) : device_->GetNumber(o->Name, v));
    r.values.clear();
    std::vector<std::string> shown;
    if (text) {
      r.values = o->Strings;
      for (auto& s : o->Strings) shown.push_back(ValueText(s));
    } else {
      for (double w : o->Words) {
        r.values.push_back(NumberText(w, fixed));
        shown.push_back(NumberText(w, fixed));
      }
      now = NumberText(v, fixed);
    }
    c->Items().Assign(shown);
    int index = -1;
    for (size_t i = 0; i < r.values.size(); ++i)
      if (have && r.values[i] == now) index = static_cast<int>(i);
    c->SetItemIndex(index);
  } else if (auto* e = dynamic_cast<TEdit*>(r.control)) {
    std::string t;
    double v = 0;
    if (!o->Active)
      t.clear();
    else if (o->Type == TKQSaneOption::okString)
      device_->GetText(o->Name, t);
    else if (device_->GetNumber(o->Name, v))
      t = NumberText(v, fixed);
    e->SetText(t);
    e->SetModified(false);
  }
}

void TKQScannerForm::LoadArea() {
  if (!edtLeft) return;
  const TKQSaneOption* x = FindOption("tl-x");
  const TKQSaneOption* y = FindOption("tl-y");
  const TKQSaneOption* rx = FindOption("br-x");
  const TKQSaneOption* ry = FindOption("br-y");
  if (x && y && rx && ry && x->Constraint == TKQSaneOption::olRange &&
      y->Constraint == TKQSaneOption::olRange && rx->Constraint == TKQSaneOption::olRange &&
      ry->Constraint == TKQSaneOption::olRange)
    pbArea->SetBed(x->Min, y->Min, rx->Max, ry->Max);
  double v[4] = {0, 0, 0, 0};
  const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
  for (int i = 0; i < 4; ++i) device_->GetNumber(names[i], v[i]);
  pbArea->SetArea(v[0], v[1], v[2], v[3]);
  edtLeft->SetText(NumberText(v[0], true));
  edtTop->SetText(NumberText(v[1], true));
  edtWidth->SetText(NumberText(v[2] - v[0], true));
  edtHeight->SetText(NumberText(v[3] - v[1], true));
  const bool active = x && x->Active && x->Settable;
  for (TEdit* e : {edtLeft, edtTop, edtWidth, edtHeight}) e->SetEnabled(active);
  areaDirty_ = false;
}

void TKQScannerForm::LoadControls() {
  loading_ = true;
  options_ = device_->Options();
  for (auto& r : rows_)
    if (r->name.rfind("area-", 0) != 0) LoadRow(*r, FindOption(r->name));
  LoadArea();
  // A page whose options are all out of use has no tab until one comes into use.
  for (TTabSheet* sheet : groupSheets_) {
    bool used = false;
    for (auto& r : rows_) {
      const TKQSaneOption* o = FindOption(r->name);
      used = used || (r->control->Parent() == sheet && o && o->Active);
    }
    sheet->SetTabVisible(used);
    if (!used && pgOptions->ActivePage() == sheet) pgOptions->SetActivePage(tabGeneral);
  }
  loading_ = false;
}

void TKQScannerForm::RowChanged(Row& r) {
  if (loading_) return;
  const TKQSaneOption* o = FindOption(r.name);
  if (!o) return;
  if (dynamic_cast<TButton*>(r.control)) {
    device_->Press(o->Name);
  } else if (auto* c = dynamic_cast<TCheckBox*>(r.control)) {
    work_.SetNumber(*device_, o->Name, c->Checked() ? 1 : 0);
  } else if (auto* c = dynamic_cast<TComboBox*>(r.control)) {
    const int i = c->ItemIndex();
    if (i >= 0 && i < static_cast<int>(r.values.size())) {
      double v = 0;
      if (o->Type == TKQSaneOption::okString)
        work_.SetText(*device_, o->Name, r.values[static_cast<size_t>(i)]);
      else if (ParseNumber(r.values[static_cast<size_t>(i)], v))
        work_.SetNumber(*device_, o->Name, v);
    }
  } else if (auto* e = dynamic_cast<TEdit*>(r.control)) {
    double v = 0;
    if (o->Type == TKQSaneOption::okString)
      work_.SetText(*device_, o->Name, e->Text());
    else if (ParseNumber(e->Text(), v))
      work_.SetNumber(*device_, o->Name, v);
  }
  // The scanner may have changed other options with it.
  LoadControls();
}

namespace {

// A new area on the scanner: the far corners first, so that the near ones
// never pass them, and again last.
void PutArea(TKQSaneHandle& h, TKQSaneSettings& s, double l, double t, double r, double b) {
  h.SetNumber("br-x", std::max(r, l));
  h.SetNumber("br-y", std::max(b, t));
  s.SetNumber(h, "tl-x", l);
  s.SetNumber(h, "tl-y", t);
  s.SetNumber(h, "br-x", r);
  s.SetNumber(h, "br-y", b);
}

}  // namespace

void TKQScannerForm::AreaEdited() {
  double v[4];
  TEdit* edits[4] = {edtLeft, edtTop, edtWidth, edtHeight};
  for (int i = 0; i < 4; ++i)
    if (!ParseNumber(edits[i]->Text(), v[i])) {
      LoadControls();
      return;
    }
  PutArea(*device_, work_, v[0], v[1], v[0] + std::max(0.0, v[2]), v[1] + std::max(0.0, v[3]));
  LoadControls();
}

void TKQScannerForm::AreaDrawn() {
  PutArea(*device_, work_, pbArea->AreaLeft(), pbArea->AreaTop(), pbArea->AreaRight(),
          pbArea->AreaBottom());
  LoadControls();
}

void TKQScannerForm::CommitEdits() {
  for (auto& r : rows_)
    if (auto* e = dynamic_cast<TEdit*>(r->control); e && e->Modified() && r->name.rfind("area-", 0))
      RowChanged(*r);
  if (areaDirty_) AreaEdited();
}

bool TKQScannerForm::PreviewScan() {
  CommitEdits();
  TKQSaneHandle& h = *device_;
  double res = 0;
  const bool hasRes = h.GetNumber("resolution", res);
  const char* names[4] = {"tl-x", "tl-y", "br-x", "br-y"};
  double area[4];
  bool hasArea = edtLeft != nullptr;
  for (int i = 0; i < 4 && hasArea; ++i) hasArea = h.GetNumber(names[i], area[i]);
  // As fine as the box shows the bed, within what the scanner offers.
  if (hasRes && hasArea) {
    const TRect bed = pbArea->BedRect();
    const TKQSaneOption* x = FindOption("br-x");
    const double bedInches =
        x && x->Constraint == TKQSaneOption::olRange
            ? (x->Max - (FindOption("tl-x") ? FindOption("tl-x")->Min : 0)) / 25.4
            : 8.5;
    double want = (bed.Right - bed.Left) / std::max(bedInches, 0.1);
    if (const TKQSaneOption* r = FindOption("resolution")) {
      if (r->Constraint == TKQSaneOption::olRange) {
        want = std::clamp(want, r->Min, r->Max);
        if (r->Quant > 0) want = r->Min + std::ceil((want - r->Min) / r->Quant) * r->Quant;
      } else if (r->Constraint == TKQSaneOption::olWordList && !r->Words.empty()) {
        double pick = *std::max_element(r->Words.begin(), r->Words.end());
        for (double w : r->Words)
          if (w >= want && w < pick) pick = w;
        want = pick;
      }
    }
    h.SetNumber("resolution", want);
    for (const char* n : {"br-x", "br-y"}) {
      const TKQSaneOption* o = FindOption(n);
      if (o && o->Constraint == TKQSaneOption::olRange) h.SetNumber(n, o->Max);
    }
    for (const char* n : {"tl-x", "tl-y"}) {
      const TKQSaneOption* o = FindOption(n);
      if (o && o->Constraint == TKQSaneOption::olRange) h.SetNumber(n, o->Min);
    }
  }
  TKQSanePage page;
  TKQSaneParameters params;
  const bool ok = KQSaneStartPage(h, page, params) && KQSaneReadPage(h, page, params);
  h.Cancel();
  if (hasRes) h.SetNumber("resolution", res);
  if (hasArea) {
    TKQSaneSettings scratch;
    PutArea(h, scratch, area[0], area[1], area[2], area[3]);
  }
  if (ok && page.Width > 0 && page.Height > 0) {
    PageToBitmap(page, *pbArea->Preview());
    pbArea->Invalidate();
  }
  LoadControls();
  return ok;
}

void TKQScannerForm::ScanClick(TObject*) {
  CommitEdits();
  settings_ = work_;
  result_ = request_.SettingsOnly ? kqsdOK : kqsdScan;
}

void TKQScannerForm::CancelClick(TObject*) {
  result_ = kqsdCancel;
}

TKQScannerDialogResult KQRunScannerForm(const TKQScannerDialogRequest& Request,
                                        TKQSaneSettings& Settings) {
  TKQScannerDialogResult result = kqsdCancel;
  // Forms live on the user-interface thread; an acquisition on a worker waits for it.
  TThread::Synchronize(nullptr, [&] {
    std::shared_ptr<TKQSaneHandle> device = KQSaneUseDevice(Request.DeviceName);
    if (!device) return;
    Settings.Apply(*device);
    auto form = std::make_unique<TKQScannerForm>(nullptr, Request, device, Settings);
    form->UpdateLanguage();
    form->ShowModal();
    result = form->Result();
  });
  return result;
}
