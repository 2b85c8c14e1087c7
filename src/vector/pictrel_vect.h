#pragma once

// TPictrelVect: the single-image viewer with a layer of vector objects over
// the image. Objects are TKQVObject records in a heap addressed by integer
// handles (vect_object.h); the template (handle -1) holds what the next new
// object gets.
//
// Component, modes and life cycle: pictrel_vect.cpp. Heap, handles and the
// shared picture table: vect_heap.cpp. Per-object properties:
// vect_accessors.cpp. Measurement and the measure hint: vect_measure.cpp.
// Drawing one object: vect_draw.cpp (shapes, labels, pictures, polylines),
// vect_draw_measure.cpp (rulers and angles), vect_draw_text.cpp (texts,
// memos and text curves).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "vector/vect_object.h"
#include "view/pictrel_view.h"

class TIOParamsVals;
class TKQCanvas;
class TKQEdit;
class TMemoryStream;
class TStream;
class TKQTextControl;
class TKQMask;
class TTimer;

enum TKQMouseInteractVtItems : int {
  miArea,
  miLineLen,
  miPutLine,
  miPutBox,
  miPutEllipse,
  miPutBitmap,
  miPutText,
  miObjectSelect,
  miDragLen,
  miPutRuler,
  miPutPolyLine,
  miPutAngle,
  miPutMemo,
  miPutLineLabel,
  miEditPolyline,
  miUnStampMode,
  miPutExtendedObject,
};
using TKQMouseInteractVt = TKQSet<TKQMouseInteractVtItems, 32>;

enum TKQPolylineEndingMode : int { kqemDoubleClick, kqemManual, kqemMouseUp };
enum TKQPolylineClosingMode : int { kqcmManual, kqcmOnNearFinish, kqcmAlways };
enum TKQVUndoMode : int { kqumSeparated, kqumShared };
enum TKQVValType : int { kqvtAREA, kqvtLENGTH };
// The grip being dragged: corners, the move, edge midpoints, angle points.
enum TKQVGripping : int {
  kqgrNone,
  kqgrTopLeft,
  kqgrBottomRight,
  kqgrTranslation,
  kqgrTopRight,
  kqgrBottomLeft,
  kqgrLeft,
  kqgrRight,
  kqgrUpper,
  kqgrBottom,
  kqgrAngle0,
  kqgrAngle1,
  kqgrAngle2,
};

// Around the drawing of each object; handled True before skips the drawing.
using TKQDrawObjectEvent =
    std::function<void(TObject* Sender, int32_t hobj, TKQBitmap* destination, TKQCanvas* destCanvas,
                       const TRect& destRect, bool drawingAlpha, bool& handled)>;

// The format the next character typed into the edited memo receives.
class KQ_API TKQMemoEditCharInfo : public TObject {
 public:
  TFont Font;
  TKQAlignment Align = kqjLeft;
};

// Around what objects turn: their own centre, or the image turned by a quarter.
enum TKQRotateCenter : int { kqrObject, kqrImage };

// Brings an angle in degrees into 0..360 as the repeated steps of 360 did
// (450 -> 90, -90 -> 270, 360 stays); False for an angle that is not finite.
KQ_API bool KQNormalizeAngle360(double& Angle);

// Predefined shapes of a text curve.
enum TKQCurve : int { kqcNone, kqcEllipse, kqcCosine, kqcVertical, kqcHorizontal, kqcArc };

// Leading angle points that are placed (at most 3).
KQ_API int32_t PlacedAnglePoints(const TPoint* Points);
// The box of an angle: centred on the vertex P1.
KQ_API TRect KQAngleBounds(const TPoint* Points);
// Hands the input/output component the loader of KQV and ALL documents
// (vect_all.cpp); part of the vector unit's start-up.
KQ_API void KQInstallObjectsDocumentLoad();
// Hands the annotations of the input/output layer their conversions to and
// from vector objects and their drawing (vect_annot.cpp); part of the vector
// unit's start-up and shut-down.
KQ_API void KQInstallAnnotLayerOps();
KQ_API void KQRemoveAnnotLayerOps();
// Stored polyline points to the object rectangle: factors per axis (1.0 for
// a base without width or height).
KQ_API void GetPolylineScale(const TKQVObject& Obj, double& fx, double& fy);
// Marker box on the pixels (x1..x2, y1..y2 inclusive, clipped): 8-bit
// targets take the red of Color, kq24RGB ANDs each channel (or, drawing an
// alpha channel, takes Color); other formats are left alone.
KQ_API void KQHighlightBox(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color,
                    bool DrawingAlpha);
// Black-box width and height of a glyph in the canvas's font.
KQ_API TSize KQGlyphSize(TKQCanvas& Canvas, char16_t Ch);
// One character of a curved text, placed at (PrevX, PrevY) within Box and
// turned along the travel to (X, Y) (CharRot -10) or by CharRot tenths.
KQ_API void KQDrawCurvedChar(TKQCanvas& Canvas, const TRect& Box, char16_t Ch, double PrevX, double PrevY,
                      double X, double Y, int32_t CharRot, TRect& Limits, bool MeasureOnly);

using TKQVMeasureHintEvent = std::function<void(TObject* Sender, std::string& Text, double Value)>;
using TKQOnPresentMeasure =
    std::function<void(TObject* Sender, std::string& Text, double Value, TKQVValType ValType)>;
using TKQVDragLenEndEvent = std::function<void(TObject* Sender, double Value)>;
using TKQVNewObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TKQUserSelectObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TKQVObjectMoveResizeEvent = std::function<void(TObject* Sender, int32_t hobj, int32_t Grip,
                                                     int32_t& OffsetX, int32_t& OffsetY)>;
using TKQVObjectClickEvent = std::function<void(TObject* Sender, int32_t hobj)>;
using TKQVTextEditEvent = std::function<void(TObject* Sender, int32_t hobj, TObject* VisualObject)>;

// Alpha values of 7 or less (the faint fringes of smoothed edges) become 0.
KQ_API void KQClearFaintAlpha(TKQBitmap* Bitmap);

// WM_GETDLGCODE and its answer bits.
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr intptr_t DLGC_WANTARROWS = 0x0001;
constexpr intptr_t DLGC_WANTCHARS = 0x0080;

class KQ_API TPictrelVect : public TPictrelView {
 public:
  explicit TPictrelVect(TComponent* AOwner);
  ~TPictrelVect() override;

