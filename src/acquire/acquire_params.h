#pragma once

// TKQAcquireParams: the one front through which a component reaches every
// still-image acquisition back end (scanners through the scanner engine,
// image-acquisition devices, camera folders). It names sources uniformly
// (TKQAcquireSource and its text form, the device string), lists them, lets
// the user or the caller choose one, remembers which back end is selected,
// runs a single or a multiple acquisition through it and maps one set of
// generic scanner settings onto it. It owns none of the back-end objects:
// its owner links them in (InitializeAcquireSource, through the linker the
// owner's kind registers). User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "core/defs.h"
#include "io/acquire_objects.h"

class TComponent;
class TKQBitmap;
class TKQTwainParams;
class TKQWia;
class TKQDcimAcquire;
class TStrings;
class TImageList;
class TWinControl;
struct TRect;

enum TKQAcquirePixelType : int {
  kqapMonochrome,
  kqap8BitGrayScale,
  kqap16BitGrayScale,
  kqapFullColor,
  kqapFullColor16,
  kqapOther
};
enum TKQAcquireOrientation : int { kqaoPortrait, kqaoLandscape, kqaoRotate90, kqaoRotate180 };
enum TKQAcquireRotation : int { kqarNone, kqar90CW, kqar180CW, kqar270CW };

KQ_API TKQAcquireSource KQMakeAcquireSource(TKQAcquireApi Api, int32_t Location,
                                            const std::string& Name,
                                            TKQAcquireDeviceType DeviceType);
// Name||Location||API code||type code, e.g. "Scanner A||0||WIA||SCN".
KQ_API std::string KQAcquireSourceToDeviceString(const TKQAcquireSource& Source);
// The empty source for "" and for an unknown API code; EKQException
// "Invalid Raw Device String" when the text has no "||" before the codes or
// its location is not a decimal integer.
KQ_API TKQAcquireSource KQDeviceStringToAcquireSource(const std::string& s);
// At least 12 characters with "||" before the type code and before the API code.
KQ_API bool KQIsRawDeviceString(const std::string& s);
// The kind of a scanner source from its name: "SCAN" scanner, "CAM" camera.
KQ_API TKQAcquireDeviceType KQTwainSourceDeviceType(const std::string& Name);

// One line of a source list: Text parsed as a device string (an unparsable
// one gives the empty source), drawn with the icon given for its device
// type (none for the empty source) and the source's name.
KQ_API void KQDrawAcquireSourceItem(TWinControl* Control, const TRect& Rect,
                                    const std::string& Text, int32_t iconUnknown,
                                    int32_t iconDevice, int32_t iconDrive, int32_t iconCamera,
                                    int32_t iconScanner, TImageList* ImageList);

// The owner's part: link its back-end objects into the front. The owner's
// kind registers how (its component unit cannot see this one); without a
// linker for the owner nothing is linked and what is attached stays.
class TKQAcquireParams;
using TKQAcquireSourceInitializer =
    std::function<bool(TComponent* Owner, TKQAcquireParams& Front, bool IncludeWIA)>;
KQ_INTERNAL void KQRegisterAcquireSourceInitializer(TKQAcquireSourceInitializer Initializer);
// A back end made a selection itself (a device connected, a camera folder or
// scanner source chosen): the front of its owner, when the owner is an
// input/output or multi-image component, selects Api.
KQ_INTERNAL void KQAnnounceAcquireApi(TComponent* Owner, TKQAcquireApi Api);

// The source dialog: fills Items with device strings of the sources
// offered, preselects one and answers the chosen device string (empty for
// Cancel). The default, also after setting nil, is the source-selection
// form (acquire_form.h).
using TKQAcquireSourceDialog = std::function<bool(
    const std::vector<std::string>& Items, const std::string& Preselected, std::string& Chosen)>;
KQ_API void KQSetAcquireSourceDialog(TKQAcquireSourceDialog Dialog);

class KQ_API TKQAcquireParams : public TObject {
 public:
  explicit TKQAcquireParams(TComponent* Owner);
  ~TKQAcquireParams() override = default;

  TComponent* Owner() const { return fOwner; }
  TKQTwainParams* AttachedTwainParams() const { return fTwainParams; }
  void SetAttachedTwainParams(TKQTwainParams* v) { fTwainParams = v; }
  TKQDcimAcquire* AttachedDCIMParams() const { return fDcimParams; }
  void SetAttachedDCIMParams(TKQDcimAcquire* v) { fDcimParams = v; }
  TKQWia* AttachedWIAParams() const { return fWiaParams; }
  void SetAttachedWIAParams(TKQWia* v) { fWiaParams = v; }
  bool Aborting() const { return fAborting; }
  void SetAborting(bool v) { fAborting = v; }

