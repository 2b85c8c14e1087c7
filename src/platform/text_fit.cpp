#include "platform/text_fit.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/image.h"
#include "platform/messages.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"

namespace {

// Between a control and the one it was moved away from.
constexpr int32_t kGapX = 4;
constexpr int32_t kGapY = 2;
// A neighbour this close to a moved control's far side moves along with it.
constexpr int32_t kAttached = 2;
// A group box's etched frame and a pixel beside it.
constexpr int32_t kFrame = 3;
// Rounds of fitting; each one that changes nothing ends it.
constexpr int kRounds = 6;
// Between a caption's text and the control beside it, at the dialog face's
// size (8 points); larger faces keep proportionally more.
constexpr int32_t kCaptionGap = 4;
constexpr int32_t kCaptionGapPoints = 8;

bool Backdrop(TControl* c) {
  return c->Align() == alClient || dynamic_cast<TImage*>(c) != nullptr;
}

TAnchors AnchorsOf(TControl* c) {
  auto* s = dynamic_cast<TStdControl*>(c);
  return s != nullptr ? s->Anchors() : TAnchors{akLeft, akTop};
}

bool RightOnly(TControl* c) {
  const TAnchors a = AnchorsOf(c);
  return a.Contains(akRight) && !a.Contains(akLeft);
}

bool BottomOnly(TControl* c) {
  const TAnchors a = AnchorsOf(c);
  return a.Contains(akBottom) && !a.Contains(akTop);
}

bool Overlap(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

bool RowsMeet(const TRect& a, const TRect& b) {
  return a.Top < b.Bottom && b.Top < a.Bottom;
}

bool ColumnsMeet(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right;
}

// The room kept between a caption's text and the control it labels: 4
// pixels at the dialog face's 8 points, more for larger faces.
int32_t CaptionSpacing(const TFont& Font) {
  const int32_t points = Font.Size < 0 ? -Font.Size * 3 / 4 : Font.Size;
  return std::max(kCaptionGap, (kCaptionGap * points + kCaptionGapPoints / 2) / kCaptionGapPoints);
}

// How far right of its left edge a caption's text and that room reach (a
// label is drawn from its left edge); 0 for a control that is no caption.
int32_t CaptionReach(TControl* c) {
  auto* label = dynamic_cast<TLabel*>(c);
  if (label == nullptr || label->Caption().empty()) return 0;
  return std::min(label->TextNeed().cx, label->Width()) + CaptionSpacing(label->Font());
}

class Fitter {
 public:
  bool changed = false;

  void Fit(TWinControl* C) {
    auto* pages = dynamic_cast<TPageControl*>(C);
    for (int i = 0; i < C->ControlCount(); ++i) {
      auto* w = dynamic_cast<TWinControl*>(C->Controls(i));
      if (w == nullptr) continue;
      // Every sheet the user can turn to, shown now or not.
      auto* sheet = pages != nullptr ? dynamic_cast<TTabSheet*>(w) : nullptr;
      if (sheet != nullptr ? sheet->TabVisible() || sheet == pages->ActivePage() : w->Visible())
        Fit(w);
    }
    GrowToText(C);
    Separate(C);
    KeepInside(C);
  }

 private:
  // The children that take part in C's layout.
  static std::vector<TControl*> Placed(TWinControl* C) {
    std::vector<TControl*> out;
    for (int i = 0; i < C->ControlCount(); ++i) {
      TControl* c = C->Controls(i);
      if (c->Visible() && c->Align() == alNone && !Backdrop(c)) out.push_back(c);
    }
    return out;
  }

  void Move(TControl* c, int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
    changed = true;
  }

  void GrowToText(TWinControl* C) {
    for (TControl* c : Placed(C)) {
      auto* s = dynamic_cast<TStdControl*>(c);
      if (s == nullptr) continue;
      const TSize need = s->TextNeed();
      const int32_t dw = std::max(need.cx - c->Width(), 0);
      const int32_t dh = std::max(need.cy - c->Height(), 0);
      if (dw == 0 && dh == 0) continue;
      c->SetBounds(RightOnly(c) ? c->Left() - dw : c->Left(),
                   BottomOnly(c) ? c->Top() - dh : c->Top(), c->Width() + dw, c->Height() + dh);
      changed = true;
    }
  }

  // Moves c, and what is attached to the side it moves away from, by (dx, dy).
  void MoveAlong(const std::vector<TControl*>& All, TControl* c, int32_t dx, int32_t dy,
                 std::set<TControl*>& Moved) {
    if (!Moved.insert(c).second) return;
    const TRect old = c->BoundsRect();
    Move(c, dx, dy);
    for (TControl* n : All) {
      if (Moved.count(n) != 0) continue;
      const TRect r = n->BoundsRect();
      const bool right =
          dx > 0 && RowsMeet(r, old) && r.Left >= old.Right && r.Left <= old.Right + kAttached;
      const bool below =
          dy > 0 && ColumnsMeet(r, old) && r.Top >= old.Bottom && r.Top <= old.Bottom + kAttached;
      if (right || below) MoveAlong(All, n, dx, dy, Moved);
    }
  }

  void PushApart(const std::vector<TControl*>& All) {
    // Moves change no control's text or width: each caption is measured once.
    std::vector<int32_t> reach(All.size());
    for (size_t i = 0; i < All.size(); ++i) reach[i] = CaptionReach(All[i]);
    for (size_t guard = 0; guard < 4 * All.size() + 4; ++guard) {
      TControl* a = nullptr;
      TControl* b = nullptr;
      for (size_t i = 0; i < All.size() && a == nullptr; ++i)
        for (size_t j = i + 1; j < All.size(); ++j) {
          if (!Overlap(All[i]->BoundsRect(), All[j]->BoundsRect())) continue;
          a = All[i];
          b = All[j];
          // The one further left (then higher) stays.
          if (b->Left() < a->Left() || (b->Left() == a->Left() && b->Top() < a->Top()))
            std::swap(a, b);
          break;
        }
      if (a == nullptr) {
        // Nothing overlaps: the first control too close after a caption
        // moves right, with what is attached to it.
        int32_t wanted = 0;
        for (size_t i = 0; i < All.size() && a == nullptr; ++i) {
          if (reach[i] == 0) continue;
          const TRect rc = All[i]->BoundsRect();
          wanted = rc.Left + reach[i];
          for (TControl* n : All) {
            const TRect rn = n->BoundsRect();
            if (n != All[i] && RowsMeet(rc, rn) && rn.Left >= rc.Right && rn.Left < wanted) {
              a = All[i];
              b = n;
              break;
            }
          }
        }
        if (a == nullptr) return;
        std::set<TControl*> moved{a};
        MoveAlong(All, b, wanted - b->Left(), 0, moved);
        continue;
      }
      const TRect ra = a->BoundsRect(), rb = b->BoundsRect();
      const int32_t acrossX = ra.Right - rb.Left, acrossY = ra.Bottom - rb.Top;
      std::set<TControl*> moved{a};
      if (rb.Top > ra.Top && acrossY < acrossX) {
        MoveAlong(All, b, 0, acrossY + kGapY, moved);
      } else if (RightOnly(b) && !RightOnly(a) && ra.Left - acrossX - kGapX >= 0) {
        // The right one keeps to its edge: the left one gives way.
        Move(a, -(acrossX + kGapX), 0);
      } else {
        MoveAlong(All, b, acrossX + kGapX, 0, moved);
      }
    }
  }

  // Moves apart what overlaps; controls that stood in one column stay in
  // one when some of them had to move.
  void Separate(TWinControl* C) {
    const std::vector<TControl*> all = Placed(C);
    std::map<int32_t, std::vector<TControl*>> columns;
    for (TControl* c : all)
      if (!RightOnly(c)) columns[c->Left()].push_back(c);
    for (int round = 0; round < 4; ++round) {
      PushApart(all);
      bool aligned = false;
      for (auto& [left, members] : columns) {
        if (members.size() < 2) continue;
        int32_t target = left;
        for (TControl* m : members) target = std::max(target, m->Left());
        for (TControl* m : members) {
          if (m->Left() >= target) continue;
          std::set<TControl*> moved;
          MoveAlong(all, m, target - m->Left(), 0, moved);
          aligned = true;
        }
      }
      if (!aligned) return;
    }
  }

  // The part of C's client area its children may take: a group box keeps
  // its frame clear.
  static TRect Room(TWinControl* C) {
    TRect r = C->ClientRect();
    if (dynamic_cast<TGroupBox*>(C) != nullptr) {
      r.Left += kFrame;
      r.Right -= kFrame;
      r.Bottom -= kFrame;
    }
    return r;
  }

  void KeepInside(TWinControl* C) {
    const TRect client = Room(C);
    int32_t dw = 0, dh = 0;
    for (TControl* c : Placed(C)) {
      const TRect r = c->BoundsRect();
      if (r.Right > client.Right) {
        const int32_t over = r.Right - client.Right;
        if (RightOnly(c) && r.Left - over >= client.Left)
          Move(c, -over, 0);
        else
          dw = std::max(dw, over);
      }
      if (r.Bottom > client.Bottom) {
        const int32_t over = r.Bottom - client.Bottom;
        if (BottomOnly(c) && r.Top - over >= client.Top)
          Move(c, 0, -over);
        else
          dh = std::max(dh, over);
      }
    }
    if (dw > 0 || dh > 0) Grow(C, dw, dh);
  }

  void Grow(TWinControl* C, int32_t dw, int32_t dh) {
    if (auto* sheet = dynamic_cast<TTabSheet*>(C); sheet != nullptr && sheet->PageControl()) {
      Grow(sheet->PageControl(), dw, dh);
      return;
    }
    TWinControl* parent = C->Parent();
    const TAlign align = C->Align();
    if (parent != nullptr && align != alNone) {
      // The alignment decides one side (or both); the parent grows for it.
      const bool ownWidth = align == alLeft || align == alRight;
      const bool ownHeight = align == alTop || align == alBottom;
      if ((ownWidth && dw > 0) || (ownHeight && dh > 0)) {
        C->SetBounds(C->Left(), C->Top(), C->Width() + (ownWidth ? dw : 0),
                     C->Height() + (ownHeight ? dh : 0));
        changed = true;
      }
      const int32_t pw = ownWidth ? 0 : dw, ph = ownHeight ? 0 : dh;
      if (pw > 0 || ph > 0) Grow(parent, pw, ph);
      return;
    }
    if (parent != nullptr && !C->ControlStyle().Contains(csAcceptsControls)) return;
    const int32_t left = parent != nullptr && RightOnly(C) ? C->Left() - dw : C->Left();
    const int32_t top = parent != nullptr && BottomOnly(C) ? C->Top() - dh : C->Top();
    C->SetBounds(left, top, C->Width() + dw, C->Height() + dh);
    changed = true;
  }
};

std::set<HWND>& Pending() {
  static std::set<HWND> pending;
  return pending;
}

}  // namespace

void KQFitToText(TWinControl* Root) {
  if (Root == nullptr) return;
  for (int round = 0; round < kRounds; ++round) {
    Fitter f;
    f.Fit(Root);
    if (!f.changed) break;
  }
}

void KQRequestFitToText(TControl* Control) {
  if (Control == nullptr || !Control->Showing()) return;
  TControl* top = Control;
  while (top->Parent() != nullptr) top = top->Parent();
  auto* root = dynamic_cast<TWinControl*>(top);
  if (root == nullptr || !root->HandleAllocated()) return;
  const HWND h = root->Handle();
  if (!Pending().insert(h).second) return;
  if (!PostMessage(h, CM_FITTOTEXT, 0, 0)) Pending().erase(h);
}

void KQFitToTextRequested(TWinControl* Root) {
  if (Root->HandleAllocated()) Pending().erase(Root->Handle());
  KQFitToText(Root);
}