  // ============================================================ modes
  TKQMouseInteractVt MouseInteractVt() const { return fMouseInteractVt; }
  // At most one mode besides miUnStampMode: the first new one in a fixed order.
  void SetMouseInteractVt(TKQMouseInteractVt Value);
  // The viewer's modes; a non-empty set leaves only the measuring modes here.
  void SetMouseInteract(TKQMouseInteract Value) override;
  void CancelInteracts();
  void Update() override;
  TKQVObjectKind Inserting() const { return fInserting; }

  // ============================================================ mouse and keys
  // (vect_mouse.cpp: editing; vect_insert.cpp: insertion)
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  // Escape finishes a polyline being drawn (unless kqemManual) or ends
  // in-place editing; F2 edits the first selected text or memo.
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void MoveObject(int32_t hobj, int32_t dx, int32_t dy);
  // Adds the offsets to the corners; with Aspect the grip's driving side
  // keeps the proportions of the rectangle recorded at the press.
  void ResizeObject(int32_t hobj, int32_t dx1, TKQVGripping Grip, bool Aspect, int32_t dy2,
                    int32_t dx2, int32_t dy1);
  // Closes the polyline as PolylineClosingMode says.
  void FinishPolyline(int32_t hobj);
  virtual void DrawInsertingLine(bool Erase);
  virtual void DrawInsertingBox(bool Erase);
  virtual void DrawInsertingEllipse(bool Erase);
  virtual void DrawInsertingRuler();
  virtual void DrawInsertingAngle();
  TPen* InsertingPen() { return &fInsertingPen; }
  bool CenterNewObjects() const { return fCenterNewObjects; }
  void SetCenterNewObjects(bool v) { fCenterNewObjects = v; }
  bool AllowOutOfBitmapMoving() const { return fAllowOutOfBitmapMoving; }
  void SetAllowOutOfBitmapMoving(bool v) { fAllowOutOfBitmapMoving = v; }
  bool AllowOutOfBitmapPolylines() const { return fAllowOutOfBitmapPolylines; }
  void SetAllowOutOfBitmapPolylines(bool v) { fAllowOutOfBitmapPolylines = v; }
  bool EnableRangeObjectsSelection() const { return fEnableRangeObjectsSelection; }
  void SetEnableRangeObjectsSelection(bool v) { fEnableRangeObjectsSelection = v; }
  bool ObjEditOnNewText() const { return fObjEditOnNewText; }
  void SetObjEditOnNewText(bool v) { fObjEditOnNewText = v; }
  TKQPolylineEndingMode PolylineEndingMode() const { return fPolylineEndingMode; }
  void SetPolylineEndingMode(TKQPolylineEndingMode v) { fPolylineEndingMode = v; }
  TKQPolylineClosingMode PolylineClosingMode() const { return fPolylineClosingMode; }
  void SetPolylineClosingMode(TKQPolylineClosingMode v) { fPolylineClosingMode = v; }

  // ============================================================ in-place editing
  // (vect_textedit.cpp)
  int32_t ObjTextEditMode() const { return fTextEditing; }
  // Ends any editing, selects Value alone and edits it; -1 ends editing
  // with nothing selected.
  void SetObjTextEditMode(int32_t Value);
  bool IsEditMode() const { return fTextEditing >= 0; }
  virtual void PositionTextEdit();
  void StartTextEdit();
  void EndTextEdit();
  TKQEdit* TextEdit() const { return fTextEdit; }
  // The edited memo's inserting format (a default font and kqjLeft when no
  // memo is edited).
  std::unique_ptr<TKQMemoEditCharInfo> MemoEditingGetCharInfo();
  // While a memo is edited: its next characters take Info's font and alignment.
  void MemoEditingSetCharInfo(const TKQMemoEditCharInfo& Info);
  // The memo editor's caret event.
  TNotifyEvent OnTextEditCursorMoved() const;
  void SetOnTextEditCursorMoved(TNotifyEvent Value);
  TKeyEvent OnTextKeyDown;
  TNotifyEvent OnActivateTextEdit, OnDeactivateTextEdit;
  TKQVTextEditEvent OnTextEdit;

  // ============================================================ heap and handles
  // The record of a handle: -1 the template, -2 the last record, -3 and -4
  // none (null). Raises "Invalid Object Heap" before the first object and
  // "Invalid object index" for any other bad handle.
  TKQVObject* GetObj(int32_t hobj);
  // As GetObj for heap handles, null instead of raising (holes included).
  TKQVObject* FindObj(int32_t hobj);
  // Copies the template; resets the template when bDefaultProps. The new handle.
  int32_t AddNewObject(bool bDefaultProps);
  int32_t AddNewObject(TKQVObjectKind Kind, const TRect& Rect, TColor Color, bool bDefaultProps);
  // Adds a copy of a record (owned parts duplicated) on top of the drawing order.
  int32_t AddObjectCopy(const TKQVObject& Source);
  // A handle, or -9 for the selected objects.
  void RemoveObject(int32_t hobj);
  void RemoveAllObjects();
  void ResetObjectDefaults(TKQVObject& o) { KQVResetObjectDefaults(o); }
  int32_t ObjectsCount() const { return static_cast<int32_t>(fObj.size()); }
  int32_t ObjHeapCount() const { return fObjHeapCount; }
  int32_t ObjHeapCapacity() const { return fObjHeapAllocated; }
  // ---- drawing order and lookups (vect_order.cpp)
  // Handle at a place of the drawing order (0 at the back), -1 outside.
  int32_t GetObjFromIndex(int32_t idx) const;
  // Place of a handle in the drawing order, -1 when it is not there.
  int32_t GetIndexFromObj(int32_t hobj) const;
  // The frontmost object with that name or identifier, -1 when none.
  int32_t GetObjFromName(const std::string& oName) const;
  int32_t GetObjFromID(int32_t oID) const;
  // (0, 0) to one past the largest corner of any object; empty without objects.
  TRect ObjectsExtents() const;
  // hobj just in front of refobj: -2 the object now in front of it, other
  // negatives the very front. hobj -9 moves each selected object. A handle
  // or reference outside the drawing order changes nothing.
  void SetObjFrontOf(int32_t hobj, int32_t refobj);
  // hobj just behind refobj: -2 the object now behind it, other negatives
  // the very back; otherwise as SetObjFrontOf.
  void SetObjBackTo(int32_t hobj, int32_t refobj);
  // Burns all objects, one (-9: the selected ones) into the image: each
  // layer receives its own objects when they are anchored to layers. The
  // objects stay. False, with the image as it was, when the drawing could
  // not be made whole (no room, a row that could not be had).
  bool CopyObjectsToBack(bool Antialias = true, bool AdaptBitmapPixelFormat = true);
  bool CopyObjectToBack(int32_t hobj, bool Antialias = true, bool AdaptBitmapPixelFormat = true);
  // Every object, whatever its layer, or one into Target in bitmap
  // coordinates. An empty Target is first allocated to ObjectsExtents plus
  // one pixel (nothing when that size cannot be allocated). False when
  // part of the drawing was left out (Target may hold the rest).
  bool DrawObjectsToBitmap(TKQBitmap* Target, bool Antialias = true,
                           bool AdaptBitmapPixelFormat = true);
  bool DrawOneObjectToBitmap(int32_t hobj, TKQBitmap* Target, bool Antialias = true,
                             bool AdaptBitmapPixelFormat = true);
  int32_t SelObjectsCount() const { return static_cast<int32_t>(fSelObj.size()); }
  int32_t SelObjects(int32_t idx) const { return fSelObj.at(idx); }

