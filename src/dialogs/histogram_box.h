#pragma once

// THistogramBox: the histogram of an image, 256 levels of red, green, blue,
// grey and hue counts drawn as bars or lines, with optional count and level
// labels and a colour bar, and one level or a range of levels marked with
// the mouse. The data comes from an attached processing component, a
// bitmap, or a histogram handed over.

#include <cstdint>
#include <memory>

#include "base/kq_set.h"
#include "dialogs/surface_control.h"
#include "proc/proc_analysis_types.h"

class TKQBitmap;
class TPictrelProc;

// In the bit order of TKQHistogramContent.
enum THistogramKindItem : int { hkRed, hkGreen, hkBlue, hkGray, hkHue };
using THistogramKind = TKQSet<THistogramKindItem, 5>;
enum THistogramLabel : int { hlVertical, hlHorizontal };
using THistogramLabels = TKQSet<THistogramLabel, 2>;
enum THistogramStyle : int { hsBars, hsLines, hsFilledLines };
enum THistogramMouseInteract : int { mhNone, mhSelectValue, mhSelectRange };

class THistogramBox : public TKQSurfaceControl {
 public:
  explicit THistogramBox(TComponent* AOwner);
  ~THistogramBox() override;

  TPictrelProc* AttachedPictrelProc() const { return fProc; }
  void SetAttachedPictrelProc(TPictrelProc* Value);
  TColor Background() const { return fBackground; }
  void SetBackground(TColor Value);
  THistogramKind HistogramKind() const { return fKind; }
  void SetHistogramKind(THistogramKind Value);
  THistogramLabels Labels() const { return fLabels; }
  void SetLabels(THistogramLabels Value);
  bool CompBar() const { return fCompBar; }
  void SetCompBar(bool Value);
  THistogramStyle HistogramStyle() const { return fStyle; }
  void SetHistogramStyle(THistogramStyle Value);
  TColor GrayColor() const { return fGrayColor; }
  void SetGrayColor(TColor Value) { fGrayColor = Value; }
  THistogramMouseInteract MouseInteract() const { return fMouse; }
  void SetMouseInteract(THistogramMouseInteract Value);
  TColor SelectionColor() const { return fSelectionColor; }
  void SetSelectionColor(TColor Value);
  // The graph's left edge after the last drawing.
  int32_t HistogramAbsXPos() const { return fX0; }
  // The marked levels; -1 when nothing is marked. Writing a negative value
  // clears both markers.
  int32_t MinSelected() const;
  int32_t MaxSelected() const;
  void SetMinSelected(int32_t Value);
  void SetMaxSelected(int32_t Value);
  // The font of the labels.
  TFont& Font() { return fFont; }

  // Draws the attached component's histogram (nothing without one or
  // without its bitmap).
  void Update() override;
  void UpdateFromBitmap(TKQBitmap* Bitmap);
  void UpdateFromHistogram(const TKQHistogram& Histogram);

  TNotifyEvent OnSelectionChanging;
  TNotifyEvent OnSelectionChanged;

 protected:
  void Paint() override;
  void Resize() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  TKQHistogramContent Content() const;
  // 359 for a hue-only histogram, else 255.
  int32_t LevelMax() const;
  int32_t GraphWidth() const;
  int32_t MarkerLevel(int32_t Marker) const;
  int32_t MarkerAt(int32_t Level) const;

  TFont fFont;
  TPictrelProc* fProc = nullptr;
  TColor fBackground = static_cast<TColor>(0xFFFFFF);
  THistogramKind fKind{hkGray};
  THistogramLabels fLabels{hlVertical, hlHorizontal};
  bool fCompBar = true;
  THistogramStyle fStyle = hsBars;
  TColor fGrayColor = clBlack;
  THistogramMouseInteract fMouse = mhNone;
  TColor fSelectionColor = static_cast<TColor>(255);
  int32_t fX0 = 0;
  int32_t fMarker[2] = {0, 0};
  bool fHeld[2] = {false, false};
};
