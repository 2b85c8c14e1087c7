#pragma once

// The one library-wide settings object: defaults, system facts measured once,
// replaceable coder slots and the file-format registry list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "platform/graphics.h"

struct TKQFileFormatInfo;

enum TKQOpSys : int {
  kqosWin95,
  kqosWin98,
  kqosWinME,
  kqosWinNT4,
  kqosWin2000,
  kqosWinXP,
  kqosWin2003,
  kqosWinVista,
  kqosWin7,
  kqosWin8,
  kqosUnknown,
};

enum TKQEXIFInteroperabilityIndexUsage : int { kqiiNone, kqiiApplyOnly, kqiiApplyAndReset };

// Implemented by components whose texts follow the message language.
class KQ_API IKQLanguageUpdate {
 public:
  virtual ~IKQLanguageUpdate() = default;
  virtual void UpdateLanguage() = 0;
};

class KQ_API TKQWordTransitionParams : public TObject {
 public:
  std::string Word = "A";
  std::string FontName = "Arial";
  TFontStyles Style{fsBold};
  uint16_t Quality = 200;
};

// The operating-system generation from a version record (platform id,
// major, minor); a failed query gives kqosUnknown.
KQ_API TKQOpSys KQOpSysFromVersion(bool Ok, uint32_t PlatformId, uint32_t Major, uint32_t Minor);

// A property that reads and writes its field directly.
#define KQ_SETTING(T, N, D)                   \
 public:                                      \
  using N##_t = T;                            \
  const N##_t& N() const { return f##N; }     \
  void Set##N(const N##_t& v) { f##N = v; }   \
                                              \
 private:                                     \
  N##_t f##N = D;

class KQ_API TKQPictrelGlobalSettings : public TObject {
 public:
  TKQPictrelGlobalSettings();
  ~TKQPictrelGlobalSettings() override;

  // Frees the instance; the next GlobalSettings() creates a fresh one.
  static void DestroySingletonInstance();

  TMsgLanguage MsgLanguage() const { return fMsgLanguage; }
  // Stores the language and tells every component of the application that
  // implements IKQLanguageUpdate.
  void SetMsgLanguage(TMsgLanguage v);

  int32_t ImageProcMaxThreads() const { return fImageProcMaxThreads; }
  void SetImageProcMaxThreads(int32_t v) { fImageProcMaxThreads = v < 1 ? 1 : v; }

  TKQWordTransitionParams& WordTransitionParams() { return *fWordTransitionParams; }
  TPen* GridPen() const { return fGridPen.get(); }
  void SetGridPen(std::unique_ptr<TPen> p) { fGridPen = std::move(p); }
  TFont* DefaultDialogFont() const { return fDefaultDialogFont.get(); }
  void SetDefaultDialogFont(std::unique_ptr<TFont> f) { fDefaultDialogFont = std::move(f); }

 private:
  TMsgLanguage fMsgLanguage = msSystem;