  // ============================================================ selection and hit tests
  // (vect_select.cpp) Selects hobj unless already selected (only selectable objects join), fires
  // OnSelectObject and repaints either way.
  void AddSelObject(int32_t hobj);
  // -2 means the last heap record.
  bool IsSelObject(int32_t hobj);
  void UnSelObject(int32_t hobj);
  void UnSelAllObjects();
  // Every selectable object lying wholly within 0..1000000 on both axes.
  void SelAllObjects();
  // The handle at a selection index, -1 outside.
  int32_t GetSelObjects(int32_t index) const;
  // Appends without checking for a repeat; only selectable objects.
  void AppendSelection(int32_t hobj);
  void SelectObjectAndNotify(int32_t hobj);
  void ClearSelection();
  // hobj -3: every object; appends those wholly inside (bitmap coordinates).
  void SelectInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // A click of object selection at client (x, y); OnPress for the press.
  void SelectAtPoint(TShiftState Shift, int32_t x, int32_t y, bool OnPress);
  // The nearest object under client (x, y) (the upper one of equal
  // distances), -3 when none or farther than MaxSelectionDistance.
  int32_t HitTestObjects(int32_t x, int32_t y, bool SelectableOnly, double& Distance);
  int32_t FindObjectAt(int32_t x, int32_t y, double& Distance) {
    return HitTestObjects(x, y, false, Distance);
  }
  // Distance in bitmap pixels from (bx, by) to the object; -1 for kinds
  // without a shape.
  double ObjectDistance(TKQVObject& Obj, int32_t bx, int32_t by);
  // Selection index of the object whose grip holds client (x, y), -4 when none.
  int32_t GripAtPoint(int32_t x, int32_t y, TKQVGripping& Grip);
  // The single selected polyline's drawn point within 3 pixels, -1 when none.
  int32_t PolylinePointAt(int32_t x, int32_t y);
  // The single selected polyline's drawn segment within 1.5 pixels, -1 when none.
  int32_t PolylineSegmentAt(int32_t x, int32_t y);
  void GetSelectionBounds(TRect& Rect);
  // Kind 0 a normal grip, 1 the central diamond.
  void DrawGrip(TCanvas* Canvas, TKQCanvas* KQCanvas, int32_t Kind, int32_t y, int32_t x);
  void DrawObjectGrips(TCanvas* Canvas, int32_t hobj);
  void DrawSelectionGrips(TCanvas* Canvas);
  TKQVGripping ObjGripping() const { return fGripping; }
  bool SelectOnMouseDown() const { return fSelectOnMouseDown; }
  void SetSelectOnMouseDown(bool v) { fSelectOnMouseDown = v; }
  bool SelectOnMouseDownWasSelected() const { return fSelectOnMouseDown_WasSelected; }
  int32_t MaxSelectionDistance() const { return fMaxSelectionDistance; }
  void SetMaxSelectionDistance(int32_t v) { fMaxSelectionDistance = v; }
  int32_t MaxMovingDistance() const { return fMaxMovingDistance; }
  void SetMaxMovingDistance(int32_t v) { fMaxMovingDistance = v; }
  bool ObjBoxInnerSelectable() const { return fObjBoxInnerSelectable; }
  void SetObjBoxInnerSelectable(bool v) { fObjBoxInnerSelectable = v; }
  bool ObjBitmapHandleTransparencyOnSel() const { return fObjBitmapHandleTransparencyOnSel; }
  void SetObjBitmapHandleTransparencyOnSel(bool v) { fObjBitmapHandleTransparencyOnSel = v; }
  bool UseCentralGrip() const { return fUseCentralGrip; }
  void SetUseCentralGrip(bool v) { fUseCentralGrip = v; }
  int32_t ObjGripSize() const { return fObjGripSize; }
  void SetObjGripSize(int32_t v) { fObjGripSize = v; }
  TKQGripShape ObjGripShape() const { return fObjGripShape; }
  void SetObjGripShape(TKQGripShape v) { fObjGripShape = v; }
  TPen* ObjGripPen() { return &fObjGripPen; }
  TBrush* ObjGripBrush() { return &fObjGripBrush; }
  // Copies the picture; a picture with a graphic sets the grip size to half
  // its larger side.
  void SetObjGripImage(const TPicture* Value);

  // ============================================================ shared pictures
  bool ShareBitmaps() const { return fShareBitmaps; }
  void SetShareBitmaps(bool v) { fShareBitmaps = v; }
  // Room for one more entry: NewBitmapSlot after it cannot throw, so an entry
  // released just before is never lost with the new one.
  void ReserveBitmapSlot();
  int32_t NewBitmapSlot();
  void ReleaseBitmapSlot(int32_t index);
  void SetObjBitmapIndex(int32_t hobj, int32_t index);
  void AssignObjBitmap(int32_t hobj, TKQBitmap* bitmap);
  TKQBitmap* GetBitmapByIndex(int32_t index) const;
  int32_t FindEqualBitmap(TKQBitmap* bitmap) const;
  void CompactBitmaps();
  int32_t BitmapsCount() const { return static_cast<int32_t>(fBitmaps.size()); }
  int32_t BitmapRefCount(int32_t index) const { return fBitmaps.at(index).fRefCount; }

