#pragma once

// The two kinds of annotation that travel with an image's parameters, drawn
// over the image but never merged into its pixels:
//
// - TKQImagingAnnot: the imaging annotation marks of TIFF tag 32932 (lines,
//   freehand lines, rectangles, texts, notes, embedded images), each a
//   fixed attribute record plus named data blocks.
// - TKQPictrelAnnot: the library's own block, "PICTRELANNOT" followed by a
//   vector-object (KQV) stream, stored in the TIFF tag ObjectsTIFFTag and in
//   a JPEG APP1 marker.
//
// Both convert to and from the objects of a vector layer, which draws and
// edits them. The vector layer sits above this layer: it hands over its
// conversions and its drawing at start-up (KQSetAnnotLayerOps). Targets are
// passed as TObject; one that is not a vector layer raises EInvalidCast.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/text_routines.h"
#include "platform/graphics.h"
#include "platform/object.h"

class TIOParamsVals;
class TKQBitmap;
class TStream;

// The 164-byte attribute record of one mark (little-endian, as stored).
struct KQ_API OIAN_MARK_ATTRIBUTES {
  uint32_t uType;
  TRect lrBounds;        // image pixels
  uint8_t rgbColor1[4];  // blue, green, red, 0: the main colour
  uint8_t rgbColor2[4];  // the text of a note
  int32_t bHighlighting;
  int32_t bTransparent;
  uint32_t uLineSize;
  uint32_t uReserved1;
  uint32_t uReserved2;
  TLogFontA lfFont;  // 8-bit face name
  int32_t bReserved3;
  int32_t Time;
  int32_t bVisible;
  uint32_t dwReserved4;
  int32_t lReserved[10];
};
static_assert(sizeof(OIAN_MARK_ATTRIBUTES) == 164);

// Mark types.
enum : uint32_t {
  kqoiImage = 1,
  kqoiImageReference = 2,
  kqoiLine = 3,
  kqoiFreehand = 4,
  kqoiHollowRect = 5,
  kqoiFilledRect = 6,
  kqoiTypedText = 7,
  kqoiTextFromFile = 8,
  kqoiTextStamp = 9,
  kqoiNote = 10,
};

// One mark.
class KQ_API TKQImagingObject : public TObject {
 public:
  TKQImagingObject();
  ~TKQImagingObject() override;
  void Assign(const TKQImagingObject& Source);

  OIAN_MARK_ATTRIBUTES attrib{};
  // Freehand and straight lines: points relative to the bounds' left and top.
  std::vector<TPoint> points;
  // Texts: UTF-8, lines separated by carriage return and line feed.
  std::string text;
  // Embedded images.
  std::unique_ptr<TKQBitmap> image;
};

class KQ_API TKQImagingAnnot : public TObject {
 public:
  explicit TKQImagingAnnot(TIOParamsVals* Parent) : fParent(Parent) {}
  ~TKQImagingAnnot() override;
  TIOParamsVals* Parent() const { return fParent; }

  void Clear();
  // Deep copy: attributes, points, text, image.
  void Assign(const TKQImagingAnnot* Source);
  int32_t ObjectsCount() const { return static_cast<int32_t>(fObjects.size()); }
  bool IsEmpty() const { return fObjects.empty(); }
  // The marks, in stored order; the list owns them.
  std::vector<std::unique_ptr<TKQImagingObject>>& Objects() { return fObjects; }
  const std::vector<std::unique_ptr<TKQImagingObject>>& Objects() const { return fObjects; }
  // False after LoadFromStandardBuffer.
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool v) { fUserChanged = v; }

  // Appends the marks of the tag's data. Never raises: lengths, counts and
  // points are checked against the buffer, blocks of unknown types are
  // passed over by their size, a cut buffer ends the walk. Marks of the
  // 16-bit layout give no objects (their record is not known).
  void LoadFromStandardBuffer(const void* Buffer, int32_t BufferLength);
  // The tag's data in the 32-bit layout; empty without objects.
  std::vector<uint8_t> SaveToStandardBuffer() const;

  // The marks travel in the parameter stream's TIFF block, so their stream
  // form writes and reads nothing.
  void SaveToStream(TStream&) const {}
  void LoadFromStream(TStream&) {}

  // Adds one vector object per convertible mark (types 1 and 3 to 10);
  // a null Target means the vector layer attached to the parent's component.
  void CopyToTPictrelVect(TObject* Target) const;
  // Replaces the marks by those of the layer's lines, polylines, boxes,
  // pictures, texts and memos.
  void CopyFromTPictrelVect(TObject* Target);
  // Draws the marks onto Target (its pixel format adapted as needed).
  void DrawToBitmap(TKQBitmap* Target, bool Antialias) const;

 private:
  TIOParamsVals* fParent;
  bool fUserChanged = false;
  std::vector<std::unique_ptr<TKQImagingObject>> fObjects;
};