  KQ_SETTING(int32_t, DefaultCoresCount, -1)
  KQ_SETTING(TKQOpSys, OpSys, kqosUnknown)
  KQ_SETTING(bool, TransitionsDrawAlternative, false)
  KQ_SETTING(bool, UnicodeOS, true)
  KQ_SETTING(TResampleFilter, DefaultPreviewsZoomFilter, rfFastLinear)
  KQ_SETTING(TResampleFilter, DefaultResampleFilter, rfFastLinear)
  KQ_SETTING(TKQAntialiasMode, DefaultRotateAntiAlias, kqrFast)
  KQ_SETTING(TKQDialogCenter, DefDialogCenter, nullptr)
  KQ_SETTING(int64_t, DefMinFileSize, -1)
  KQ_SETTING(bool, AutoLocateOnDisk, true)
  KQ_SETTING(bool, AutoFragmentBitmap, true)
  KQ_SETTING(bool, UseGDIPlus, true)
  KQ_SETTING(TKQBackgroundStyle, PreviewImageBackgroundStyle, kqbsSolid)
  KQ_SETTING(TColor, PreviewImageBackgroundColor, clBtnFace)
  KQ_SETTING(std::string, PreviewAdditionalMultipageExts, "mpg,mpeg,wmv,avi")
  KQ_SETTING(int32_t, SystemColors, 32)
  KQ_SETTING(bool, IsRemoteSession, false)
  KQ_SETTING(int32_t, SystemDPIX, 96)
  KQ_SETTING(int32_t, SystemDPIY, 96)
  KQ_SETTING(int32_t, DefaultDPIX, 300)
  KQ_SETTING(int32_t, DefaultDPIY, 300)
  KQ_SETTING(bool, MMX, false)
  KQ_SETTING(int32_t, EdgeX, 2)
  KQ_SETTING(int32_t, EdgeY, 2)
  KQ_SETTING(int32_t, BorderX, 1)
  KQ_SETTING(int32_t, BorderY, 1)
  KQ_SETTING(int32_t, VScrollWidth, 17)
  KQ_SETTING(int32_t, HScrollHeight, 17)
  KQ_SETTING(int32_t, MinZoomDisplayGrid, 400)
  KQ_SETTING(TColor, SelectionGridColor, 0xA0A0A0)
  KQ_SETTING(std::string, MViewExplorerThumbnailExts,
             "*.AVI;*.MPG;*.MPE;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*."
             "MTS;*.MOD;")
  KQ_SETTING(TGIFLZWDecompFunc, DefGIF_LZWDECOMPFUNC, nullptr)
  KQ_SETTING(TGIFLZWCompFunc, DefGIF_LZWCOMPFUNC, nullptr)
  KQ_SETTING(TTIFFLZWDecompFunc, DefTIFF_LZWDECOMPFUNC, nullptr)
  KQ_SETTING(TTIFFLZWCompFunc, DefTIFF_LZWCOMPFUNC, nullptr)
  // The registry list; owned by the input/output unit, which builds and frees it.
  KQ_SETTING(std::vector<TKQFileFormatInfo*>*, FileFormats, nullptr)
  KQ_SETTING(bool, UseButtonGlyphsInDialogs, false)
  KQ_SETTING(bool, UseCMYKProfile, true)
  KQ_SETTING(bool, UseDefaultFileExists, false)
  KQ_SETTING(int32_t, MaxImageEMFSize, 8000)
  KQ_SETTING(std::string, DefTempPath, "")
  KQ_SETTING(TKQConvertColorFunction, ConvertColorFunction, nullptr)
  KQ_SETTING(bool, EnableCMS, false)
  KQ_SETTING(int32_t, ColorReductionAlgorithm, -1)
  KQ_SETTING(int32_t, ColorReductionQuality, -1)
  KQ_SETTING(int32_t, ObjectsTIFFTag, 40101)
  KQ_SETTING(bool, UseRelativeStreams, false)
  KQ_SETTING(TResampleFilter, PanZoomQualityFilter, rfNone)
  KQ_SETTING(int32_t, RedToGrayCoef, 21)
  KQ_SETTING(int32_t, GreenToGrayCoef, 71)
  KQ_SETTING(int32_t, BlueToGrayCoef, 8)
  KQ_SETTING(TKQEXIFInteroperabilityIndexUsage, EXIFInteroperabilityIndexUsage,
             kqiiApplyAndReset)
  KQ_SETTING(double, PrintDialogMarginsIncrement, 0.01)
  KQ_SETTING(double, PrintDialogMarginsMinValue, 0)
  KQ_SETTING(bool, ApplyColorProfileOnRendering, true)
  KQ_SETTING(bool, ReleaseTwainResources, false)
  KQ_SETTING(bool, ModelessSelectTwainSource, false)
  KQ_SETTING(bool, IsInsideTwain, false)
  KQ_SETTING(int32_t, IOPreviewsDialogWidth, 0)
  KQ_SETTING(int32_t, IOPreviewsDialogHeight, 0)
  KQ_SETTING(int64_t, ImageProcThreadsMinSize, 65536)

 private:
  int32_t fImageProcMaxThreads = 4;
  std::unique_ptr<TKQWordTransitionParams> fWordTransitionParams;
  std::unique_ptr<TPen> fGridPen;
  std::unique_ptr<TFont> fDefaultDialogFont;

 public:
  // Custom colours of the colour dialog, kept between its calls.
  std::string ColorDialogCustomColors;
  // Keys of the in-image text editor.
  TKQMemoShortCuts MemoShortCuts{};
  // Unit names shown by the measuring tools.
  TKQMeasureUnits MeasureUnits;
};

#undef KQ_SETTING

// The one settings object, created on first use.
KQ_API TKQPictrelGlobalSettings& GlobalSettings();