  // ============================================================ per-object properties
  TKQVObjectKind GetObjKind(int32_t hobj);
  void SetObjKind(int32_t hobj, TKQVObjectKind v);
  TColor GetObjPenColor(int32_t hobj);
  void SetObjPenColor(int32_t hobj, TColor v);
  void SetObjPenStyle(int32_t hobj, TPenStyle v);
  int32_t GetObjPenWidth(int32_t hobj);
  void SetObjPenWidth(int32_t hobj, int32_t v);
  TColor GetObjBrushColor(int32_t hobj);
  void SetObjBrushColor(int32_t hobj, TColor v);
  TBrushStyle GetObjBrushStyle(int32_t hobj);
  void SetObjBrushStyle(int32_t hobj, TBrushStyle v);
  bool GetObjBoxHighlight(int32_t hobj);
  void SetObjBoxHighlight(int32_t hobj, bool v);
  int32_t GetObjTransparency(int32_t hobj);
  void SetObjTransparency(int32_t hobj, int32_t v);
  int32_t GetObjLayer(int32_t hobj);
  // The block is the caller's until a length above 0 makes the object own it
  // (then it must come from malloc). Replacing an owned block frees it.
  void SetObjUserData(int32_t hobj, void* v);
  void SetObjUserDataLength(int32_t hobj, int32_t v);
  void SetObjBeginShape(int32_t hobj, TKQShape v);
  void SetObjEndShape(int32_t hobj, TKQShape v);
  void SetObjMemoCharsBrushStyle(int32_t hobj, TBrushStyle v);
  void SetObjMemoBorderStyle(int32_t hobj, TPenStyle v);
  void SetObjFontLocked(int32_t hobj, bool v);
  void SetObjTextAlign(int32_t hobj, TKQAlignment v);
  void SetObjPolylineClosed(int32_t hobj, bool v);
  TRect GetObjRect(int32_t hobj);
  void SetObjRect(int32_t hobj, const TRect& Rect, bool bMaintainAspectRatio = false);
  int32_t GetObjPolylinePointsCount(int32_t hobj);
  TPoint GetObjPolylinePoints(int32_t hobj, int32_t index);
  void SetObjPolylinePoints(int32_t hobj, const std::vector<TPoint>& Points);
  std::u16string GetObjText(int32_t hobj);
  void SetObjText(int32_t hobj, const std::u16string& Text);
  int32_t GetObjFontHeight(int32_t hobj);
  void SetObjFontHeight(int32_t hobj, int32_t v);
  std::string GetObjFontName(int32_t hobj);
  void SetObjFontName(int32_t hobj, const std::string& Name);
  TFontStyles GetObjFontStyles(int32_t hobj);
  void SetObjFontStyles(int32_t hobj, TFontStyles Styles);
  void SetObjFont(int32_t hobj, const TFont& Font);
  TKQBitmap* GetObjBitmap(int32_t hobj);
  void SetObjBitmap(int32_t hobj, TKQBitmap* Bitmap);
  void ObjSetTBitmap(int32_t hobj, TBitmap* bmp);
  void SetObjBitmapICO(int32_t hobj, int32_t ico, int32_t iwidth, int32_t iheight);
  bool SetObjBitmapFromFile(int32_t hobj, const std::string& FileName);
  bool SetObjBitmapFromStream(int32_t hobj, TStream& Stream, int32_t FileFormat);
  // Polyline points: skip a repeat of the last point, grow the rectangles.
  void AddPolylinePoint(int32_t hobj, int32_t x, int32_t y);
  static void ClearPolylinePoints(TKQVObject& o);
  // ---- polyline geometry (vect_geometry.cpp): measures in MUnit
  // Sum of the open polyline's segments; 0 for other kinds.
  double GetPolylineLen(int32_t hobj);
  // Any kind: the diagonal of the rectangle counted in whole pixels.
  double GetObjDiagLen(int32_t hobj);
  // Area of the polygon, always taken closed; 0 for other kinds.
  double GetPolylineArea(int32_t hobj);
  // Centroid of the closed polygon in bitmap pixels; (0, 0) for other
  // kinds and for polygons without area.
  TPoint GetPolylineCentroid(int32_t hobj);
  // After points moved: the rectangle from the mapped points, the base from
  // the stored ones.
  void FitPolylineRects(TKQVObject& Obj);
  // At most MaxPoints (2 at the least) points, by growing tolerances.
  void SimplifyPolygon(int32_t hobj, int32_t MaxPoints);
  // Straight segments instead of a traced staircase; True when replaced.
  bool RemovePolygonJaggedEdges(int32_t hobj);
  // ---- objects from the viewer's selection (vect_geometry.cpp)
  // A closed polygon around the region of similar colour under the client
  // point (x, y); -1 outside the image or without outline.
  int32_t CreatePolygonFromEdge(int32_t x, int32_t y, int32_t tolerance, bool maxfilter);
  // One polygon per contour of the selection mask; how many were made.
  int32_t CreatePolygonsFromSelection();
  // A picture object of the selected pixels, transparent outside.
  int32_t CreateImageFromSelectedArea(int32_t feather, bool smooth);
  // Sizes a straight text object's rectangle to its text.
  void StretchTextRect(int32_t hobj);

  // ============================================================ object clipboard
  // (vect_clipboard.cpp) The selected objects, each with its picture as PNG, in "PICTREL VECT".
  void ObjCopyToClipboard();
  // Whether a paste would add something (with bIncludeImages an image counts).
  bool ObjIsClipboardAvailable(bool bIncludeImages);
  // Objects of the private format replace the selection, moved by the
  // offsets (-1 in either: where they were); else an image becomes a
  // picture object (centred with -1).
  void ObjPasteFromClipboard(int32_t OffsetX, int32_t OffsetY);
  void ObjCutToClipboard();
  // A block of the private format: read whole and checked first; only then
  // the selection goes and the objects are added, selected. False (nothing
  // changed) for a damaged block. (vect_kqv.cpp)
  bool PasteObjectBlock(TStream& Stream, int32_t OffsetX, int32_t OffsetY);

  // ============================================================ copies and rotation
  // (vect_copy.cpp) A copy of the object in Dest, with a picture of its own there; its handle in
  // Dest.
  int32_t CopyObjectTo(int32_t hobj, TPictrelVect* Dest);
  void CopyAllObjectsTo(TPictrelVect* Dest);
  void CopySelectedObjectsTo(TPictrelVect* Dest);
  // The viewer's part, then (from a vector layer) its objects and scale factor.
  void Assign(TObject* Source) override;
  void RotateAllObjects(double Angle, TKQRotateCenter Center);
  // hobj -9 turns each selected object.
  void RotateObject(int32_t hobj, double Angle, TKQRotateCenter Center);

