#pragma once

// TPictrelView: the single-image viewer. It owns a stack of layers (each a
// TKQBitmap placed over layer 0), shows them zoomed and scrolled, keeps a
// selection mask, and creates on first use the input/output and processing
// components that work on its current bitmap.
//
// Object model, construction and the small accessors: pictrel_view.cpp.
// Zoom, scrolling and coordinates: pictrel_view_zoom.cpp. Layers:
// pictrel_view_layers.cpp. Update lock, cursors, keys and message
// dispatch: pictrel_view_dispatch.cpp.
//
// Painting composes only the background here; layer compositing, the
// selection and the mouse interaction come with their own parts, through
// the virtual operations marked "hook" below.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "core/defs.h"
#include "core/viewer_options.h"
#include "view/coord_tables.h"
#include "view/kq_view.h"
#include "view/layers.h"
#include "view/view_types.h"

class TKQMask;
class TPictrelIO;
class TTimer;

class TPictrelView : public TKQView, public TKQProcViewLink {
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
  std::string PictrelVersion() const { return "6.0.1"; }
  void SetPictrelVersion(const std::string&) {}
  bool DoubleBuffer() const { return fDoubleBuffer; }
  void SetDoubleBuffer(bool v) { fDoubleBuffer = v; }
  int32_t DelayTimer() const { return fDelayTimer; }
  void SetDelayTimer(int32_t v) { fDelayTimer = v; }
  int32_t DelayZoomTime() const { return fStableReset; }
  void SetDelayZoomTime(int32_t v) { fStableReset = v; }
  bool DelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool v) { fDelayZoomFilter = v; }
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter v);
  TKQUpdateReason UpdateReason() const { return fUpdateReason; }
  void SetUpdateReason(TKQUpdateReason v) { fUpdateReason = v; }
  TKQMouseInteract MouseInteract() const { return fMouseInteract; }
  // hook: the mouse interaction part replaces this with its exclusion rules.
  virtual void SetMouseInteract(TKQMouseInteract Value);
  TKQSelectionOptions SelectionOptions() const { return fSelectionOptions; }
  void SetSelectionOptions(TKQSelectionOptions v) { fSelectionOptions = v; }
  int32_t MagicWandTolerance() const { return fMagicWandTolerance; }
  void SetMagicWandTolerance(int32_t v) { fMagicWandTolerance = v; }
  int32_t TransitionDuration() const { return fTransitionDuration; }
  void SetTransitionDuration(int32_t v) { fTransitionDuration = v; }
  int32_t SelectionMaskDepth() const { return fSelectionMaskDepth; }
  int32_t SelectionIntensity() const { return fSelectionIntensity; }
  TColor GradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor v) { fGradientEndColor = v; }
  TKQWallPaperStyle WallPaperStyle() const { return fWallPaperStyle; }
  TKQSoftCropMode SoftCrop() const { return fSoftCrop; }
  void SetSoftCrop(TKQSoftCropMode v) { fSoftCrop = v; }
  int32_t SoftCropValue() const { return fSoftCropValue; }
  void SetSoftCropValue(int32_t v) { fSoftCropValue = v; }
  bool EnableInteractionHints() const { return fEnableInteractionHints; }
  void SetEnableInteractionHints(bool v) { fEnableInteractionHints = v; }
  bool FlatScrollBars() const { return fFlatScrollBars; }
  void SetFlatScrollBars(bool v) { fFlatScrollBars = v; }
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

  // ============================================================ update and painting
  // Recomputes sizes, zoom limits and scroll bars, marks the back buffer
  // stale and invalidates; nothing while update-locked.
  void Update() override;
  // Update without invalidating.
  void UpdateNoPaint();
  // Marks the back buffer stale and invalidates a client rectangle.
  void UpdateRect(const TRect& rclip);
  void LockPaint() override;
  int32_t UnLockPaint() override;
  int32_t NPUnLockPaint() override;
  int32_t LockPaintCount() const { return fLockPaint; }
  // How many times Update got past its lock (tests and diagnostics).
  int32_t UpdateCount() const { return fUpdateCount; }

  // ============================================================ update lock
  void LockUpdate() override;
  void UnLockUpdate() override;
  void UnLockUpdateEx() override;
  int32_t UpdateLocked() const { return fUpdateLocked; }

  // ============================================================ zoom and scrolling
  double Zoom() const { return fZoomX; }
  double ZoomX() const { return fZoomX; }
  double ZoomY() const { return fZoomY; }
  void SetZoom(double v);
  void SetZoomX(double v);
  void SetZoomY(double v);
  virtual void SetZoomNoUpdate(double v);
  virtual void SetZoomXNoUpdate(double v);
  virtual void SetZoomYNoUpdate(double v);
  void ZoomAt(int32_t x, int32_t y, double ZoomVal, bool Center);
  void ZoomIn();
  void ZoomOut();
  // hook: needs the selection; does nothing while there is none.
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
  int32_t XBmp2Scr(int32_t x);
  int32_t YBmp2Scr(int32_t y);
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
  void SetLayersSync(bool v) { fLayersSync = v; }
  bool LayersSelectConstrains() const { return fLayersSelectConstrains; }
  void SetLayersSelectConstrains(bool v) { fLayersSelectConstrains = v; }
  bool LayersDrawBox() const { return fLayersDrawBox; }
  int32_t LayersRotateStep() const { return fLayersRotateStep; }
  void SetLayersRotateStep(int32_t v) { fLayersRotateStep = v; }

  // ============================================================ selection (minimal here)
  TKQMask* SelectionMask() override { return fSelectionMask.get(); }
  bool Selected() const override { return fSel; }
  const TPoint* PolySelPoints() const override {
    return fPolySel.empty() ? nullptr : fPolySel.data();
  }
  int32_t PolySelCount() const override { return static_cast<int32_t>(fPolySel.size()); }
  TKQSelectionBase SelectionBase() const override { return fSelectionBase; }
  void SetSelectionBase(TKQSelectionBase v) { fSelectionBase = v; }
  // hook: the selection part fills these in.
  void SaveSelectionToStream(TStream& Stream) override;
  bool LoadSelectionFromStream(TStream& Stream, TKQRSOptions Options) override;
  virtual void DeSelect();
  // Selection-base swap around events fired from inside the mouse handling.
  void BeginInternalSelectionBase();
  void EndInternalSelectionBase();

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
  // hook: fires OnViewChange / OnViewChanging.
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
  // hook: the layers stream comes with its own part; these write nothing
  // and read nothing yet.
  void LayersSaveToStream(TStream& Stream, int32_t CompressionFormat) override;
  bool LayersLoadFromStream(TStream& Stream) override;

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

 protected:
  // ------------------------------------------------------------ messages
  void Dispatch(TMessage& Message) override;
  void WMSize(TMessage& Message) override;
  void WMEraseBkgnd(TMessage& Message) override;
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
  void ScrollHorz(int Code, int32_t Pos);
  void ScrollVert(int Code, int32_t Pos);

  // ------------------------------------------------------------ painting (hooks)
  // Paints the background only until layer compositing lands.
  void Paint() override;
  // hook: renders the back buffer when stale and copies rc to the surface.
  virtual void PaintRect(const TRect& rc);
  // hook: composes background and layers into Dest; background only here.
  virtual void PaintToEx(TKQBitmap* Dest, const TRect& UpdRect, bool DrawBackground,
                         bool DrawGadgets);
  // hook: called after each layer is drawn; empty.
  virtual void AfterDrawLayer(int32_t LayerIndex, TKQBitmap* Dest) {}
  // hook: the selection outline pass (counts the stability countdowns down).
  virtual void PaintAnimPolygons();
  // hook: shifts the remembered mouse positions.
  virtual void OffsetMouseTracking(int32_t dx, int32_t dy) {}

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
  bool fLayersDrawBox = false;
  int32_t fMovingLayer = -1;
  int32_t fRotatingLayer = -1;
  TKQGrip fLayerResizing = kqNone;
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
  bool fDelayDisplaySelection = true;
  bool fVisibleSelection = true;
  bool fSel = false;
  std::vector<TPoint> fPolySel;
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
  int32_t fTransitionEffect = 0;  // kqttNone
  int32_t fTransitionDuration = 1000;
  bool fPlaying = false;
  bool fPlayLoop = true;

  TKQProgressEvent fOnProgress;
  TNotifyEvent fOnFinishWork;
  TKQSaveUndoEvent fOnSaveUndo;

 private:
  void InstallCursors();
  // Makes Value current without the equality test (used after the list changed).
  void ReselectLayer(int32_t Value);
  void StoreCurrentBitmap();
  TKQLayer* NewLayerLike(TKQBitmap* Template);
};

// The viewer unit's start-up and shut-down: the shared grid pen of the
// settings (inverting, solid, 1 pixel). The library start-up's view hooks
// call these.
void KQViewUnitStartup();
void KQViewUnitShutdown();
