#pragma once

// The settings of the print preview dialogs: margins, position and size of
// the image on the page, gamma, the thumbnail layout and the dialog's size.
// They have a fixed 85-byte little-endian stream form (no header) and text
// keys named after the properties.

#include <cstdint>
#include <string>

#include "base/export.h"
#include "platform/object.h"

class TStream;

enum TIOPrintPreviewPosition : uint8_t {
  ppTopLeft,
  ppTop,
  ppTopRight,
  ppLeft,
  ppCenter,
  ppRight,
  ppBottomLeft,
  ppBottom,
  ppBottomRight
};
enum TIOPrintPreviewSize : uint8_t {
  psNormal,
  psFitToPage,
  psStretchToPage,
  psFillPage,
  psSpecifiedSize,
  psMultiplePages
};
enum TIOPrintPreviewThumbnailStyle : uint8_t { ptFlat, ptSoftShadow, ptBorder };

class KQ_API TIOPrintPreviewParams : public TObject {
 public:
  // Bytes of the stream form.
  static constexpr int32_t StreamSize = 85;

  TIOPrintPreviewParams() = default;

  double MarginTop() const { return fMarginTop; }
  void SetMarginTop(double v) { fMarginTop = v; }
  double MarginLeft() const { return fMarginLeft; }
  void SetMarginLeft(double v) { fMarginLeft = v; }
  double MarginRight() const { return fMarginRight; }
  void SetMarginRight(double v) { fMarginRight = v; }
  double MarginBottom() const { return fMarginBottom; }
  void SetMarginBottom(double v) { fMarginBottom = v; }
  TIOPrintPreviewPosition Position() const { return fPosition; }
  void SetPosition(TIOPrintPreviewPosition v) { fPosition = v; }
  TIOPrintPreviewSize Size() const { return fSize; }
  void SetSize(TIOPrintPreviewSize v) { fSize = v; }
  double Width() const { return fWidth; }
  void SetWidth(double v) { fWidth = v; }
  double Height() const { return fHeight; }
  void SetHeight(double v) { fHeight = v; }
  double Gamma() const { return fGamma; }
  void SetGamma(double v) { fGamma = v; }
  bool PrintThumbnails() const { return fPrintThumbnails; }
  void SetPrintThumbnails(bool v) { fPrintThumbnails = v; }
  int32_t ThumbnailColumns() const { return fThumbnailColumns; }
  void SetThumbnailColumns(int32_t v) { fThumbnailColumns = v; }
  int32_t ThumbnailRows() const { return fThumbnailRows; }
  void SetThumbnailRows(int32_t v) { fThumbnailRows = v; }
  double ThumbnailSpacing() const { return fThumbnailSpacing; }
  void SetThumbnailSpacing(double v) { fThumbnailSpacing = v; }
  TIOPrintPreviewThumbnailStyle ThumbnailStyle() const { return fThumbnailStyle; }
  void SetThumbnailStyle(TIOPrintPreviewThumbnailStyle v) { fThumbnailStyle = v; }
  bool ThumbnailShowText() const { return fThumbnailShowText; }
  void SetThumbnailShowText(bool v) { fThumbnailShowText = v; }
  int32_t DlgWidth() const { return fDlgWidth; }
  void SetDlgWidth(int32_t v) { fDlgWidth = v; }
  int32_t DlgHeight() const { return fDlgHeight; }
  void SetDlgHeight(int32_t v) { fDlgHeight = v; }

  // The 85 bytes at the stream's position; a short stream raises the
  // stream's read error and leaves these settings as they were.
  void SaveToStream(TStream& Stream) const;
  void LoadFromStream(TStream& Stream);
  void SaveToFile(const std::string& FileName) const;
  void LoadFromFile(const std::string& FileName);

  // Keys are the upper-case property names ("MARGINTOP"...); an unknown key
  // reads as "" and writes nothing.
  std::string GetProperty(const std::string& Prop) const;
  void SetProperty(const std::string& Prop, const std::string& Value);

 private:
  double fMarginTop = 1.0;
  double fMarginLeft = 1.0;
  double fMarginRight = 1.0;
  double fMarginBottom = 1.0;
  TIOPrintPreviewPosition fPosition = ppCenter;
  TIOPrintPreviewSize fSize = psFitToPage;
  double fWidth = -1.0;
  double fHeight = -1.0;
  double fGamma = 1.0;
  bool fPrintThumbnails = false;
  int32_t fThumbnailColumns = 4;
  int32_t fThumbnailRows = 5;
  double fThumbnailSpacing = 0.1;
  TIOPrintPreviewThumbnailStyle fThumbnailStyle = ptSoftShadow;
  bool fThumbnailShowText = true;
  int32_t fDlgWidth = 0;
  int32_t fDlgHeight = 0;
};
