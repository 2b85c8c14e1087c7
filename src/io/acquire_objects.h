#pragma once

// The acquisition objects an input/output component owns: the acquisition
// front, the scanner parameters, the camera-folder object and, created on
// first use, the image-acquisition object. Their classes sit above this
// layer; the library start-up hands over the operations on them
// (KQSetAcquireObjectOps). Without them a component has no acquisition
// objects and every acquisition answers false.
//
// The names of sources and back ends live here too, so that the components
// can name them in their own members.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/export.h"
#include "base/kq_set.h"
#include "core/defs.h"

class TComponent;
class TKQBitmap;
class TIOParamsVals;
class TWinControl;
class TKQAcquireParams;
class TKQTwainParams;
class TKQDcimAcquire;
class TKQWia;

enum TKQAcquireApi : int { kqaTwain, kqaWIA, kqaDCIM, kqaNone };
using TKQAcquireApis = TKQSet<TKQAcquireApi, 3>;
enum TKQAcquireDeviceType : int { kqadUnknown, kqadScanner, kqadCamera, kqadDrive, kqadDevice };

struct KQ_API TKQAcquireSource {
  TKQAcquireApi Api = kqaNone;
  int32_t Location = -1;
  std::string Name;
  TKQAcquireDeviceType DeviceType = kqadUnknown;
  bool operator==(const TKQAcquireSource&) const = default;
};

// A location: an index, a name, or neither.
using TKQAcquireLocation = std::variant<std::monostate, int32_t, std::string>;

// One acquired image of a multi-image acquisition. The receiver may point
// IOParams at the parameter object the image's parameters are to go to.
using TKQMultiCallBack =
    std::function<void(TKQBitmap* Bitmap, TObject*& IOParams, int32_t ImDpiX, int32_t ImDpiY)>;

struct KQ_API TKQAcquireObjectOps {
  TKQAcquireParams* (*CreateFront)(TComponent* Owner) = nullptr;
  TKQTwainParams* (*CreateTwainParams)(TComponent* Owner) = nullptr;
  TKQDcimAcquire* (*CreateDcim)(TComponent* Owner) = nullptr;
  TKQWia* (*CreateWia)(TComponent* Owner, std::function<bool(int32_t)> OnProgress) = nullptr;
  void (*Free)(TKQAcquireParams* Front, TKQTwainParams* Twain, TKQDcimAcquire* Dcim,
               TKQWia* Wia) = nullptr;
  // The objects become the front's attached back ends (Wia may be nil).
  void (*Link)(TKQAcquireParams* Front, TKQTwainParams* Twain, TKQDcimAcquire* Dcim,
               TKQWia* Wia) = nullptr;
  void (*SetAborting)(TKQAcquireParams* Front, TKQDcimAcquire* Dcim, bool Value) = nullptr;
  bool (*SelectSource)(TKQAcquireParams* Front, TKQAcquireApis Apis) = nullptr;
  bool (*SetSource)(TKQAcquireParams* Front, TKQAcquireApi Api,
                    const TKQAcquireLocation& Location) = nullptr;
  TKQAcquireSource (*SelectedSource)(TKQAcquireParams* Front) = nullptr;
  // With a bitmap one image into it and Params; otherwise every image to OnImage.
  bool (*Acquire)(TKQAcquireParams* Front, TKQBitmap* Bitmap, TIOParamsVals* Params,
                  TKQMultiCallBack OnImage, TKQProgressEvent OnProgress, bool Native) = nullptr;
  // A modeless scanner connection (nil when it did not open; OnClose has
  // run then). Every image goes to OnImage; OnClose runs once when the
  // connection ends, whoever ends it.
  void* (*OpenModeless)(TKQTwainParams* Twain, TIOParamsVals* Params, bool Native,
                        TWinControl* Parent, TKQMultiCallBack OnImage,
                        std::function<void()> OnClose) = nullptr;
  void (*CloseModeless)(void* Connection) = nullptr;
};

KQ_API void KQSetAcquireObjectOps(const TKQAcquireObjectOps& Ops);
KQ_API const TKQAcquireObjectOps& KQAcquireObjectOps();