class KQ_API TKQPictrelAnnot : public TObject {
 public:
  explicit TKQPictrelAnnot(TIOParamsVals* Parent) : fParent(Parent) {}
  TIOParamsVals* Parent() const { return fParent; }

  static constexpr char kSignature[] = "PICTRELANNOT";
  static constexpr int32_t kSignatureLength = 12;

  bool IsEmpty() const { return fData.empty(); }
  void Clear() { fData.clear(); }
  void Assign(const TKQPictrelAnnot* Source) {
    if (Source && Source != this) fData = Source->fData;
  }
  // The vector-object stream, without the signature.
  const std::vector<uint8_t>& Data() const { return fData; }
  void SetData(std::vector<uint8_t> Data) { fData = std::move(Data); }

  // At least 12 bytes, the first of them the signature.
  static bool BufferContainsPictrelAnnot(const void* Buffer, int32_t BufferLength);
  // Page ImageIndex of the TIFF that starts the stream has the ObjectsTIFFTag
  // tag and its data begin with the signature. The stream's position is
  // restored; a file that cannot be opened answers False.
  static bool TIFFContainsPictrelAnnot(TStream& Stream, int32_t ImageIndex);
  static bool TIFFContainsPictrelAnnot(const std::string& FileName, int32_t ImageIndex);

  // Clears; a buffer that begins with the signature leaves the bytes after it.
  void LoadFromBuffer(const void* Buffer, int32_t BufferLength);
  // The signature and the stream; empty when empty.
  std::vector<uint8_t> SaveToBuffer() const;

  // A 32-bit length, then the stream's bytes.
  void SaveToStream(TStream& Stream) const;
  // Clears, then reads the length-prefixed form; EReadError when the stream
  // holds fewer bytes than the stored length.
  void LoadFromStream(TStream& Stream);

  // Appends the objects to those of the layer (a stream the layer refuses
  // adds nothing); target resolution as for TKQImagingAnnot.
  void CopyToTPictrelVect(TObject* Target) const;
  // Replaces the stream by the layer's stream of all its objects.
  void CopyFromTPictrelVect(TObject* Target);
  void DrawToBitmap(TKQBitmap* Target, bool Antialias) const;

 private:
  TIOParamsVals* fParent;
  std::vector<uint8_t> fData;
};

// What the vector layer does for the annotations. Each Target is checked to
// be a vector layer (EInvalidCast otherwise).
struct KQ_API TKQAnnotLayerOps {
  void (*ImagingToLayer)(const TKQImagingAnnot& Annot, TObject* Target);
  void (*ImagingFromLayer)(TKQImagingAnnot& Annot, TObject* Target);
  // Appends the objects of a KQV stream; false when the layer refuses it.
  bool (*ObjectsToLayer)(const std::vector<uint8_t>& Stream, TObject* Target);
  std::vector<uint8_t> (*ObjectsFromLayer)(TObject* Target);
  // Fills a temporary vector layer through Fill, then draws its objects
  // onto Target with the anti-aliased canvas.
  void (*DrawThroughLayer)(const std::function<void(TObject* Layer)>& Fill, TKQBitmap* Target,
                           bool Antialias);
};
// Ops is kept (not copied); nullptr removes them.
KQ_API void KQSetAnnotLayerOps(const TKQAnnotLayerOps* Ops);
KQ_API const TKQAnnotLayerOps* KQAnnotLayerOps();