  // ============================================================ extended objects
  const std::string& ExtendedObjectToPut() const { return fExtendedObjectToPut; }
  void SetExtendedObjectToPut(const std::string& Name);

  // ============================================================ measurement
  TKQUnits MUnit() const { return fMUnit; }
  void SetMUnit(TKQUnits Value);
  int32_t FloatDigits() const { return fFloatDigits; }
  void SetFloatDigits(int32_t Value);
  int32_t FloatPrecision() const { return fFloatPrecision; }
  void SetFloatPrecision(int32_t Value);
  double ScaleFactor() const { return fScale; }
  void SetScaleFactor(double Value);
  void SetDPIX(int32_t Value) override;
  void SetDPIY(int32_t Value) override;
  // px pixels measure mm (any length in MUnit); nothing for px <= 0 or a
  // result that is not a finite number.
  void SetScaleFromPixels(int32_t px, double mm);
  void SetScaleFromSelectionLen(double mm);
  double GetSelectionLen();
  double GetSelectionArea();
  TPoint GetSelectionCentroid();
  void CalcMeasureCoef();
  double MeasureCoefX() const { return fCoefX; }
  double MeasureCoefY() const { return fCoefY; }
  bool MeasureTrack() const { return fMeasureTrack; }
  void SetMeasureTrack(bool v) { fMeasureTrack = v; }
  // x or y of -1000000 mean the hint's current place.
  void ShowMeasureHint(int32_t x, int32_t y);
  void HideMeasureHint();
  void RefreshMeasureHint(int32_t x, int32_t y);
  bool MeasureHintShown() const { return fShowHint; }
  double LastHintValue() const { return fLastHintValue; }
  const std::string& LastHintText() const { return fLastHintText; }
  TFont* MeasureHintFont() { return &fMeasureHintFont; }
  TBrush* MeasureHintBrush() { return &fMeasureHintBrush; }
  // Light and dark frame colours of the hint.
  TColor MeasureHintBorder1() const { return fMeasureHintBorder1; }
  void SetMeasureHintBorder1(TColor Value) { fMeasureHintBorder1 = Value; }
  TColor MeasureHintBorder2() const { return fMeasureHintBorder2; }
  void SetMeasureHintBorder2(TColor Value) { fMeasureHintBorder2 = Value; }
  // The current end of a mouse interaction (client coordinates).
  void SetVMove(int32_t x, int32_t y) {
    fVMoveX = x;
    fVMoveY = y;
  }

  // ============================================================ drawing
  // Draws one object into Bitmap (see vect_draw.cpp); True when it passed
  // the layer, style and visibility tests.
  bool DrawObject(TKQVObject* Obj, int32_t hobj, TKQBitmap* Bitmap, bool CheckVisible, bool UseZoom,
                  int32_t Scale, bool DrawingAlpha, int32_t Layer, bool UseBitmapAlpha,
                  bool UseROI);
  // Pen width as drawn at the zoom (zx, zy); for pictures the far corner
  // may move to cover whole zoomed pixels.
  int32_t GetZoomedPenWidth(const TKQVObject& Obj, double zx, double zy, int32_t& sx2, int32_t& sy2,
                            int32_t ex, int32_t ey) const;
  // The object's rectangle in order, united with what its text or label reaches.
  void CalcObjectBox(TKQVObject& Obj, int32_t hobj, int32_t& Left, int32_t& Top, int32_t& Right,
                     int32_t& Bottom);
  int32_t ObjXBmp2Draw(int32_t v, bool UseZoom, int32_t Layer, int32_t Scale);
  int32_t ObjYBmp2Draw(int32_t v, bool UseZoom, int32_t Layer, int32_t Scale);
  // Where an object layer lies on screen.
  TRect GetViewRect(int32_t Layer);
  void DrawLineLabel(TKQCanvas& Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                     TKQVObject& Obj, double zx, double zy, TRect& Limits, bool MeasureOnly);
  void DrawRuler(TKQCanvas& Canvas, int32_t X1, double Len, int32_t Y1, int32_t X2, int32_t Y2,
                 TKQUnits Unit, TColor Color, int32_t PenWidth, TKQVRulerType RulerType,
                 double InvZoomX, double InvZoomY, TRect& Plim, const TLogFontW* LogFont);
  void DrawAngle(TKQCanvas& Canvas, const TPoint* Points, TColor PenColor, int32_t PenWidth,
                 TRect& Plim, bool UseZoom, int32_t Scale, double InvZoomX, double InvZoomY,
                 const TLogFontW* LogFont, int32_t Layer);
  void DrawTextObject(TKQCanvas& Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      TKQVObject* Obj, int32_t hobj, double ZoomX, double ZoomY, bool DrawingAlpha,
                      TRect& Limits, bool MeasureOnly);
  // Whether the object, as it stands, has letters to write (and so needs the
  // fonts); one being edited writes none: its editor shows them.
  static bool HasLetters(const TKQVObject& Obj);
  bool IsBeingEdited(const TKQVObject& Obj);
  bool DrawsLetters(const TKQVObject& Obj) { return HasLetters(Obj) && !IsBeingEdited(Obj); }
  double GetAngleValue(int32_t hobj);
  // Exactly three points, else "Invalid Points array size".
  void SetObjAnglePoints(int32_t hobj, const std::vector<TPoint>& Points);
  std::u16string GetMemoFormattedString(int32_t hobj);
  void SetObjTextCurve(int32_t hobj, double X, double Y);
  void SetObjTextCurveShape(int32_t hobj, TKQCurve Shape, int32_t Phase, bool Forward);
  void SetObjTextCurveFromPolyline(int32_t hobj, int32_t Source);
  // Units per bitmap pixel of a unit (scale factor included).
  void MeasureCoefOf(TKQUnits Unit, double& cx, double& cy);

  // ---- drawing all objects (vect_draw_all.cpp)
  // Objects back to front (hobj -3) or one object into Bitmap, in client
  // coordinates or (NoZoom) in bitmap coordinates; Layer -1 draws each
  // object on its own layer. Plain shapes go straight to Bitmap; shadows,
  // blend operations, translucent text and targets with alpha go through
  // the cache. With ObjGraphicRender and the smooth canvas off, objects are
  // drawn at twice the size (Antialias) and scaled down.
  void DrawObjects(bool NoZoom, TKQBitmap* Bitmap, bool Antialias, int32_t hobj, int32_t Layer,
                   bool UseROI);
  bool ObjGraphicRender() const { return fObjGraphicRender; }
  virtual void SetObjGraphicRender(bool v);

