#include "io/acquire_objects.h"

#include <map>
#include <mutex>

#include "core/bitmap.h"
#include "io/params.h"

namespace {

TKQAcquireObjectOps& Ops() {
  static TKQAcquireObjectOps ops;
  return ops;
}

// Components are made and freed on any thread; back ends look their owner
// up on the user-interface thread.
struct TOwnerTable {
  std::mutex Lock;
  std::map<const TComponent*, TKQAcquireObjects*> Objects;
};
TOwnerTable& Owners() {
  static TOwnerTable table;
  return table;
}

}  // namespace

void KQSetAcquireObjectOps(const TKQAcquireObjectOps& Ops_) {
  Ops() = Ops_;
}

const TKQAcquireObjectOps& KQAcquireObjectOps() {
  return Ops();
}

TKQAcquireObjects* KQFindAcquireObjects(TComponent* Owner) {
  if (!Owner) return nullptr;
  TOwnerTable& t = Owners();
  std::lock_guard<std::mutex> lock(t.Lock);
  auto it = t.Objects.find(Owner);
  return it == t.Objects.end() ? nullptr : it->second;
}

TKQAcquireObjects::TKQAcquireObjects(TComponent* Owner, bool MultiImage,
                                     std::function<bool(int32_t)> WiaProgress)
    : fOwner(Owner), fMultiImage(MultiImage), fWiaProgress(std::move(WiaProgress)) {
  // Known before the back ends are made: the scanner parameters' defaults
  // depend on the owner's kind.
  if (fOwner) {
    TOwnerTable& t = Owners();
    std::lock_guard<std::mutex> lock(t.Lock);
    t.Objects[fOwner] = this;
  }
  const TKQAcquireObjectOps& ops = Ops();
  if (ops.CreateFront) fFront = ops.CreateFront(fOwner);
  if (ops.CreateTwainParams) fTwain = ops.CreateTwainParams(fOwner);
  if (ops.CreateDcim) fDcim = ops.CreateDcim(fOwner);
}

TKQAcquireObjects::~TKQAcquireObjects() {
  CloseModeless();
  if (fOwner) {
    TOwnerTable& t = Owners();
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Objects.find(fOwner);
    if (it != t.Objects.end() && it->second == this) t.Objects.erase(it);
  }
  if (Ops().Free) Ops().Free(fFront, fTwain, fDcim, fWia);
}

TKQWia* TKQAcquireObjects::Wia() {
  if (!fWia && Ops().CreateWia) fWia = Ops().CreateWia(fOwner, fWiaProgress);
  return fWia;
}

void TKQAcquireObjects::Initialize(bool IncludeWIA) {
  TKQWia* wia = IncludeWIA ? Wia() : nullptr;
  if (fFront && Ops().Link) Ops().Link(fFront, fTwain, fDcim, wia);
}

void TKQAcquireObjects::SetAborting(bool Value) {
  if (Ops().SetAborting) Ops().SetAborting(fFront, fDcim, Value);
}

bool TKQAcquireObjects::SelectSource(TKQAcquireApis Apis) {
  return fFront && Ops().SelectSource && Ops().SelectSource(fFront, Apis);
}

bool TKQAcquireObjects::SetSource(TKQAcquireApi Api, const TKQAcquireLocation& Location) {
  return fFront && Ops().SetSource && Ops().SetSource(fFront, Api, Location);
}

TKQAcquireSource TKQAcquireObjects::SelectedSource() {
  if (!fFront || !Ops().SelectedSource) return {};
  return Ops().SelectedSource(fFront);
}

bool TKQAcquireObjects::AcquireOne(TKQBitmap* Bitmap, TIOParamsVals* Params,
                                   TKQProgressEvent OnProgress, bool Native) {
  return fFront && Bitmap && Ops().Acquire &&
         Ops().Acquire(fFront, Bitmap, Params, nullptr, std::move(OnProgress), Native);
}

bool TKQAcquireObjects::AcquireMany(TKQMultiCallBack OnImage, TKQProgressEvent OnProgress,
                                    bool Native) {
  return fFront && OnImage && Ops().Acquire &&
         Ops().Acquire(fFront, nullptr, nullptr, std::move(OnImage), std::move(OnProgress), Native);
}

bool TKQAcquireObjects::OpenModeless(TIOParamsVals* Params, bool Native, TWinControl* Parent,
                                     TKQMultiCallBack OnImage, std::function<void()> OnClose) {
  if (fModeless || !fTwain || !Ops().OpenModeless) return false;
  fModeless =
      Ops().OpenModeless(fTwain, Params, Native, Parent, std::move(OnImage), std::move(OnClose));
  return fModeless != nullptr;
}

void TKQAcquireObjects::CloseModeless() {
  void* connection = fModeless;
  fModeless = nullptr;
  if (connection && Ops().CloseModeless) Ops().CloseModeless(connection);
}

void KQTakeAcquiredPage(TIOParamsVals& Params, const TKQBitmap& Page, int32_t DpiX, int32_t DpiY) {
  Params.SetWidth(Page.Width());
  Params.SetHeight(Page.Height());
  if (DpiX != 0 && DpiY != 0) {
    Params.SetDpiX(DpiX);
    Params.SetDpiY(DpiY);
  }
}
