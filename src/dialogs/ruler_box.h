#pragma once

// TRulerBox: a graduated ruler along one edge and a band of grips, small
// coloured polygons marking positions on the ruler's scale that the user
// drags. Positions are in ruler units; OnRulerPosChange tells of every move.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/surface_control.h"

enum TGripsDir : int { gdUp, gdDown };
enum TRulerDir : int { rdHorizontal, rdVertical };

using TRulerPosChangeEvent = std::function<void(TObject* Sender, int32_t Grip)>;
using TRulerGripClickEvent = std::function<void(TObject* Sender, int32_t Grip)>;
using TRulerGripDblClickEvent = std::function<void(TObject* Sender, int32_t Grip)>;
using TRulerClickEvent = std::function<void(TObject* Sender, double ps)>;

// The label of a ruler value: hexadecimal digits of its whole part (with a
// "-" for negative values), or the value to three decimals in general format.
std::string KQRulerLabel(double v, bool Hex);

class TRulerBox : public TKQSurfaceControl {
 public:
  explicit TRulerBox(TComponent* AOwner);
  ~TRulerBox() override;

  double ViewPos() const { return fViewPos; }
  void SetViewPos(double Value);
  TColor Background() const { return fBackground; }
  void SetBackground(TColor Value);
  int32_t GripBaseDim() const { return fGripBaseDim; }
  void SetGripBaseDim(int32_t Value);
  TGripsDir GripsDir() const { return fGripsDir; }
  void SetGripsDir(TGripsDir Value);
  bool Ruler() const { return fRuler; }
  void SetRuler(bool Value);
  double DotPerUnit() const { return fDotPerUnit; }
  void SetDotPerUnit(double Value);
  double Frequency() const { return fFrequency; }
  void SetFrequency(double Value);
  double LabelFreq() const { return fLabelFreq; }
  void SetLabelFreq(double Value);
  TColor RulerColor() const { return fRulerColor; }
  void SetRulerColor(TColor Value);
  TRulerDir RulerDir() const { return fRulerDir; }
  void SetRulerDir(TRulerDir Value);
  double ViewMin() const { return fViewMin; }
  void SetViewMin(double Value);
  double ViewMax() const { return fViewMax; }
  void SetViewMax(double Value);
  int32_t MaxGripHeight() const { return fMaxGripHeight; }
  void SetMaxGripHeight(int32_t Value);
  bool Inverted() const { return fInverted; }
  void SetInverted(bool Value);
  bool FitInView() const { return fFitInView; }
  void SetFitInView(bool Value);
  int32_t GripsCount() const { return static_cast<int32_t>(fGrips.size()); }
  void SetGripsCount(int32_t Value);
  bool HexLabels() const { return fHexLabels; }
  void SetHexLabels(bool Value);
  double ScrollRate() const { return fScrollRate; }
  void SetScrollRate(double Value) { fScrollRate = Value; }
  int32_t OffsetX() const { return fOffsetX; }
  void SetOffsetX(int32_t Value);
  int32_t OffsetY() const { return fOffsetY; }
  void SetOffsetY(int32_t Value);
  TFont& Font() { return fFont; }

  // Per grip; indexes past the end read 0 and are ignored on writing.
  double GripsPos(int32_t i) const;
  void SetGripsPos(int32_t i, double v);
  TColor GripsColor(int32_t i) const;
  void SetGripsColor(int32_t i, TColor v);
  int32_t GripsKind(int32_t i) const;
  void SetGripsKind(int32_t i, int32_t v);
  double GripsMin(int32_t i) const;
  double GripsMax(int32_t i) const;

  // The pixel along the axis of a ruler value.
  int32_t ValueToPixel(double v) const;
  // The grip whose polygon's box holds the surface point, the last first; -1 none.
  int32_t GripAt(int32_t x, int32_t y) const;
  // Redraws both bands into the surface (DotPerUnit first follows FitInView).
  void Update() override;

  TRulerPosChangeEvent OnRulerPosChange;
  TRulerGripClickEvent OnRulerGripClick;
  TRulerGripDblClickEvent OnRulerGripDblClick;
  TRulerClickEvent OnRulerClick;

 protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  struct TGrip {
    double Pos = 0;
    TColor Color = clBtnFace;
    uint8_t Kind = 0;
    double Min = 0, Max = 0;
  };
  int32_t BandThickness() const;
  int32_t AxisLength() const;
  void ClampView();
  std::vector<TPoint> GripPolygon(int32_t i) const;
  void DrawGrips();
  void DrawRuler();
  void DrawTicks(TCanvas& c, double Freq, int32_t Length, bool Labels);
  double PixelToValue(int32_t Pixel) const;
  void ScrollPastEnd(int32_t Grip, bool LowEnd);

  TFont fFont;
  std::vector<TGrip> fGrips;
  double fViewPos = 0, fDotPerUnit = 1, fFrequency = 10, fLabelFreq = 40;
  double fViewMin = 0, fViewMax = 0, fScrollRate = 1;
  TColor fBackground = clBtnFace, fRulerColor = clBtnFace;
  int32_t fGripBaseDim = 12, fMaxGripHeight = 15, fOffsetX = 0, fOffsetY = 0;
  TGripsDir fGripsDir = gdUp;
  TRulerDir fRulerDir = rdHorizontal;
  bool fRuler = true, fInverted = false, fFitInView = false, fHexLabels = false;
  // The grip held between a press and the release.
  int32_t fHeld = -1;
  TPoint fPress{};
  int32_t fStartPixel = 0;
};