  bool AllObjectsHidden() const { return fAllObjectsHidden; }
  // Repaints at once when the value changes.
  void SetAllObjectsHidden(bool v);
  bool ObjAntialias() const { return fObjAntialias; }
  void SetObjAntialias(bool v) {
    if (v == fObjAntialias) return;
    fObjAntialias = v;
    Update();
  }
  bool ZoomObjectsWidth() const { return fZoomObjectsWidth; }
  void SetZoomObjectsWidth(bool v) {
    fZoomObjectsWidth = v;
    Update();
  }
  TResampleFilter BitmapResampleFilter() const { return fBitmapResampleFilter; }
  // Repaints even when the value stays.
  void SetBitmapResampleFilter(TResampleFilter v) {
    fBitmapResampleFilter = v;
    Update();
  }
  bool ObjRulerQuoteHorizon() const { return fObjRulerQuoteHorizon; }
  void SetObjRulerQuoteHorizon(bool v) {
    fObjRulerQuoteHorizon = v;
    Update();
  }
  bool ObjAngleShowSmall() const { return fObjAngleShowSmall; }
  void SetObjAngleShowSmall(bool v) {
    fObjAngleShowSmall = v;
    Update();
  }
  bool ObjEnableFastDrawing() const { return fObjEnableFastDrawing; }
  void SetObjEnableFastDrawing(bool v) { fObjEnableFastDrawing = v; }
  int32_t ObjDrawed() const { return fObjDrawed; }
  TKQDrawObjectEvent OnBeforeDrawObject, OnAfterDrawObject;

  // ---- painting (vect_paint.cpp)
  void Paint() override;
  // The viewer's composition, then the objects and the grips unless the
  // objects' paint lock is held.
  void PaintToEx(TKQBitmap* Dest, uint8_t** Scanline, const TRect* UpdRect, bool DrawBackground,
                 bool DrawGadgets) override;
  // Objects anchored to layers are drawn after their layer.
  void AfterDrawLayer(int32_t LayerIndex, TKQBitmap* Dest) override;
  void DrawObjectsOnBackBuffer(TKQBitmap* Bitmap);
  // The single selected polyline's drawn points as red dots.
  void DrawPolylinePoints(TCanvas* Canvas);
  // Whether the object would be drawn on screen now.
  bool ObjIsVisible(int32_t hobj);
  // Counted; neither repaints.
  void ObjLockPaint() { ++fObjLockPaint; }
  void ObjUnLockPaint() { --fObjLockPaint; }
  int32_t ObjLockPaintCount() const { return fObjLockPaint; }
  // Removes the objects of every layer the viewer removes; the objects of
  // the layers above follow their images down.
  void LayersRemove(int32_t idx) override;
  // Fast drawing (no anti-aliasing, no cache) while the left button drags.
  bool FastDrawing() const { return fFastDrawing; }
  TTimer* MouseStableTimer() const { return fMouseStableTimer; }

  // ============================================================ KQV stream and files
  // (vect_kqv.cpp) hobj -3 or -4 every object, a handle that object, anything else none.
  void SaveToStreamKQV(TStream& Stream, int32_t hobj);
  // False (the 4 bytes read) for a refused signature or version; a damaged
  // stream raises the stream's error and leaves the objects as they were.
  bool LoadFromStreamKQV(TStream& Stream, bool AppendObjects);
  // Nothing for an empty name; the file is replaced only by a complete stream.
  void SaveToFileKQV(const std::string& FileName, int32_t hobj);
  // Sets IOParams' file name and type 25 whatever the result.
  bool LoadFromFileKQV(const std::string& FileName, bool AppendObjects);
  void SaveObjectToStream(TStream& Stream, int32_t hobj);
  // Reads one record written in the given version ('1'..'U') and adds its
  // object: its handle, -4 for a group record (whose members are added), -1 for
  // an unknown version. Picture indexes are moved up by BitmapBase, or dropped
  // without KeepBitmaps.
  int32_t LoadObjectFromStream(TStream& Stream, char Version, int32_t BitmapBase, bool KeepBitmaps);
  TIOParamsVals& IOParams();
  bool IsPictrelVect() const override { return true; }
  void SaveObjectsToStream(TStream& Stream) override { SaveToStreamKQV(Stream, kKQVAll); }
  bool LoadObjectsFromStream(TStream& Stream) override { return LoadFromStreamKQV(Stream, false); }

  // ============================================================ layers and objects (vect_all.cpp)
  // The ALL stream at the current position: the int32 absolute position of
  // the objects, the viewer's layers (ImageCompression as LayersSaveToStream
  // takes it), then the KQV stream of every object.
  void SaveToStreamAll(TStream& Stream, int32_t ImageCompression);
  // Replaces layers and objects; False when the layers part is refused
  // (objects untouched) or the objects part is (layers already replaced).
  bool LoadFromStreamAll(TStream& Stream);
  // Nothing for an empty name; the file is replaced only by a complete stream.
  void SaveToFileAll(const std::string& FileName, int32_t ImageCompression);
  // False for an empty name; sets IOParams' file name and type 27 otherwise,
  // whatever the result.
  bool LoadFromFileAll(const std::string& FileName);
  void SaveAllToStream(TStream& Stream) override { SaveToStreamAll(Stream, -1); }
  bool LoadAllFromStream(TStream& Stream) override { return LoadFromStreamAll(Stream); }
  // Every object as the value of the ObjectsTIFFTag tag of one page of an
  // existing TIFF file; the file stays as it was when it cannot be read, has
  // no such page or cannot be written whole. False then.
  bool SaveObjectsToTIFF(const std::string& FileName, int32_t PageIndex);
  // Replaces the objects by those stored in the page; nothing when the page
  // holds none. The annotation block's signature ahead of them is skipped.
  bool LoadObjectsFromTIFF(const std::string& FileName, int32_t PageIndex);

  // ============================================================ DXF import (vect_dxf.cpp)
  // Appends the lines, circles and arcs of a text DXF drawing, its extents
  // mapped onto the current image with y turned downwards. True when read to
  // the end; on False the objects read before the fault stay.
  bool ImportDXF(const std::string& FileName);
  // The reading itself, without the closing Update.
  bool ImportDXFFromStream(TStream& Stream);

