#pragma once

// TPictrelView: the single-image viewer. It owns a stack of layers (each a
// TKQBitmap placed over layer 0), shows them zoomed and scrolled, keeps a
// selection mask, and creates on first use the input/output and processing
// components that work on its current bitmap.
//
// Object model, construction and the small accessors: pictrel_view.cpp.
// Zoom, scrolling and coordinates: pictrel_view_zoom.cpp. Layers:
// pictrel_view_layers.cpp. Update lock, cursors, keys and message
// dispatch: pictrel_view_dispatch.cpp. Update: pictrel_view_update.cpp;
// painting and the back buffer: pictrel_view_paint.cpp; layer compositing:
// pictrel_view_compose.cpp; the selection outline, its timer and the
// background painter: pictrel_view_outline.cpp. The selection:
// pictrel_view_select.cpp; mouse tools: pictrel_view_mouse.cpp; smooth
// scrolling and zooming: pictrel_view_smooth.cpp; assignment, copying,
// playback and transitions: pictrel_view_services.cpp.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/version.h"
#include "convert/transitions/effects_own.h"
#include "core/defs.h"
#include "core/video_object.h"
#include "core/view_types.h"
#include "core/viewer_options.h"
#include "io/acquire_objects.h"
#include "proc/pictrel_proc.h"
#include "view/coord_tables.h"
#include "view/gestures.h"
#include "view/kq_view.h"
#include "view/layers.h"
#include "view/post_frames.h"

class TKQMask;
class TMemoryStream;
struct TKQLayersStream;
struct TKQSelectionRecord;
class TPictrelIO;
class TTimer;

// An animated polygon of the viewer: points in bitmap pixels, parts
// separated by break markers (x = y = kKQPolyBreak), drawn as a two-colour
// dashed outline. The viewer owns it; its address is the handle.
constexpr int32_t kKQPolyBreak = 0xFFFFF;
struct KQ_API TKQAnimPoly {
  std::vector<TPoint> Points;
  TColor Color1 = 0, Color2 = 0xFFFFFF;
  bool Animated = true;
  int32_t Phase = 0;
  int32_t DashCounter = 0;
  TCanvas* Canvas = nullptr;
  // Bounding box of the points (right and bottom as the points give them).
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Enabled = true;
  bool Sizeable = false;
  bool ShowCenter = false;
  // Dash pixels are plotted only with the viewer's one-pixel bitmap.
  bool HasPixel = false;
  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
};

enum TKQSelOp : int { kqspReplace, kqspAdd };

// How a navigator viewer behaves (see TPictrelView::SetNavigator).
enum TKQNavigatorOption : int {
  kqnoMouseWheelZoom,
  kqnoMarkOuter,
  kqnoDontAssignNavBitmap,
  kqnoDontPaintSrcBitmap,
  kqnoDontRefreshSrcIfNavNotFocused,
};
using TKQNavigatorOptions = TKQSet<TKQNavigatorOption, 5>;
enum TKQSmoothTask : int { kqstScroll, kqstZoom };

using TKQDrawBackgroundEvent =
    std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect, bool& Handled)>;
using TKQDrawCanvasEvent = std::function<void(TObject* Sender, TCanvas* ACanvas, TRect ARect)>;
using TKQMediaNotifyEvent = std::function<void(TObject* Sender, TKQVideoObject* MediaObject,
                                               TKQMediaFountationNotifyType NotifyType)>;
using TKQDrawLayerEvent = std::function<void(TObject* Sender, TKQBitmap* ABitmap, int32_t idx)>;
using TKQDrawLayerGripEvent =
    std::function<void(TObject* Sender, TKQBitmap* ABitmap, int32_t idx, int32_t grip, TRect rect)>;
using TKQDrawPolygonEvent = std::function<void(TObject* Sender, int32_t polygon, int32_t point,
                                               TCanvas* ACanvas, int32_t x, int32_t y)>;

class KQ_API TPictrelView : public TKQView, public TKQProcViewLink {
 public:
  explicit TPictrelView(TComponent* AOwner);
  ~TPictrelView() override;

  // ============================================================ object model
  TBitmap* GetBitmap() override { return fBitmap; }
  TKQBitmap* GetKQBitmap() override { return fKQBitmap; }
  TKQBitmap* GetAlphaChannel() override;
  bool GetHasAlphaChannel() override;
  void RemoveAlphaChannel(bool Merge) override;
  void SetBackground(TColor Value) override;
  void ImageChange() override;

  bool LegacyBitmap() const override { return fLegacyBitmap; }
  void SetLegacyBitmap(bool Value) override;
  // Fills the current bitmap with the background colour, drops its alpha, updates.
  void Clear();
  // A 1 x 1 image of the background colour; the view no longer holds an image.
  void Blank();
  // LayersClear and Blank under one update.
  void ClearAll();
  // The current bitmap is at most 1 x 1.
  virtual bool GetIsEmpty();
  bool IsEmpty() { return GetIsEmpty(); }
  // No image was put into the view and what it shows is only background.
  virtual bool GetIsEmpty2();
  bool IsEmpty2() { return GetIsEmpty2(); }

  // Client size used by all geometry: the control size with OffScreenPaint,
  // the window's client size with a parent form and a window, else 50.
  virtual int32_t GetClientWidth();
  virtual int32_t GetClientHeight();
  // The control has a parent form or a parent window.
  virtual bool HasParentForm();
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;