  TKQAcquireSource SelectedSource();
  // Links the owner's back ends (WIA exactly when it is selected) first.
  TKQAcquireApi SelectedSourceApi();
  // The back ends themselves announce a selection they made (a WIA
  // connection, a camera-folder source set).
  void SetSelectedSourceApi(TKQAcquireApi v) { fSelectedApi = v; }

  bool SelectSource(TKQAcquireApis Apis);
  bool SetSource(TKQAcquireApi Api, const TKQAcquireLocation& Location);
  bool SetSourceByStr(const std::string& sRawDeviceStr);
  // Device strings (or plain names) of the sources of Apis, TWAIN first,
  // then WIA, then camera folders; Sort orders them unless Apis is exactly
  // TWAIN or exactly WIA (a list control's items keep their order).
  void FillListWithSources(TStrings& ssDest, TKQAcquireApis Apis, bool bNameOnly, bool Sort = true);
  TKQAcquireSource FindSourceByName(const std::string& sName);

  bool Acquire(TKQBitmap* DestBitmap, TObject* DestIOParamVals, TKQProgressEvent OnProgress,
               bool bNativePixelFormat);
  bool Acquire(TKQMultiCallBack OnGetImage, TKQProgressEvent OnProgress, bool bNativePixelFormat);

  // ---- generic scanner settings, on the selected back end
  bool VisibleDialog();
  void SetVisibleDialog(bool v);
  double XResolution();
  void SetXResolution(double v);
  double YResolution();
  void SetYResolution(double v);
  double Contrast();
  void SetContrast(double v);
  double Brightness();
  void SetBrightness(double v);
  double Threshold();
  void SetThreshold(double v);
  TKQAcquireRotation Rotation();
  void SetRotation(TKQAcquireRotation v);
  TKQAcquireOrientation Orientation();
  void SetOrientation(TKQAcquireOrientation v);
  TKQAcquirePixelType PixelType();
  void SetPixelType(TKQAcquirePixelType v);
  int32_t BitDepth();
  void SetBitDepth(int32_t v);
  double PhysicalWidth();
  double PhysicalHeight();
  int32_t PhysicalWidthPixels();
  int32_t PhysicalHeightPixels();
  bool FeederEnabled();
  void SetFeederEnabled(bool v);
  bool AutoFeed();
  void SetAutoFeed(bool v);
  bool DuplexEnabled();
  void SetDuplexEnabled(bool v);
  bool FeederLoaded();
  bool PaperDetectable();
  bool DuplexSupported();
  bool AcquireFrameEnabled();
  void SetAcquireFrameEnabled(bool v);
  double AcquireFrameLeft();
  void SetAcquireFrameLeft(double v);
  double AcquireFrameTop();
  void SetAcquireFrameTop(double v);
  double AcquireFrameRight();
  void SetAcquireFrameRight(double v);
  double AcquireFrameBottom();
  void SetAcquireFrameBottom(double v);

 private:
  void Link(bool IncludeWIA);
  TKQAcquireSource TwainSource(int32_t i);
  TKQAcquireSource WiaSource(int32_t i);
  TKQAcquireSource DcimSource(int32_t i);
  bool AcquireWith(bool Multiple, TKQBitmap* Bitmap, TObject* IOParams, TKQMultiCallBack OnGetImage,
                   TKQProgressEvent OnProgress, bool Native);
  // WIA helpers.
  int32_t WiaDeviceInt(uint32_t Id);
  int32_t WiaItemInt(uint32_t Id);
  bool WiaFlag(uint32_t Id, int32_t m);
  void SetWiaFlag(uint32_t Id, int32_t m, bool on);
  double WiaFrame(bool x, bool far);
  void SetWiaFrame(bool x, bool far, double v);

  TComponent* fOwner;
  TKQTwainParams* fTwainParams = nullptr;
  TKQDcimAcquire* fDcimParams = nullptr;
  bool fDuplex = false;
  TKQWia* fWiaParams = nullptr;
  bool fWiaVisibleDialog = true;
  bool fAborting = false;
  TKQAcquireApi fSelectedApi = kqaTwain;
};