  // ============================================================ object undo (vect_undo.cpp)
  void ObjSaveUndo();
  void ObjUndo() { ObjUndoAt(0); }
  // Position steps back from the newest snapshot (0 the newest); the entry stays.
  void ObjUndoAt(int32_t Position);
  void ObjClearUndo();
  void ObjClearAllUndo();
  bool ObjCanUndo() const { return !fObjUndoList.empty(); }
  int32_t ObjUndoCount() const { return static_cast<int32_t>(fObjUndoList.size()); }
  int32_t ObjUndoLimit() const { return fObjUndoLimit; }
  void SetObjUndoLimit(int32_t v) { fObjUndoLimit = v; }
  bool ObjAutoUndo() const { return fObjAutoUndo; }
  void SetObjAutoUndo(bool v) { fObjAutoUndo = v; }
  TKQVUndoMode ObjUndoMode() const { return fObjUndoMode; }
  void SetObjUndoMode(TKQVUndoMode v) { fObjUndoMode = v; }
  // The snapshot taken before a change when ObjAutoUndo is on.
  void DoAutoUndo();
  void AddUndoEntry(std::unique_ptr<TMemoryStream> Entry);

  // ============================================================ miscellany
  TPicture* ObjGripImage() { return &fObjGripImage; }
  bool ObjAnchorToLayers() const { return fObjAnchorToLayers; }
  void SetObjAnchorToLayers(bool v) { fObjAnchorToLayers = v; }
  // Repaints the client area an object covers (its rectangle on its layer).
  void UpdateObjectRect(const TKQVObject& o);
  // Client <-> bitmap coordinates of an object layer.
  int32_t ObjXScr2Bmp(int32_t x, int32_t layer);
  int32_t ObjYScr2Bmp(int32_t y, int32_t layer);
  int32_t ObjXBmp2Scr(int32_t x, int32_t layer);
  int32_t ObjYBmp2Scr(int32_t y, int32_t layer);
  TKQTextControl* MemoEdit() const { return fMemoEdit; }
  // Longest text the in-place editors accept (0: no limit); read from the
  // single-line editor, set on both.
  int32_t MaxTextLength() const;
  void SetMaxTextLength(int32_t Value);

  TNotifyEvent OnSelectObject;
  TKQUserSelectObject OnUserSelectObject, OnUserDeselectObject;
  TKQVMeasureHintEvent OnMeasureHint;
  TKQOnPresentMeasure OnPresentMeasure;
  TKQVDragLenEndEvent OnDragLenEnd;
  TNotifyEvent OnVectorialChanged, OnBeforeVectorialChanged;
  TKQVNewObject OnNewObject;
  TKQVObjectMoveResizeEvent OnObjectMoveResize;
  TKQVObjectClickEvent OnObjectClick, OnObjectDblClick, OnObjectOver;

 protected:
  void Dispatch(TMessage& Message) override;
  virtual void DoVectorialChanged();
  virtual void DoBeforeVectorialChange();
  virtual void DoNewObject(int32_t hobj);
  virtual void DoUserSelectObject(int32_t hobj);
  virtual void DoUserDeselectObject(int32_t hobj);
  virtual void DoObjectMoveResize(int32_t hobj, TKQVGripping Grip, int32_t& OffsetX,
                                  int32_t& OffsetY);
  virtual void DoObjectClick(int32_t hobj);
  virtual void DoObjectDblClick(int32_t hobj);
  virtual void DoObjectOver(int32_t hobj);
  void WMSize(TMessage& Message) override;
  void WMKillFocus(TMessage& Message) override;
  void WMSetFocus(TMessage& Message) override;
  void WMKeyDown(TMessage& Message) override;
  void DoViewChange(int32_t Change) override;
  void OffsetMouseTracking(int32_t dx, int32_t dy) override;
  // ---- mouse work (vect_mouse.cpp, vect_insert.cpp)
  // Client point held inside the drawn rectangle of an object layer.
  void ClampToObjLayer(int32_t Layer, int32_t& x, int32_t& y);
  bool ConstrainHeld(TShiftState Shift) const;
  void DragGrips(TShiftState Shift, int32_t X, int32_t Y);
  void DragPolylinePoint(int32_t X, int32_t Y);
  void RangeSelect(TShiftState Shift, int32_t X, int32_t Y);
  void HoverCursor(int32_t X, int32_t Y, TShiftState Shift);
  void ExtendedHover(TShiftState Shift, int32_t X, int32_t Y);
  void ReleaseOnPolyline(TShiftState Shift, int32_t X, int32_t Y);
  void DropUnusedUndo();
  // Insertion: the press, a drag step, a hover step and the release.
  bool InsertPress(TShiftState Shift, int32_t X, int32_t Y, int32_t cx, int32_t cy);
  void InsertDrag(TShiftState Shift, int32_t X, int32_t Y, int32_t cx, int32_t cy);
  void InsertHover(TShiftState Shift, int32_t X, int32_t Y, int32_t cx, int32_t cy);
  void InsertRelease(int32_t X, int32_t Y);
  // A record read from a stream added as a new object, its user data moved over.
  int32_t AddLoadedRecord(TKQVObject& o);
  // Each handle turned around its centre; then Update.
  void RotateHandles(const std::vector<int32_t>& Handles, double Angle, TKQRotateCenter Center);
  // The turn's cosine, sine and centre; False when Center has none for the angle.
  bool GetRotationCenter(const TKQVObject& Obj, TKQRotateCenter Center, double Angle, double& c,
                         double& s, int32_t& cx, int32_t& cy);
  void RotateObjRecord(int32_t hobj, int32_t cx, int32_t cy, double c, double s, double Angle);
  // The control canvas with the inserting pen, or null after an erase by repainting.
  TCanvas* RubberBandCanvas(bool Erase);
  // The polyline being drawn becomes a finished new object.
  void EndPolylineInsertion(bool KeepChanged);
  void TextEditChange();
  void TextEditKeyDown(uint16_t& Key, TShiftState Shift);
  void MemoEditKeyDown(uint16_t& Key, TShiftState Shift);
  // The cache bitmap at that size (re-created when it differs); False when
  // it cannot be allocated.
  bool EnsureCache(int32_t Width, int32_t Height, TKQLocation Location);
  // The drawing into a bitmap shared by the copying operations; false when
  // part of it was left out.
  bool DrawIntoBitmap(TKQBitmap* Target, int32_t Layer, int32_t hobj, bool Antialias,
                      bool AdaptBitmapPixelFormat);
  // The record of -2 (the last heap record) or a heap handle.
  TKQVObject& SelRef(int32_t& hobj);
  // Grip places of an object in client coordinates and the central grip's
  // place: how many, -1 when the object lies outside its layer on screen.
  int32_t ObjectGripPoints(TKQVObject& o, TPoint* Points, TPoint& Centre);
  // The only selected object when it is a drawn polyline, else null.
  const TKQVObject* SingleSelectedPolyline();
  // The top layer under the client point, 0 when none.
  int32_t LayerAt(int32_t x, int32_t y);
  // One object's resources, its shared picture entry included.
  void FreeObject(TKQVObject& o);
  // The record of a single-object operation: -1 and heap handles only.
  TKQVObject& ObjRef(int32_t hobj);
  // Repaint after a per-object change unless it was the template.
  void UpdateUnlessTemplate(int32_t hobj) {
    if (hobj != kKQVTemplate) Update();
  }
  void RemoveOneObject(int32_t hobj);
  // The polyline's points mapped to drawing coordinates into DrawnPoints and drawn.
  // Only what lies in the drawing window of a target of that size is drawn.
  void DrawPolyline(TKQCanvas& c, TKQVObject& Obj, bool UseZoom, int32_t Scale,
                    int32_t TargetWidth, int32_t TargetHeight);
  void DropBitmaps();