  bool OffScreenPaint() const { return fOffscreenPaint; }
  void SetOffScreenPaint(bool v) { fOffscreenPaint = v; }
  int32_t MinBitmapSize() const { return fMinBitmapSize; }
  void SetMinBitmapSize(int32_t v) { fMinBitmapSize = v; }
  bool EnableAlphaChannel() const { return fEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool v);
  TKQBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TKQBackgroundStyle v);
  bool DrawVersion() const { return fDrawVersion; }
  void SetDrawVersion(bool v);
  std::string PictrelVersion() const { return PICTREL_COMPONENT_VERSION_STRING; }
  void SetPictrelVersion(const std::string&) {}
  bool DoubleBuffer() const { return fDoubleBuffer; }
  void SetDoubleBuffer(bool v) { fDoubleBuffer = v; }
  int32_t DelayTimer() const { return fDelayTimer; }
  // Above 0 a fixed outline interval (the timer is made when missing);
  // -p adapts it to p percent of the drawing time.
  void SetDelayTimer(int32_t v);
  bool DelayDisplaySelection() const { return fDelayDisplaySelection; }
  void SetDelayDisplaySelection(bool v) { fDelayDisplaySelection = v; }
  int32_t StableCountdown() const { return fStable; }
  int32_t Stable2Countdown() const { return fStable2; }
  int32_t DelayZoomTime() const { return fStableReset; }
  void SetDelayZoomTime(int32_t v) { fStableReset = v; }
  bool DelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool v) { fDelayZoomFilter = v; }
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter v);
  TKQUpdateReason UpdateReason() const { return fUpdateReason; }
  void SetUpdateReason(TKQUpdateReason v) { fUpdateReason = v; }
  TKQMouseInteract MouseInteract() const { return fMouseInteract; }
  // Trims the new set by the exclusion rules, ends a polygon in progress
  // when polygon selection goes, stores and updates.
  virtual void SetMouseInteract(TKQMouseInteract Value);
  TKQSelectionOptions SelectionOptions() const { return fSelectionOptions; }
  void SetSelectionOptions(TKQSelectionOptions v);
  int32_t MagicWandTolerance() const { return fMagicWandTolerance; }
  void SetMagicWandTolerance(int32_t v) { fMagicWandTolerance = v; }
  TKQMagicWandMode MagicWandMode() const { return fMagicWandMode; }
  void SetMagicWandMode(TKQMagicWandMode v) { fMagicWandMode = v; }
  bool MagicWandMaxFilter() const { return fMagicWandMaxFilter; }
  void SetMagicWandMaxFilter(bool v) { fMagicWandMaxFilter = v; }
  double MouseScrollRate() const { return fMouseScrollRate; }
  void SetMouseScrollRate(double v) { fMouseScrollRate = v; }
  bool ZoomSelectionAspectRatio() const { return fZoomSelectionAspectRatio; }
  void SetZoomSelectionAspectRatio(bool v) { fZoomSelectionAspectRatio = v; }
  int32_t TransitionDuration() const { return fTransitionDuration; }
  void SetTransitionDuration(int32_t v) { fTransitionDuration = v; }
  int32_t SelectionMaskDepth() const { return fSelectionMaskDepth; }
  int32_t SelectionIntensity() const { return fSelectionIntensity; }
  // 1 or 8 only: deselects, reallocates the mask, intensity 1 or 255.
  void SetSelectionMaskDepth(int32_t Value);
  // With an 8-bit selection every selected mask value becomes Value.
  void SetSelectionIntensity(int32_t Value);
  TColor GradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor v);
  TKQWallPaperStyle WallPaperStyle() const { return fWallPaperStyle; }
  void SetWallPaperStyle(TKQWallPaperStyle v);
  // The viewer's own picture, never null (empty for none).
  TBitmap* WallPaper() const { return fWallPaper.get(); }
  // Copies Value into the owned picture; null empties it.
  void SetWallPaper(TBitmap* Value);
  int32_t ChessboardSize() const { return fChessboardSize; }
  void SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle);
  bool DisplayGrid() const { return fDisplayGrid; }
  void SetDisplayGrid(bool v);
  int32_t DisplayGridLyr() const { return fDisplayGridLyr; }
  void SetDisplayGridLyr(int32_t v);
  TPoint HighlightedPixel() const { return fHighlightedPixel; }
  // Repaints the area around the old pixel, then shows the new one;
  // (-1, -1) shows none.
  void SetHighlightedPixel(TPoint Value);
  TColor HighlightedPixelColor() const { return fHighlightedPixelColor; }
  void SetHighlightedPixelColor(TColor v) { fHighlightedPixelColor = v; }
  bool UseDrawDibDraw() const { return fUseDrawDibDraw; }
  void SetUseDrawDibDraw(bool v) { fUseDrawDibDraw = v; }
  // The interaction hint shown near the mouse.
  void SetInteractionHint(const std::string& Text, int32_t x, const std::string& MinText,
                          int32_t y);
  const std::string& InteractionHint() const { return fHintText; }
  TKQSoftCropMode SoftCrop() const { return fSoftCrop; }
  void SetSoftCrop(TKQSoftCropMode v);
  int32_t SoftCropValue() const { return fSoftCropValue; }
  void SetSoftCropValue(int32_t v);
  bool EnableInteractionHints() const { return fEnableInteractionHints; }
  void SetEnableInteractionHints(bool v) { fEnableInteractionHints = v; }
  bool FlatScrollBars() const { return fFlatScrollBars; }
  void SetFlatScrollBars(bool Value);
  bool ForceALTkey() const { return fForceALTkey; }
  void SetForceALTkey(bool v) { fForceALTkey = v; }
  bool EnableShiftKey() const { return fEnableShiftKey; }
  void SetEnableShiftKey(bool v) { fEnableShiftKey = v; }
  TKQBitmap* BackBuffer() const { return fTBitmap.get(); }
  bool ImageSet() const { return fImageSet; }

  // The owned components, created on first use.
  TPictrelIO* GetIO();
  TPictrelIO* IO() { return GetIO(); }
  TPictrelProc* GetProc();
  TPictrelProc* Proc() { return GetProc(); }
  bool HasIO() const { return fPictrelIO != nullptr; }
  bool HasProc() const { return fPictrelProc != nullptr; }
  // The handlers are copied into the owned components (now and when created).
  virtual void SetOnProgress(TKQProgressEvent v);
  virtual TKQProgressEvent GetOnProgress() const { return fOnProgress; }
  virtual void SetOnFinishWork(TNotifyEvent v);
  virtual TNotifyEvent GetOnFinishWork() const { return fOnFinishWork; }
  void SetOnSaveUndo(TKQSaveUndoEvent v);
  TKQSaveUndoEvent GetOnSaveUndo() const { return fOnSaveUndo; }
  virtual void SetOnAcquireBitmap(TKQAcquireBitmapEvent v);
  virtual TKQAcquireBitmapEvent GetOnAcquireBitmap() const { return fOnAcquireBitmap; }

  // ============================================================ services
  // Transitions through the engine, created on first use. PrepareTransition
  // paints the view as it is into the engine's source shot (call it before
  // changing the image); RunTransition paints the view as it is now into
  // the target shot and animates from one to the other with the painting
  // locked (Duration in ms, below 1 counts as 1). Both do nothing while the
  // client area is empty.
  void PrepareTransition();
  void RunTransition(TKQTransitionType Effect, int32_t Duration);
  // The same with the pan-and-zoom rectangles (image pixels), fitted to the
  // client's aspect ratio inside the image when bMaintainAspectRatio, and
  // the engine's Smoothing.
  void RunTransition(TKQTransitionType Effect, int32_t Duration, const TRect& StartRect,
                     const TRect& EndRect, bool bMaintainAspectRatio, int32_t Smoothing);
  // The same with the rectangles of a named camera path at iZoomLevel percent.
  void RunTransition(TKQTransitionType Effect, int32_t Duration, TKQPanZoomType PanZoomEffect,
                     int32_t iZoomLevel, int32_t Smoothing);
  // Frames drawn one by one by the caller: OriginalBitmap to TargetBitmap
  // (pan and zoom: the current bitmap takes OriginalBitmap's pixels and is
  // prepared to itself); iWidth > 0 sizes the working bitmaps.
  void PrepareTransitionBitmaps(TBitmap* OriginalBitmap, TBitmap* TargetBitmap,
                                TKQTransitionType Effect, int32_t iWidth = -1,
                                int32_t iHeight = -1);
  // The same with the pan-and-zoom rectangles, fitted to the client's aspect
  // ratio inside the image when bMaintainAspectRatio.
  void PrepareTransitionBitmaps(const TRect& StartRect, const TRect& EndRect,
                                bool bMaintainAspectRatio, TBitmap* OriginalBitmap,
                                TBitmap* TargetBitmap, TKQTransitionType Effect,
                                int32_t iWidth = -1, int32_t iHeight = -1);
  // The frame at TransitionProgress percent into DestBitmap.
  void CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap);
  // Stops a running transition (none: nothing).
  void AbortTransition();
  bool TransitionRunning() const { return fTransition && fTransition->Running(); }
  // The engine (created on first use).
  TKQTransitionEffects* GetTransition();
  TKQTransitionType TransitionEffect() const { return fTransitionEffect; }
  // Kept in the engine; the getters answer empty handlers while none exists.
  TNotifyEvent GetOnTransitionStop() const;
  void SetOnTransitionStop(TNotifyEvent v);
  TKQTransitionStepEvent GetOnTransitionStep() const;
  void SetOnTransitionStep(TKQTransitionStepEvent v);
  TKQOnTransitionPaint GetOnTransitionPaint() const;
  void SetOnTransitionPaint(TKQOnTransitionPaint v);
  TKQTransitionTiming TransitionTiming() { return GetTransition()->Timing(); }
  void SetTransitionTiming(TKQTransitionTiming v) { GetTransition()->SetTiming(v); }
  // Multi-frame playback with window timer 1.
  bool Playing() const { return fPlaying; }
  void SetPlaying(bool v);
  bool PlayLoop() const { return fPlayLoop; }
  void SetPlayLoop(bool v) { fPlayLoop = v; }
  void SetSelectedAreaAlpha(int32_t Alpha);
  void SetSelectedPixelsColor(TRGB color);
  void SetAlphaRangePixelsColor(int32_t alphaMin, int32_t alphaMax, TRGB color);
  void CopyToBitmapWithAlpha(TBitmap* Dest, int32_t DestX, int32_t DestY);
  void CopySelectionToKQBitmap(TKQBitmap* DestBitmap, bool FillBackground = true);
  void CopySelectionToBitmap(TBitmap* DestBitmap);
  // To another viewer, a framework bitmap or a TKQBitmap.
  void AssignSelTo(TObject* Dest);
  // What the polygons of Points enclose in Source goes into the viewer's
  // image at DestRect's top-left corner (the image growing to hold it); the
  // viewer updates. Fewer than 3 points copy nothing.
  void CopyFromPolygon(TBitmap* Source, const TPoint* Points, int32_t Count, const TRect& DestRect);
  // The viewer's image from SourceOrigin into the polygons of Dest.
  void CopyToPolygon(TBitmap* Dest, const TPoint* Points, int32_t Count,
                     const TPoint& SourceOrigin);
  // Another viewer, a framework bitmap or a TKQBitmap; null clears.
  virtual void Assign(TObject* Source);

  // ============================================================ layer utilities
  // (pictrel_view_layer_utils.cpp). Each creation appends a layer, makes it
  // current and answers its index.
  // The selected pixels (or a copy of the current layer) at their place.
  int32_t LayersCreateFromSelection();
  int32_t LayersCreateFromClipboard();
  // Loads synchronously whatever the I/O component's AsyncMode says; -1 and
  // no new layer when the file cannot be loaded.
  int32_t LayersCreateFromFile(const std::string& FileName);
  // A layer holding just the text on transparency (smoothed at Angle 0,
  // turned and plain otherwise; bAntiAlias has no effect), with a soft
  // black shadow when bAddShadow, cropped to what it shows.
  int32_t LayersCreateFromText(const std::string& sText, const std::string& sFontName,
                               int32_t iFontSize, TColor cFontColor, TFontStyles Style,
                               bool bAddShadow, int32_t iBlurRadius, int32_t iShadowOffset,
                               int32_t Angle, bool bAntiAlias);
  // A kq8g copy of the current bitmap's alpha channel.
  int32_t LayersCreateFromAlpha();
  // The current bitmap, in grey, becomes DestLayer's alpha channel.
  void LayersCopyToAlpha(int32_t DestLayer);
  // Bake pending sizes, transparent borders and rotations into the pixels
  // of one layer, or of every layer with -1. The current layer is kept.
  void LayersFixSizes(int32_t layer);
  void LayersFixBorders(int32_t layer);
  void LayersFixRotations(int32_t layer);
  bool LayersRotationAntialias() const { return fLayersRotationAntialias; }
  void SetLayersRotationAntialias(bool v) { fLayersRotationAntialias = v; }
  TKQAntialiasMode LayersRotationFilter() const { return fLayersRotationFilter; }
  void SetLayersRotationFilter(TKQAntialiasMode v) { fLayersRotationFilter = v; }
  // Rotated layers are drawn through LayersRotationFilter (when antialiased)
  // rather than nearest-neighbour; with the delay, only once the view is stable.
  bool LayersRotationUseFilterOnPreview() const { return fLayersRotationUseFilterOnPreview; }
  void SetLayersRotationUseFilterOnPreview(bool v) { fLayersRotationUseFilterOnPreview = v; }
  bool LayersRotationDelayFilterOnPreview() const { return fLayersRotationDelayFilterOnPreview; }
  void SetLayersRotationDelayFilterOnPreview(bool v) { fLayersRotationDelayFilterOnPreview = v; }
  // Layer rotation by mouse crops the layers' transparent borders.
  bool AutoFixRotationBorders() const { return fAutoFixRotationBorders; }
  void SetAutoFixRotationBorders(bool v) { fAutoFixRotationBorders = v; }
  // The current layer shows bmp, which stays the caller's; null gives it an
  // empty bitmap of its own again.
  void SetExternalBitmap(TKQBitmap* bmp);
  // Hands every layer and the I/O parameters to Destination; this viewer
  // keeps one empty layer.
  void MoveContentTo(TPictrelView* Destination);
  // Resamples the current bitmap to NewDPI (the height follows DpiY, the
  // width its aspect) and sets the resolution; nothing for NewDPI <= 0.
  void ChangeResolution(int32_t NewDPI, TResampleFilter ResampleFilter);

  // ============================================================ navigator
  // (pictrel_view_navigator.cpp). nav shows the whole image with a
  // rectangle over what this viewer shows; moving either moves the other.
  // Null (or this viewer) unlinks.
  void SetNavigator(TPictrelView* nav, TKQNavigatorOptions Options = {});
  TPictrelView* Navigator() const { return fNavigator; }
  bool IsNavigator() const { return fIsNavigator; }
  TKQNavigatorOptions NavigatorOptions() const { return fNavigatorOptions; }
  // The listeners, then a navigator showing our bitmap follows the new one
  // (the old one may be gone with its layer).
  void CallBitmapChangeEvents() override;

  // ============================================================ display settings
  // (pictrel_view_display.cpp).
  // The background as the viewer paints it, over (0, 0)-(iWidth, iHeight)
  // of ACanvas; -1, -1 for the control's size.
  void DrawBackgroundToCanvas(TCanvas* ACanvas, int32_t iWidth = -1, int32_t iHeight = -1);
  bool TransitionDrawBackground(TCanvas& Canvas, int32_t Width, int32_t Height) override {
    DrawBackgroundToCanvas(&Canvas, Width, Height);
    return true;
  }
  // Bitmap pixels of the client area (right and bottom inclusive).
  TRect GetVisibleBitmapRect();
  // Zooms and scrolls so that Value, widened to the client's aspect ratio,
  // fills the client area.
  void SetVisibleBitmapRect(const TRect& Value);
  void CenterImage();

  // ============================================================ update and painting
  // Recomputes sizes, zoom limits and scroll bars, marks the back buffer
  // stale and invalidates; nothing while update-locked.
  void Update() override;
  // Update without invalidating.
  void UpdateNoPaint();
  // Marks the back buffer stale and invalidates a client rectangle.
  void UpdateRect(const TRect& rclip) override;
  void LockPaint() override;
  int32_t UnLockPaint() override;
  int32_t NPUnLockPaint() override;
  int32_t LockPaintCount() const { return fLockPaint; }
  // Composes background, layers and (DrawGadgets) layer boxes, selection
  // fill and grid into Dest (kq24RGB, the client size when painting the
  // view). Scanline may be null; UpdRect null means all of Dest.
  virtual void PaintToEx(TKQBitmap* Dest, uint8_t** Scanline, const TRect* UpdRect,
                         bool DrawBackground, bool DrawGadgets);
  // Copies the visible image part of the back buffer to (0, 0) of Canvas.
  void DrawTo(TCanvas* ACanvas);
  // Draws every animated polygon; Sender is the outline timer on a tick.
  // Also runs the stability countdowns of the delayed zoom filter.
  void PaintAnimPolygons(TObject* Sender, bool Redraw);
  TTimer* AnimPolyTimer() const { return fAnimPolyTimer; }
  // The background of a viewer around the image rectangle (x1, y1, x2, y2)
  // in the area (x, y, width, height); Bitmap is the 24-bit framework
  // bitmap behind Canvas when there is one.
  static void PaintViewBackground(TComponentState State, TCanvas* Canvas, TBitmap* Bitmap,
                                  TKQBackgroundStyle Style, TColor Color, int32_t x, int32_t y,
                                  int32_t width, int32_t height, int32_t x1, int32_t y1, int32_t x2,
                                  int32_t y2, int32_t ChessboardSize,
                                  TBrushStyle ChessboardBrushStyle, TColor GradientEndColor,
                                  TBitmap* WallPaper, TKQWallPaperStyle WallPaperStyle);
  // Layer gadgets (client coordinates).
  void SetLayersBoxStyle(TPenStyle PenStyle, TPenMode PenMode, int32_t PenWidth, TColor PenColor);
  void SetLayersGripStyle(TColor GripColor1, TColor GripColor2, TBrushStyle GripBrushStyle,
                          int32_t GripSize, TKQGripShape Shape);
  void CalcLayerGripCoords(int32_t idx, TRect (&grips)[9]);
  TKQGrip FindLayerGrip(int32_t x, int32_t y);
  TKQGrip FindLayerGripDist(int32_t x, int32_t y, double& Distance);
  void SetLayersDrawBox(bool v);
  // How many times Update got past its lock (tests and diagnostics).
  int32_t UpdateCount() const { return fUpdateCount; }

  // ============================================================ update lock
  void LockUpdate() override;
  void UnLockUpdate() override;
  void UnLockUpdateEx() override;
  int32_t UpdateLocked() const { return fUpdateLocked; }

  // ============================================================ zoom and scrolling
  double Zoom() const { return fZoomX; }
  double ZoomX() const override { return fZoomX; }
  double ZoomY() const { return fZoomY; }
  void SetZoom(double v);
  void SetZoomX(double v);
  void SetZoomY(double v);
  virtual void SetZoomNoUpdate(double v);
  virtual void SetZoomXNoUpdate(double v);
  virtual void SetZoomYNoUpdate(double v);
  void ZoomAt(int32_t x, int32_t y, double ZoomVal, bool Center);
  // Smooth motion: a 30 ms timer covers 1/value of what remains per tick.
  void SetViewXYSmooth(int32_t x, int32_t y);
  void SetZoomSmooth(double Zoom);
  int32_t SmoothScrollValue() const { return fSmoothScrollValue; }
  void SetSmoothScrollValue(int32_t v) { fSmoothScrollValue = v; }
  int32_t SmoothZoomValue() const { return fSmoothZoomValue; }
  void SetSmoothZoomValue(int32_t v) { fSmoothZoomValue = v; }
  TTimer* SmoothScrollTimer() const { return fSmoothScrollTimer; }
  TTimer* SmoothZoomTimer() const { return fSmoothZoomTimer; }
  void ZoomIn();
  void ZoomOut();
  // Zooms to the selection's box and centres it, removing the selection;
  // nothing while there is none or its box is below 2 x 2.
  void ZoomSelection(bool AspectRatio);
  void Fit();
  void Stretch();
  void FitToWidth();
  void FitToHeight();
  double GetFitValue();
  double GetIdealZoom();
  int32_t IdealComponentWidth();
  int32_t IdealComponentHeight();
  bool AutoFit() const { return fAutoFit; }
  void SetAutoFit(bool v);
  bool AutoStretch() const { return fAutoStretch; }
  void SetAutoStretch(bool v);
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool v);

  int32_t ViewX() const { return fViewX; }
  int32_t ViewY() const { return fViewY; }
  void SetViewX(int32_t v);
  void SetViewY(int32_t v);
  void SetViewXY(int32_t x, int32_t y);
  void GetMaxViewXY(int32_t& mx, int32_t& my);
  bool CanScroll();
  TScrollStyle ScrollBars() const { return fScrollBars; }
  virtual void SetScrollBars(TScrollStyle Value);
  bool ScrollBarsAlwaysVisible() const { return fScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool v);
  TKQScrollBarParams& HScrollBarParams() { return *fHScrollBarParams; }
  TKQScrollBarParams& VScrollBarParams() { return *fVScrollBarParams; }
  TKQMouseWheelParams& MouseWheelParams() { return *fMouseWheelParams; }
  TKQHAlign ImageHorizAlignment() const { return fImageHorizAlignment; }
  TKQVAlign ImageVertAlignment() const { return fImageVertAlignment; }
  void SetImageHorizAlignment(TKQHAlign v);
  void SetImageVertAlignment(TKQVAlign v);
  bool Center() const {
    return fImageHorizAlignment == kqhCenter && fImageVertAlignment == kqvCenter;
  }
  void SetCenter(bool v);

  int32_t OffsetX() const { return fOffX; }
  int32_t OffsetY() const { return fOffY; }
  int32_t ExtentX() const { return fExtX; }
  int32_t ExtentY() const { return fExtY; }
  virtual void CalcImageExtents();
  virtual void CalcRenderRectangles();
  // Rebuilds (when zoom, visible size or largest layer changed) and
  // positions the coordinate tables.
  virtual void BuildCoordinateTables();
  void GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst,
                           int32_t& xSrc, int32_t& ySrc, int32_t& dxSrc, int32_t& dySrc);
  int32_t XScr2Bmp(int32_t x) override;
  int32_t YScr2Bmp(int32_t y) override;
  int32_t XBmp2Scr(int32_t x) override;
  int32_t YBmp2Scr(int32_t y) override;
  int32_t SnapViewX(int32_t x) const { return fTables.SnapViewX(x, fZZWW); }
  int32_t SnapViewY(int32_t y) const { return fTables.SnapViewY(y, fZZHH); }
  const TKQCoordTables& CoordTables() const { return fTables; }
  // The visible source rectangle and its client size.
  int32_t O1X() const { return fo1x; }
  int32_t O1Y() const { return fo1y; }
  int32_t O2X() const { return fo2x; }
  int32_t O2Y() const { return fo2y; }
  int32_t RX() const { return frx; }
  int32_t RY() const { return fry; }
  int32_t ZZWW() const { return fZZWW; }
  int32_t ZZHH() const { return fZZHH; }

  // ============================================================ layers
  int32_t LayersCount() const override { return static_cast<int32_t>(fLayers.size()); }
  // The layers in drawing order (0 the background layer).
  const std::vector<TKQLayer*>& LayersList() const { return fLayers; }
  // Throws std::out_of_range for a bad index.
  TKQLayer* Layers(int32_t Index) const;
  TKQLayer* CurrentLayer() const;
  int32_t LayersCurrent() const override { return fLayersCurrent; }
  virtual void SetLayersCurrent(int32_t Value);
  int32_t LayersAdd();
  int32_t LayersAdd(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, int32_t PosX = 0,
                    int32_t PosY = 0);
  int32_t LayersAdd(const std::string& FileName, int32_t PosX = 0, int32_t PosY = 0);
  int32_t LayersAdd(TKQBitmap* Bitmap, bool DoCopy);
  void LayersInsert(int32_t Position);
  virtual void LayersRemove(int32_t idx);
  void LayersClear();
  // NewIndex: an index, or -9 bottom, -8 one down, -7 one up, -6 top.
  void LayersMove(int32_t CurIndex, int32_t NewIndex);
  int32_t FindLayerAt(int32_t x, int32_t y, bool SelectablesOnly = true);
  bool PointInLayerBox(int32_t x, int32_t y, int32_t idx);
  // Stores the current bitmap into its layer and recomputes the largest size.
  void SyncLayers();
  int32_t MaxLayerWidth() const { return fMaxLayerWidth; }
  int32_t MaxLayerHeight() const { return fMaxLayerHeight; }
  bool LayersSync() const { return fLayersSync; }
  // Switching on brings the layers to one size at once.
  void SetLayersSync(bool Value);
  bool LayersSelectConstrains() const { return fLayersSelectConstrains; }
  void SetLayersSelectConstrains(bool v) { fLayersSelectConstrains = v; }
  bool LayersDrawBox() const { return fLayersDrawBox; }

  // Merging and flattening (pictrel_view_layer_merge.cpp). Indices out of
  // range raise std::out_of_range. A result larger than a bitmap may be is
  // refused: false / nothing changes.
  // The two layers (and the upper one's mask layer) blended into Destination.
  bool LayersMergeTo(int32_t Layer1, int32_t Layer2, TKQBitmap* Destination);
  // The lower layer is replaced by the merged one, which becomes current;
  // with RemoveUpperLayer the upper layer and its mask go.
  void LayersMerge(int32_t Layer1, int32_t Layer2, bool RemoveUpperLayer);
  // The listed layers (every layer for an empty list; mask layers only as
  // masks) merged in list order into one at the first entry's place.
  void LayersMerge(const TKQArrayOfInteger& LayerList);
  // Every layer as the viewer paints it at 100 %: Destination grows to
  // hold every uncropped layer (new area in the background colour). A
  // Destination that cannot be grown whole, or a stack with a layer that
  // cannot be painted whole (a row that cannot be read, no room), leaves
  // Destination as it was, and the answer is false.
  bool LayersDrawTo(TKQBitmap* Destination);
  // Flattens the stack into layer 0; a stack that cannot be flattened whole
  // is kept as it is.
  void LayersMergeAll();
  bool LayersAutoUndo() const { return fLayersAutoUndo; }
  void SetLayersAutoUndo(bool v) { fLayersAutoUndo = v; }
  TKQLayersResizeAspectRatio LayersResizeAspectRatio() const { return fLayersResizeAspectRatio; }
  void SetLayersResizeAspectRatio(TKQLayersResizeAspectRatio v) { fLayersResizeAspectRatio = v; }
  // Resizes the current layer for the grip being dragged to client (X, Y);
  // Alt keeps the aspect ratio when LayersResizeAspectRatio says so.
  // Sides never drop below 1 pixel.
  void ResizeLayerByGrip(int32_t X, int32_t Y, bool Alt);
  int32_t LayersRotateStep() const { return fLayersRotateStep; }
  void SetLayersRotateStep(int32_t v) { fLayersRotateStep = v; }

  // ============================================================ selection
  TKQMask* SelectionMask() override { return fSelectionMask.get(); }
  bool Selected() const override { return fSel; }
  const TPoint* PolySelPoints() const override {
    return fHPolySel->Points.empty() ? nullptr : fHPolySel->Points.data();
  }
  int32_t PolySelCount() const override { return fHPolySel->Count(); }
  TKQAnimPoly* SelectionPolygon() const { return fHPolySel; }
  TKQSelectionBase SelectionBase() const override { return fSelectionBase; }
  void SetSelectionBase(TKQSelectionBase v) { fSelectionBase = v; }
  // The selection record (pictrel_view_selection_stream.cpp): mask size,
  // polygon, Selected, the current layer's position, mask depth, box, Full
  // and bits. Writing raises the stream's errors. Loading and merging answer
  // false, with the selection untouched, for a record that is cut short or
  // damaged; merging adds the record's mask (the stronger value per pixel).
  void SaveSelectionToStream(TStream& Stream) override;
  bool LoadSelectionFromStream(TStream& Stream, TKQRSOptions Options) override;
  bool MergeSelectionFromStream(TStream& Stream);
  // The same on files; file errors raise EFCreateError / EFOpenError.
  void SaveSelectionToFile(const std::string& FileName);
  bool LoadSelectionFromFile(const std::string& FileName, TKQRSOptions Options);
  bool MergeSelectionFromFile(const std::string& FileName);
  // The saved-selection stack: records in memory streams, the last on top.
  void SaveSelection();
  // False when the stack is empty; else loads the top (and pops it when
  // Remove) and answers the load's result.
  bool RestoreSelection(bool Remove, TKQRSOptions Options);
  bool DiscardSavedSelection();
  int32_t SavedSelectionsCount() const { return static_cast<int32_t>(fSavedSelections.size()); }

  // ============================================================ viewer state
  // (pictrel_view_state.cpp): selection, zoom, position, display switches
  // and every layer in one stream. LoadState ignores a stream that is not a
  // valid state stream (nothing changes); stream errors of writing and file
  // errors propagate.
  void SaveState(TStream& Stream);
  void SaveState(const std::string& FileName);
  void LoadState(TStream& Stream);
  void LoadState(const std::string& FileName);
  // Back to a blank viewer: one empty layer, zoom 100, no selection, no undo.
  void ResetState();
  virtual void DeSelect();
  // Selection-base swap around events fired from inside the mouse handling.
  void BeginInternalSelectionBase();
  void EndInternalSelectionBase();

  // Shapes; coordinates are client pixels with kqsbClientArea.
  virtual void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKQSelOp Op = kqspReplace);
  void SelectEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height,
                     TKQSelOp Op = kqspReplace);
  void SelectRoundRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t RoundWidth,
                       int32_t RoundHeight, TKQSelOp Op = kqspReplace);
  void SelectMagicWand(int32_t x, int32_t y, TKQSelOp Op = kqspReplace);
  void SelectColors(TRGB StartColor, TRGB FinalColor, TKQSelOp Op = kqspReplace);
  void SelectColors(TRGB Color, TKQSelOp Op = kqspReplace);
  void SelectColors(int32_t ColorIndex, TKQSelOp Op = kqspReplace);
  void SelectCustom();
  void MoveSelection(int32_t OffsetX, int32_t OffsetY);
  virtual void AddSelPoint(int32_t x, int32_t y);
  void DelLastSelPoint();
  void AddSelBreak();
  bool IsPointInsideSelection(int32_t x, int32_t y);
  TPoint GetPolySelPoint(int32_t index) const;
  bool VisibleSelection() const { return fVisibleSelection; }
  void SetVisibleSelection(bool v);
  int32_t SelectionGridSize() const { return std::max(fSelectionGridWidth, fSelectionGridHeight); }
  void SetSelectionGridSize(int32_t v) { fSelectionGridWidth = fSelectionGridHeight = v; }
  void SetSelectionGridWidth(int32_t v) { fSelectionGridWidth = v; }
  void SetSelectionGridHeight(int32_t v) { fSelectionGridHeight = v; }
  int32_t SelectionGridWidth() const { return fSelectionGridWidth; }
  int32_t SelectionGridHeight() const { return fSelectionGridHeight; }
  void ShowSelection(bool Redraw = true);
  void HideSelection(bool Redraw = true);
  double SelectionAspectRatio() const { return fSelectionAspectRatio; }
  void SetSelectionAspectRatio(double x);
  int32_t SelectionAbsWidth() const { return fSelectionAbsWidth; }
  int32_t SelectionAbsHeight() const { return fSelectionAbsHeight; }
  void SetSelectionAbsWidth(int32_t v) { fSelectionAbsWidth = v; }
  void SetSelectionAbsHeight(int32_t v) { fSelectionAbsHeight = v; }
  void SetSelectionMarkOuterStyle(int32_t Alpha, TColor Color);
  // Blurs an 8-bit selection mask into a soft edge.
  void MakeSelectionFeather(double radius);
  TColor SelColor1() const { return fSelColor1; }
  TColor SelColor2() const { return fSelColor2; }
  void SetSelColor1(TColor v);
  void SetSelColor2(TColor v);
  void SetSelectionGripStyle(TColor GripColor1, TColor GripColor2, TBrushStyle GripBrushStyle,
                             int32_t GripSize, bool ExtendedGrips, TKQGripShape Shape);
  void GetSelectionGripStyle(TColor& GripColor1, TColor& GripColor2, TBrushStyle& GripBrushStyle,
                             int32_t& GripSize, bool& ExtendedGrips, TKQGripShape& Shape) const;
  // Bitmap pixels; right and bottom inclusive.
  int32_t SelX1();
  int32_t SelY1();
  int32_t SelX2();
  int32_t SelY2();
  TKQRectangle SelectedRect();
  // The polygon into the mask; an empty mask removes the selection.
  virtual void EndSelect();
  void FinishPolySelect(bool Shift, bool RemoveLast);
  void InvertSelection();
  // The selection grip under a client point.
  TKQGrip GetGripAt(int32_t x, int32_t y);
  bool PolySelecting() const { return fPolySelecting; }
  bool RectSelecting() const { return fRectSelecting; }

  // Animated polygons (points in bitmap pixels).
  TKQAnimPoly* AnimPolygonNew(TColor VColor1, TColor VColor2, bool VAnimated, bool VSizeable);
  void AnimPolygonDel(TKQAnimPoly* ap);
  void AnimPolygonAddPt(TKQAnimPoly* ap, int32_t x, int32_t y);
  void AnimPolygonClear(TKQAnimPoly* ap);
  void AnimPolygonEnabled(TKQAnimPoly* ap, bool Value);
  void AnimPolygonAppend(TKQAnimPoly* ap, int32_t x, int32_t y);
  void AnimPolygonAddBreak(TKQAnimPoly* ap);
  void AnimPolygonDelLastPoint(TKQAnimPoly* ap);
  void AnimPolygonDelLastPart(TKQAnimPoly* ap);
  void AnimPolygonTranslate(TKQAnimPoly* ap, int32_t dx, int32_t dy, bool cut);
  static bool KQIsRectPolygon(const TPoint* Points, int32_t Count);

  // Used by the mouse tools and the selection streams.
  void SelectRectEx(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKQSelOp Op, bool Square,
                    bool KeepInside);
  void AppendSelPoint(int32_t x, int32_t y);
  int32_t MoveSelectionBy(int32_t moving, int32_t dx, int32_t dy, bool cut);
  TKQGrip ResizeSelectionByGrip(TKQGrip grip, int32_t x, int32_t y, bool keepAspect);

  // ============================================================ mouse
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  bool AutoScrollWhileDragging();

  // ============================================================ cursors, keys, events
  void SetCursor(TCursor Value) override;
  TCursor LCursor() const { return fLCursor; }
  TCursor ShownCursor() const { return fCursor; }
  void SetCursorShape(TCursor Value, bool alsoScreen);
  void RestoreCursor();
  bool AutoCursors() const { return fAutoCursors; }
  void SetAutoCursors(bool v) { fAutoCursors = v; }
  virtual void DoLayerNotify(int32_t Layer, TKQLayerEvent Event);
  void DoZoomIn(double& Zoom);
  void DoZoomOut(double& Zoom);
  void DoMouseInResizingGrip(TKQGrip Grip);
  void DoMouseInSel();
  // Fire OnViewChange / OnViewChanging.
  virtual void DoViewChange(int32_t Change);
  virtual void DoViewChanging(int32_t Change, double NewValue);

  // ============================================================ view link
  TComponent* ViewComponent() override { return this; }
  void* RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) override {
    return TKQView::RegisterBitmapChangeEvent(std::move(Listener));
  }
  void RemoveBitmapChangeEvent(void* Handle) override { TKQView::RemoveBitmapChangeEvent(Handle); }
  TColor Background() const override { return TKQView::Background(); }
  bool IsPictrelView() const override { return true; }
  bool IsMultiView() const override { return false; }
  TObject* IOComponent() override;
  int32_t DPIX() const override { return fDPIX; }
  int32_t DPIY() const override { return fDPIY; }
  void SetDPIX(int32_t Value) override { TKQView::SetDPIX(Value); }
  void SetDPIY(int32_t Value) override { TKQView::SetDPIY(Value); }
  void SetDPI(int32_t X, int32_t Y) override { TKQView::SetDPI(X, Y); }
  bool HasParent() const override { return Parent() != nullptr; }
  bool HandleAllocated() const override { return TWinControl::HandleAllocated(); }
  void HandleNeeded() override { TWinControl::HandleNeeded(); }
  using TWinControl::Handle;
  HWND Handle() const override;
  TKQBitmap* LayerBitmap(int32_t Index) override;
  void LayerGUID(int32_t Index, uint8_t (&GUID)[16]) const override;
  void LayerSaveInfo(int32_t Index, TStream& Stream, bool SaveBitmap) override;
  void LayerLoadInfo(int32_t Index, TStream& Stream) override;
  // The layers stream (pictrel_view_layers_stream.cpp). CompressionFormat:
  // -1 deflated raw dumps, -2 raw dumps, else the file type the layer images
  // are written in (1 writes PNG); a value that names no image format (0,
  // below -2, the layer and object types 25 to 27) raises EKQException
  // before anything is written. Every layer becomes current in turn; the
  // current layer and LayersSelectConstrains come back on every path.
  bool KeepsLayers() const override { return true; }
  void LayersSaveToStream(TStream& Stream, int32_t CompressionFormat) override;
  // Checks the whole stream before any layer changes: false, layers
  // untouched, when it is not a layers stream or is cut short or damaged.
  // An image that fails to load leaves its layer as the reader left it.
  bool LayersLoadFromStream(TStream& Stream) override;
  void LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat);
  bool LayersLoadFromFile(const std::string& FileName);

  // ============================================================ events
  TNotifyEvent OnImageChange;
  TViewChangeEvent OnViewChange;
  TViewChangingEvent OnViewChanging;
  TNotifyEvent OnPaint;
  TKQMouseInResizingGripEvent OnMouseInResizingGrip;
  TKQZoomEvent OnZoomIn;
  TKQZoomEvent OnZoomOut;
  TKQFinishSmoothTaskEvent OnFinishSmoothTask;
  TNotifyEvent OnDrawBackBuffer;
  TKQLayerNotify OnLayerNotify;
  TKQSpecialKeyEvent OnSpecialKey;
  TKQSetCursorEvent OnSetCursor;
  TNotifyEvent OnSelectionChanging;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnBeforeSelectionChange;
  TNotifyEvent OnMouseInSel;
  TKQVirtualKeyEvent OnVirtualKey;
  TKQDrawBackgroundEvent OnDrawBackground;
  TKQDrawCanvasEvent OnDrawCanvas;
  TKQDrawLayerEvent OnDrawLayer;
  TKQDrawLayerEvent OnDrawLayerBox;
  TKQDrawLayerGripEvent OnDrawLayerGrip;
  TKQDrawPolygonEvent OnDrawPolygon;

  // ============================================================ video and frame relay
  // Ends any relay to Target, then relays this viewer's current bitmap to
  // Target Delay ms late, sampled every Interval ms.
  void BeginPostFrames(TPictrelView* Target, int32_t Delay, int32_t Interval);
  // Ends the relay to Target; nothing when there is none.
  void EndPostFrames(TPictrelView* Target);
  const std::vector<std::unique_ptr<TKQPostFramesTarget>>& PostFrames() const {
    return fPostFrames;
  }
  // Fired on the user-interface thread for the video objects' notifications.
  TNotifyEvent OnDShowNewFrame;
  TNotifyEvent OnDShowEvent;
  TKQMediaNotifyEvent OnMediaFoundationNotify;

  // ============================================================ touch gestures
  TKQViewerGestures& Gestures() { return *fGestures; }
  // Offers a gesture record to OnPictrelGesture, then applies it. False when
  // nothing took it: the caller passes it on to the default handling.
  bool ProcessGesture(const TKQGestureInfo& Info);
  TKQPictrelGestureEvent OnPictrelGesture;

 protected:
  // The system asks which gestures the window wants; a gesture record to apply.
  void WMGestureNotify(TMessage& Message);
  void WMGesture(TMessage& Message);
  // The video objects' notification messages (lParam used only when live).
  void WMVideoFrame(TMessage& Message);
  void WMVideoEvent(TMessage& Message);
  void WMMediaNotify(TMessage& Message);
  virtual void DoGestureEvent(const TKQGestureInfo& Info, bool& Handled);
  std::unique_ptr<TKQViewerGestures> fGestures = std::make_unique<TKQViewerGestures>();
  double fGestureStartValue = 0;
  int32_t fGestureStartX = 0, fGestureStartY = 0;
  double fGestureBaseZoom = 100;
  int32_t fGestureBaseViewX = 0, fGestureBaseViewY = 0;
  double fGestureBaseRotate = 0;
  int32_t fGestureBasePosX = 0, fGestureBasePosY = 0;

  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The navigator's rectangle over what this viewer shows now.
  void SyncNavigatorRect();
  // Handlers given to the navigator.
  void NavigatorSelectionChanging(TObject* Sender);
  void NavigatorMouseWheel(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos,
                           bool& Handled);

  // ------------------------------------------------------------ messages
  void Dispatch(TMessage& Message) override;
  void WMSize(TMessage& Message) override;
  void WMEraseBkgnd(TMessage& Message) override;
  // A running graph's video is repainted first; the back buffer's copy then
  // leaves it alone.
  void WMPaint(TMessage& Message) override;
  void WMHScroll(TMessage& Message) override;
  void WMVScroll(TMessage& Message) override;
  void WMSetFocus(TMessage& Message) override;
  void WMKillFocus(TMessage& Message) override;
  void WMKeyDown(TMessage& Message) override;
  void WMKeyUp(TMessage& Message) override;
  void CMWantSpecialKey(TMessage& Message) override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
  // Wheel turns: scroll, zoom or frame navigation as MouseWheelParams says.
  void DoWheel(int32_t Delta, int32_t X, int32_t Y, bool Ctrl);
  // One wheel step d (+1 zooms in) by the parameters p, at (X, Y) when they
  // say so; OnZoomIn and OnZoomOut may change the zoom.
  void ZoomByWheel(const TKQMouseWheelParams& p, int32_t d, int32_t X, int32_t Y);
  void ScrollHorz(int Code, int32_t Pos);
  void ScrollVert(int Code, int32_t Pos);

  // ------------------------------------------------------------ painting
  void Paint() override;
  // Renders the back buffer when stale and copies rc to the surface.
  virtual void PaintRect(const TRect& rc);
  // A navigator marking the outside of its rectangle copies the back buffer
  // into a buffer of its own and darkens the image around the rectangle.
  TKQBitmap* ShadedNavigatorCopy(const TRect& rc, int32_t w, int32_t h);
  // Hands the video renderer of a running graph the part of the video that
  // matches the current layer's drawn rectangles.
  void PlaceLiveVideo();
  // Called after each layer is drawn; empty.
  virtual void AfterDrawLayer(int32_t /*LayerIndex*/, TKQBitmap* /*Dest*/) {}
  // Shifts the remembered mouse positions.
  virtual void OffsetMouseTracking(int32_t dx, int32_t dy);
  virtual void DrawSelectionGrid(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void DoDrawPolygon(int32_t polygon, int32_t point, int32_t x, int32_t y, TCanvas* c);
  void WMTimer(TMessage& Message) override;
  void WMKeyDownShift(bool ShiftDown);
  void DblClick() override;

  // Composition steps.
  void BackgroundPass(TKQBitmap* Dest, const TRect* UpdRect);
  void DrawLayerBox(TCanvas* c, int32_t idx);
  void DrawLayerOuter(TKQBitmap* Dest, int32_t idx);
  void DrawLayerGrips(TKQBitmap* Dest, TCanvas* c, int32_t idx);
  void DrawLayerRotationCenter(TCanvas* c, int32_t idx);
  void PaintSelectionFill(TKQBitmap* Dest);
  void PaintPixelGrid(TKQBitmap* Dest, TCanvas* c);
  // Whole, when given, is set false when a row of the mask layer or of the
  // layer's alpha channel could not be had (the mask is made without it).
  TKQBitmap* BuildLayerMask(TKQLayer* layer, TKQLayer* maskLayer, bool* Whole = nullptr);
  // A rotated layer: its corners turned about its rotation centre (layer
  // pixels), and the rotated copy drawn in its place with those corners in
  // client coordinates.
  void LayerRotatedCorners(TKQLayer* L, TKQPoint (&pts)[4]);
  // Where the rotated copy of L is drawn: the top left of its rotated box,
  // in picture coordinates.
  TPoint LayerRotatedPlace(TKQLayer* L);
  std::unique_ptr<TKQBitmap> RotatedLayerCopy(TKQLayer* L, TPoint (&dest)[4]);
  // The countdowns of the delayed zoom filter and the outline timer.
  void StabilityStep();
  void ManageOutlineTimer(bool animated);
  void AnimPolyTimerTick(TObject* Sender);
  void DashPixel(TKQAnimPoly* p, int32_t x, int32_t y, TCanvas* c);
  void WalkLine(TKQAnimPoly* p, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TCanvas* c);
  // Advances a polygon's dash count as if count pixels had been plotted.
  void SkipDashes(TKQAnimPoly* p, int64_t count);
  // Layer editing by mouse (pictrel_view_layer_mouse.cpp).
  bool LayerModes() const;
  TPoint LayerRotationCenter(TKQLayer* L);
  void LayerMouseDown(int32_t X, int32_t Y);
  void LayerDragStarts(TKQUndoSource Source);
  // True when a layer drag took the move.
  bool LayerMouseDrag(TShiftState Shift, int32_t X, int32_t Y);
  void LayerMouseUp(int32_t X, int32_t Y);
  void LayerHoverCursor(int32_t X, int32_t Y);
  // Mouse helpers.
  int32_t SelectionMoveStartAt(int32_t x, int32_t y, TShiftState Shift);
  void DragRectSelection(int32_t x, int32_t y, TShiftState Shift);
  void DragEllipseSelection(int32_t x, int32_t y, TShiftState Shift);
  void ClampToLayerBox(int32_t& x, int32_t& y);
  void DrawPolySelRubberLine();
  // The engine's pan-and-zoom rectangles, fitted to the client's aspect
  // ratio inside the image when asked.
  void SetTransitionRects(const TRect& StartRect, const TRect& EndRect, bool bMaintainAspectRatio);
  // Composes the view into a 24-bit framework bitmap of the client size.
  void PaintViewInto(TBitmap* Shot);
  // Playback.
  void StartPlayTimer();
  void StopPlayTimer();
  // Smooth motion ticks.
  void SmoothScrollStep(TObject* Sender);
  void SmoothZoomStep(TObject* Sender);
  void StopSmoothZoom();
  // Converts a client point or size to bitmap pixels by the selection base.
  int32_t SelConvX(int32_t x);
  int32_t SelConvY(int32_t y);
  // Selection helpers: repaint with a stale back buffer; the start of every
  // shape call (break or clear by Op); the colour match; a drag in progress.
  void RepaintSelection();
  void StartShape(TKQSelOp Op);
  // The rectangle of SelectRectEx: its corners converted, shaped, kept
  // inside and ordered (not yet clamped); then appended by Op, clamped.
  void SelRectCorners(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, bool Square,
                      bool KeepInside);
  void AppendSelRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKQSelOp Op);
  void SelectColorsBy(const std::function<bool(const TRGB&)>& Match, TKQSelOp Op);
  bool SelBusy() const;
  // ZoomSelection; the mouse's variant lets OnZoomIn change the zoom.
  void ZoomToSelection(bool AspectRatio, bool FireZoomIn);
  // Fires a selection event with the user's selection base.
  void FireSelEvent(const TNotifyEvent& Event);
  // Snaps a client point to 45-degree steps from the polygon's last point.
  void SnapToLastPoint(int32_t& x, int32_t& y);

  // Stability countdowns of the delayed zoom filter.
  void ReloadStability(double OldZoomX, double OldZoomY);
  void GetBackgroundMargins(int32_t& mx, int32_t& my, bool BorderBased);
  void GetFitZooms(double& zx, double& zy);
  double GetAutoZoom(int32_t W, int32_t H, bool shrink, bool stretch, int32_t availH,
                     int32_t availW);
  void UpdateScrollBars(int32_t mx, int32_t my);
  void StopSmoothScroll();
  // Builds the tables and, when that changed them, recomputes the render
  // rectangles against the new tables.
  void RefreshGeometry();
  TKQCoordInputs CoordInputs() const;

  // ------------------------------------------------------------ fields
  bool fLegacyBitmap = true;
  TBitmap* fBitmap = nullptr;
  TKQBitmap* fKQBitmap = nullptr;
  int32_t fBitmapWidth = 0, fBitmapHeight = 0;
  int32_t fMinBitmapSize = 2;
  bool fEnableAlphaChannel = true;
  bool fImageSet = false;

  std::vector<TKQLayer*> fLayers;
  int32_t fLayersCurrent = 0;
  int32_t fMaxLayerWidth = 0, fMaxLayerHeight = 0;
  bool fLayersAutoUndo = false;
  bool fLayersSync = false;
  // Set by PaintToEx when part of a layer was left out (a row that could not
  // be had, no room, a layer that raised): the screen shows the rest, a
  // flattening fails.
  bool fPaintLeftOut = false;
  bool fLayersDrawBox = false;
  int32_t fMovingLayer = -1;
  int32_t fRotatingLayer = -1;
  TKQGrip fLayerResizing = kqNone;
  double fRotatingLayerValue = 0;
  int32_t fMovingRotationCenter = -1;
  bool fMovResRotLayerStarted = false;
  TRect fLyrResizingClientAreaBox{0, 0, 0, 0};
  TPoint fLyrResizingRotatedBox[4] = {};
  double fLayersResizingAR = 1.0;
  bool fLayersRotationUseFilterOnPreview = false;
  bool fLayersRotationDelayFilterOnPreview = true;
  int32_t fUpdate_MaskCache = -1;
  bool fLayersSelectConstrains = true;
  TKQLayersResizeAspectRatio fLayersResizeAspectRatio = kqarALTKey;
  int32_t fLayersRotateStep = 45;
  bool fAutoFixRotationBorders = true;
  TKQSoftCropMode fSoftCrop = kqsfNone;
  int32_t fSoftCropValue = 60;

  TKQHAlign fImageHorizAlignment = kqhCenter;
  TKQVAlign fImageVertAlignment = kqvCenter;
  TResampleFilter fZoomFilter = rfNone;
  TResampleFilter fSaveZoomFilter = rfNone;
  bool fDelayZoomFilter = false;
  double fRXScroll = 1.0, fRYScroll = 1.0;
  int32_t fViewX = 0, fViewY = 0;
  double fZoomX = 100.0, fZoomY = 100.0;
  double fZoomD100X = 1.0, f100DZoomX = 1.0, fZoomD100Y = 1.0, f100DZoomY = 1.0;
  int32_t fOffX = 0, fOffY = 0, fExtX = 0, fExtY = 0;
  int32_t fZZWW = 0, fZZHH = 0;
  int32_t fo1x = 0, fo1y = 0, fo2x = 0, fo2y = 0, frx = 0, fry = 0;
  bool fAutoFit = false, fAutoStretch = false, fAutoShrink = false;
  bool fZoomSelectionAspectRatio = true;
  double fMouseScrollRate = 1.0;
  int32_t fSmoothScrollValue = 8, fSmoothZoomValue = 8;
  TKQCoordTables fTables;

  bool fVScrollBarVisible = false, fHScrollBarVisible = false;
  TScrollStyle fScrollBars = ssBoth;
  bool fScrollBarsAlwaysVisible = false;
  std::unique_ptr<TKQScrollBarParams> fVScrollBarParams, fHScrollBarParams;
  std::unique_ptr<TKQMouseWheelParams> fMouseWheelParams;
  bool fFlatScrollBars = false;

  bool fFullUpdateRequest = true;
  bool fBlockPaint = false;
  bool fDrawVersion = false;
  bool fUpdateInsideUpdate = false, fInsideUpdate = false;
  int32_t fDelayTimer = -20;
  bool fOffscreenPaint = false;
  int32_t fStableReset = 4, fStable2Reset = 2;
  int32_t fStable = 0, fStable2 = 0;
  TKQUpdateReason fUpdateReason = kqurDefault;
  bool fDBToDraw = true;
  std::unique_ptr<TKQBitmap> fTBitmap;
  int32_t fLockPaint = 0;
  bool fDoubleBuffer = true;
  bool fUpdateInvalidate = true;
  int32_t fUpdateLocked = 0;
  int32_t fUpdateCount = 0;
  bool fDestroyingView = false;
  bool fDisplayGrid = false;
  int32_t fDisplayGridLyr = -1;
  TPoint fHighlightedPixel{-1, -1};
  TColor fHighlightedPixelColor = 255;

  TKQBackgroundStyle fBackgroundStyle = kqbsSolid;
  TKQWallPaperStyle fWallPaperStyle = kqwoNormal;
  int32_t fChessboardSize = 16;
  TColor fGradientEndColor = 0xFF0000;

  TCursor fLCursor = kKQDefaultViewCursor, fCursor = kKQDefaultViewCursor;
  TCursor fWasScreenCursor = -1;
  bool fAutoCursors = false;
  bool fFirstTimeSetCursor = true;
  bool fForceALTkey = false;
  bool fEnableShiftKey = true;

  int32_t fMagicWandTolerance = 15;
  TKQMagicWandMode fMagicWandMode = kqwInclusive;
  bool fMagicWandMaxFilter = false;
  TKQAnimPoly* fHPolySel = nullptr;
  std::vector<std::unique_ptr<TKQAnimPoly>> fAnimPoly;
  TTimer* fAnimPolyTimer = nullptr;
  bool fHasPixelBitmap = false;
  int32_t fAniCounter = 0;
  TRect fNavigatorActualRect{0, 0, 0, 0};
  TPictrelView* fNavigator = nullptr;
  bool fNavigatorInside = false;
  bool fIsNavigator = false;
  TKQNavigatorOptions fNavigatorOptions;
  // The viewer this one navigates for (its link keeps this one alive).
  TPictrelView* fNavigatorSource = nullptr;
  std::unique_ptr<TKQBitmap> fNavigatorBackBuffer;
  TKQAntialiasMode fLayersRotationFilter = kqrFast;
  bool fLayersRotationAntialias = false;
  double fSelectionAspectRatio = -1.0;
  int32_t fSelectionAbsWidth = 100, fSelectionAbsHeight = 100;
  int32_t fSelectionGridWidth = 1, fSelectionGridHeight = 1;
  int32_t fStartingPolyCount = 0;
  bool fRectMoving = false;
  int32_t fSelectMoving = -1;
  int32_t flx1 = 0, fly1 = 0, flx2 = 0, fly2 = 0;
  bool fPolySelecting = false, fLassoSelecting = false, fRectSelecting = false,
       fCircSelecting = false;
  TKQGrip fRectResizing = kqNone;
  int32_t fMouseDownX = 0, fMouseDownY = 0, fHSX0 = 0, fHSY0 = 0, fHSX1 = 0, fHSY1 = 0;
  int32_t fHSVX1 = 0, fHSVY1 = 0, fMMoveX = 0, fMMoveY = 0, fPredX = 0, fPredY = 0;
  int32_t fPredLX = 0, fPredLY = 0;
  bool fMouseMoveScrolling = false;
  bool fLayerMoved = false;
  bool fMouseChanged = false;
  TColor fGripColor1 = 0, fGripColor2 = 0xBAFFFF;
  TBrushStyle fGripBrushStyle = bsSolid;
  bool fExtendedGrips = true;
  int32_t fMarkOuterAlpha = 128;
  TColor fMarkOuterColor = 0;
  TPen fLayerBoxPen;
  TColor fLyrGripColor1 = 0, fLyrGripColor2 = 0xBAFFFF;
  TBrushStyle fLyrGripBrushStyle = bsSolid;
  int32_t fLyrGripSize = 5;
  TKQGripShape fLyrGripShape = kqgsBox;
  TBrushStyle fChessboardBrushStyle = bsSolid;
  std::unique_ptr<TBitmap> fWallPaper;
  bool fUseDrawDibDraw = false;
  std::string fHintText, fHintMinText;
  int32_t fHintX = 0, fHintY = 0;
  HWND fOldHandle = 0;
  // The saved-selection stack: one selection record per stream.
  std::vector<std::unique_ptr<TMemoryStream>> fSavedSelections;
  uintptr_t fPlayTimer = 0;
  TTimer* fSmoothScrollTimer = nullptr;
  TTimer* fSmoothZoomTimer = nullptr;
  int32_t fSmoothScrollDestX = 0, fSmoothScrollDestY = 0;
  double fSmoothZoomDest = 100.0;
  bool fDelayDisplaySelection = true;
  bool fVisibleSelection = true;
  bool fSel = false;
  TKQSelectionBase fSelectionBase = kqsbClientArea;
  TKQSelectionBase fSavedSelectionBase = kqsbClientArea;
  TKQSelectionOptions fSelectionOptions;
  std::unique_ptr<TKQMask> fSelectionMask;
  int32_t fSelectionMaskDepth = 1;
  int32_t fSelectionIntensity = 1;
  TColor fSelColor1 = 0, fSelColor2 = 0xFFFFFF;
  TKQGripShape fGripShape = kqgsCircle;
  int32_t fGripSize = 5;

  TKQMouseInteract fMouseInteract;
  bool fEnableInteractionHints = true;

  TPictrelIO* fPictrelIO = nullptr;
  TPictrelProc* fPictrelProc = nullptr;
  std::unique_ptr<TKQTransitionEffects> fTransition;
  TKQTransitionType fTransitionEffect = kqttNone;
  int32_t fTransitionDuration = 1000;
  bool fPlaying = false;
  bool fPlayLoop = true;

  TKQProgressEvent fOnProgress;
  TNotifyEvent fOnFinishWork;
  TKQSaveUndoEvent fOnSaveUndo;
  TKQAcquireBitmapEvent fOnAcquireBitmap;
  std::vector<std::unique_ptr<TKQPostFramesTarget>> fPostFrames;

 private:
  void InstallCursors();
  // The constructor's steps after layer 0 is made.
  void ConstructRest(TComponent* AOwner);
  // LayersDrawTo, false (Destination as it was) when it could not be grown
  // or a layer could not be painted whole.
  bool DrawLayersWhole(TKQBitmap* Destination);
  // Merging helpers: the mask layer above Index (null for none), a new
  // merged layer (null when refused), and a layer taken out and freed.
  TKQLayer* MaskLayerOf(int32_t Index) const;
  TKQLayer* MergedLayer(TKQLayer* Lower, TKQLayer* Upper, TKQLayer* Mask, bool CropFlag);
  // The merge core over two layers as painting draws them: a rotated layer
  // by its rotated pixels, placed where painting places them (and without
  // the mask painting leaves it without). Origin, when given, receives the
  // smaller position of the two as merged. Every merge goes through here.
  bool MergeAsPainted(TKQLayer* Lower, TKQLayer* Upper, TKQLayer* Mask, bool CropFlag,
                      TKQBitmap* Destination, bool IntoEmpty, TPoint* Origin = nullptr);
  void RemoveLayerObject(TKQLayer* L);
  // LayersClear but for its fill with the background: layer 0 alone, current,
  // with its defaults, its pixels as they are.
  void DropLayersAboveBottom();
  // Make a checked selection record or layers stream the viewer's own.
  void ApplySelectionRecord(const TKQSelectionRecord& Rec, TKQRSOptions Options);
  void ApplyLayersStream(TStream& Stream, const TKQLayersStream& Parsed);
  // Makes Value current without the equality test (used after the list changed).
  void ReselectLayer(int32_t Value);
  void StoreCurrentBitmap();
  TKQLayer* NewLayerLike(TKQBitmap* Template);
  // Moves the view to an already clamped (x, y) and follows it everywhere:
  // render tables, repaint, events, and the scroll bars of the axes asked.
  void MoveView(int32_t x, int32_t y, bool Horz, bool Vert);
  // Sets the zoom of the axes asked, keeping the client centre over the
  // same bitmap point; no repaint.
  void ZoomAxesNoUpdate(double v, bool Horz, bool Vert);
  // Applies a zoom through SetNoUpdate and follows it: updates, render
  // tables, repaint and the change event.
  void ApplyZoom(void (TPictrelView::*SetNoUpdate)(double), double v);
};

// The click-zoom steps: the next zoom in from Zoom (+100 from 100 on, else
// the next of 2, 5, 10, 25, 33, 50, 75, 100) and the next zoom out (-100 from
// 200 on, else the next step below, 2 at the least).
KQ_API double KQClickZoomIn(double Zoom);
KQ_API double KQClickZoomOut(double Zoom);

// The viewer unit's start-up and shut-down: the shared grid pen of the
// settings (inverting, solid, 1 pixel). The library start-up's view hooks
// call these.
KQ_API void KQViewUnitStartup();
KQ_API void KQViewUnitShutdown();