class KQ_API TKQAcquireObjects {
 public:
  // WiaProgress becomes the image-acquisition object's progress handler
  // (answers whether to go on). MultiImage: the owner keeps many images.
  TKQAcquireObjects(TComponent* Owner, bool MultiImage, std::function<bool(int32_t)> WiaProgress);
  ~TKQAcquireObjects();
  TKQAcquireObjects(const TKQAcquireObjects&) = delete;
  TKQAcquireObjects& operator=(const TKQAcquireObjects&) = delete;

  bool MultiImage() const { return fMultiImage; }
  // The front and the back ends are made together on first use (after the
  // library's start-up has handed over the operations; nil before), so a
  // component that never acquires makes none of them.
  TKQAcquireParams* Front() const;
  TKQTwainParams* Twain() const;
  TKQDcimAcquire* Dcim() const;
  // Created on first use.
  TKQWia* Wia();

  void Initialize(bool IncludeWIA);
  void SetAborting(bool Value);
  bool SelectSource(TKQAcquireApis Apis);
  bool SetSource(TKQAcquireApi Api, const TKQAcquireLocation& Location);
  TKQAcquireSource SelectedSource();
  bool AcquireOne(TKQBitmap* Bitmap, TIOParamsVals* Params, TKQProgressEvent OnProgress,
                  bool Native);
  bool AcquireMany(TKQMultiCallBack OnImage, TKQProgressEvent OnProgress, bool Native);

  bool ModelessOpen() const { return fModeless != nullptr; }
  bool OpenModeless(TIOParamsVals* Params, bool Native, TWinControl* Parent,
                    TKQMultiCallBack OnImage, std::function<void()> OnClose);
  // Ends an open connection (its close notification runs).
  void CloseModeless();
  // The connection ended: forget it.
  void ForgetModeless() { fModeless = nullptr; }

 private:
  // Makes the front and the back ends when the operations exist and they
  // are not made yet; false without them.
  bool Made() const;

  TComponent* fOwner;
  bool fMultiImage;
  std::function<bool(int32_t)> fWiaProgress;
  // Guards the making and the aborting flag a component sets from the
  // thread of its load before anything is made.
  mutable std::mutex fLock;
  mutable TKQAcquireParams* fFront = nullptr;
  mutable TKQTwainParams* fTwain = nullptr;
  mutable TKQDcimAcquire* fDcim = nullptr;
  mutable bool fMade = false;
  bool fAborting = false;
  TKQWia* fWia = nullptr;
  void* fModeless = nullptr;
};

// The size of an acquired page, and its resolutions when both are known,
// into Params before the back end writes the rest.
KQ_API void KQTakeAcquiredPage(TIOParamsVals& Params, const TKQBitmap& Page, int32_t DpiX, int32_t DpiY);

// The acquisition objects of a component that owns some (an input/output
// or multi-image component), else nil.
KQ_API TKQAcquireObjects* KQFindAcquireObjects(TComponent* Owner);

// The acquisition members an input/output or multi-image component offers
// over the objects it owns (the set it makes in its constructor, which
// makes the front and back ends on first use).
class KQ_API TKQAcquireMembers {
 public:
  // Nil before the library's start-up has handed over the operations.
  TKQAcquireParams* AcquireParams() const { return fAcquire->Front(); }
  TKQTwainParams* TwainParams() const { return fAcquire->Twain(); }
  TKQDcimAcquire* DCIMParams() const { return fAcquire->Dcim(); }
  // Links the back ends (the image-acquisition object with IncludeWIA) into
  // the front; the front asks for it before it touches a back end.
  void InitializeAcquireSource(bool bIncludeWIA) { fAcquire->Initialize(bIncludeWIA); }
  bool SelectAcquireSource(TKQAcquireApis Apis) { return fAcquire->SelectSource(Apis); }
  bool SetAcquireSource(TKQAcquireApi Api, const TKQAcquireLocation& Location) {
    return fAcquire->SetSource(Api, Location);
  }
  TKQAcquireSource SelectedAcquireSource() { return fAcquire->SelectedSource(); }

 protected:
  std::unique_ptr<TKQAcquireObjects> fAcquire;
};

// Each acquired image before the component takes it; Handled keeps it out.
using TKQAcquireBitmapEvent = std::function<void(TObject* Sender, TKQBitmap* ABitmap, int32_t DpiX,
                                                 int32_t DpiY, bool& Handled)>;