  std::unique_ptr<TKQBitmap> fCacheBitmap;
  // Set by the drawing of objects when part of it was left out (no room for
  // the cache or a copy, a row that could not be had); cleared by whoever
  // asks.
  bool fObjDrawLeftOut = false;
  TKQMouseInteractVt fMouseInteractVt;
  std::string fExtendedObjectToPut;
  double fScale = 1.0;
  TKQUnits fMUnit = kquPIXELS;
  double fCoefX = 1.0, fCoefY = 1.0;
  int32_t fFloatPrecision = 15;
  int32_t fFloatDigits = 2;
  bool fMeasureTrack = true;
  int32_t fVMoveX = 0, fVMoveY = 0;
  double fLastHintValue = 0;
  std::string fLastHintText;
  bool fShowHint = false;
  int32_t fHintX = 0, fHintY = 0;
  // The last mouse position handled by a move (client coordinates).
  int32_t fMovX = 0, fMovY = 0;
  std::unique_ptr<TBitmap> fHintSaveBitmap;
  TFont fMeasureHintFont;
  TBrush fMeasureHintBrush;
  TColor fMeasureHintBorder1 = 0xFFFFFF;
  TColor fMeasureHintBorder2 = 0x808080;
  TPicture fObjGripImage;
  TPen fInsertingPen;
  TKQVObjectKind fInserting = kqkNONE;
  TKQVGripping fGripping = kqgrNone;
  bool fSelectOnMouseDown = true;
  bool fSelectOnMouseDown_WasSelected = false;
  int32_t fMaxSelectionDistance = -1;
  int32_t fMaxMovingDistance = 1;
  bool fObjBoxInnerSelectable = false;
  bool fObjBitmapHandleTransparencyOnSel = true;
  bool fUseCentralGrip = false;
  int32_t fObjGripSize = 5;
  TKQGripShape fObjGripShape = kqgsCircle;
  TPen fObjGripPen;
  TBrush fObjGripBrush;
  int32_t fMouseOver = -1;
  int32_t fTextEditing = -1;
  TKQEdit* fTextEdit = nullptr;
  TKQTextControl* fMemoEdit = nullptr;
  bool fShareBitmaps = true;
  bool fObjAnchorToLayers = true;
  bool fVectorialChanged = false;
  bool fVectorialChanging = false;
  bool fObjAutoUndo = false;
  std::vector<std::unique_ptr<TMemoryStream>> fObjUndoList;
  int32_t fObjUndoLimit = 1;
  TKQVUndoMode fObjUndoMode = kqumSeparated;
  bool fSavedUndo = false;
  std::unique_ptr<TIOParamsVals> fIOParams;
  TTimer* fMouseStableTimer = nullptr;
  bool fFastDrawing = false;
  bool fAllObjectsHidden = false;
  bool fObjAntialias = true;
  bool fObjEnableFastDrawing = true;
  bool fZoomObjectsWidth = true;
  TResampleFilter fBitmapResampleFilter = rfNone;
  int32_t fVStable = 0;
  bool fObjRulerQuoteHorizon = true;
  bool fObjAngleShowSmall = false;
  int32_t fObjDrawed = 0;
  int32_t fObjLockPaint = 0;
  int32_t fCurPolylineGrip = -1, fCurPolylineIntraGrip = -1;
  int32_t flx = 0, fly = 0;
  int32_t fMouseDownLayer = 0;
  bool fDoubleClicking = false;
  int32_t fInsertingPolylineObject = 0;
  int32_t fInsertingPolylineLastX = 0, fInsertingPolylineLastY = 0;
  int32_t fInsertingAngleObject = 0;
  bool fCenterNewObjects = false;
  bool fAllowOutOfBitmapMoving = true;
  bool fAllowOutOfBitmapPolylines = false;
  bool fEnableRangeObjectsSelection = true;
  bool fObjEditOnNewText = true;
  TKQPolylineEndingMode fPolylineEndingMode = kqemDoubleClick;
  TKQPolylineClosingMode fPolylineClosingMode = kqcmManual;
  // The text of the edited text object when editing started (Esc brings it back).
  std::u16string fTextBeforeEdit;
  bool fDestroying = false;
  bool fObjGraphicRender = false;
  // The memo whose laid-out text is wanted, and the last laid-out text.
  TKQVObject* fMemoWriteFormattedString = nullptr;
  std::u16string fMemoFormattedString;

  // The heap: records in creation order, grown by the 512/522 rule.
  std::unique_ptr<TKQVObject[]> fObjHeap;
  int32_t fObjHeapCount = 0;
  int32_t fObjHeapAllocated = 0;
  // Drawing order (handles, back to front) and selection (selection order).
  std::vector<int32_t> fObj;
  std::vector<int32_t> fSelObj;
  TKQVObject fNewObj;
  std::vector<TKQVBitmap> fBitmaps;

 private:
  // The constructor's steps after the viewer's, undone by it when one throws.
  void Construct();
};
