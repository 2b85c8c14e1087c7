#include "io/acquire_objects.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "io/params.h"

namespace {

// Neither table is ever destroyed: a component may still go after the static objects have.
TKQAcquireObjectOps& Ops() {
  static TKQAcquireObjectOps& ops = *new TKQAcquireObjectOps;
  return ops;
}

// Components are made and freed on any thread; back ends look their owner
// up on the user-interface thread. A program holds a few components at a
// time: a plain list, searched whole, is all the table needs.
struct TOwnerTable {
  std::mutex Lock;
  std::vector<std::pair<const TComponent*, TKQAcquireObjects*>> Objects;

  auto Find(const TComponent* Owner) {
    return std::find_if(Objects.begin(), Objects.end(),
                        [Owner](const auto& Row) { return Row.first == Owner; });
  }
};
TOwnerTable& Owners() {
  static TOwnerTable& table = *new TOwnerTable;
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
  auto it = t.Find(Owner);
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
    auto it = t.Find(fOwner);
    if (it != t.Objects.end())
      it->second = this;
    else
      t.Objects.emplace_back(fOwner, this);
  }
}

bool TKQAcquireObjects::Made() const {
  std::lock_guard<std::mutex> lock(fLock);
  if (fMade) return true;
  const TKQAcquireObjectOps& ops = Ops();
  if (!ops.CreateFront && !ops.CreateTwainParams && !ops.CreateDcim) return false;
  if (ops.CreateFront) fFront = ops.CreateFront(fOwner);
  if (ops.CreateTwainParams) fTwain = ops.CreateTwainParams(fOwner);
  if (ops.CreateDcim) fDcim = ops.CreateDcim(fOwner);
  fMade = true;
  // What the component said while nothing was made holds for what is made now.
  if (fAborting && ops.SetAborting) ops.SetAborting(fFront, fDcim, true);
  return true;
}

TKQAcquireParams* TKQAcquireObjects::Front() const {
  return Made() ? fFront : nullptr;
}

TKQTwainParams* TKQAcquireObjects::Twain() const {
  return Made() ? fTwain : nullptr;
}

TKQDcimAcquire* TKQAcquireObjects::Dcim() const {
  return Made() ? fDcim : nullptr;
}

TKQAcquireObjects::~TKQAcquireObjects() {
  CloseModeless();
  if (fOwner) {
    TOwnerTable& t = Owners();
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Find(fOwner);
    if (it != t.Objects.end() && it->second == this) t.Objects.erase(it);
  }
  if (Ops().Free) Ops().Free(fFront, fTwain, fDcim, fWia);
}

TKQWia* TKQAcquireObjects::Wia() {
  if (!fWia && Ops().CreateWia) fWia = Ops().CreateWia(fOwner, fWiaProgress);
  return fWia;
}

void TKQAcquireObjects::Initialize(bool IncludeWIA) {
  TKQAcquireParams* front = Front();
  TKQWia* wia = IncludeWIA ? Wia() : nullptr;
  if (front && Ops().Link) Ops().Link(front, fTwain, fDcim, wia);
}

void TKQAcquireObjects::SetAborting(bool Value) {
  {
    // Nothing made yet: the flag waits for what is made (a load sets it
    // at its start and its end, and need make nothing for it).
    std::lock_guard<std::mutex> lock(fLock);
    fAborting = Value;
    if (!fMade) return;
  }
  if (Ops().SetAborting) Ops().SetAborting(fFront, fDcim, Value);
}

bool TKQAcquireObjects::SelectSource(TKQAcquireApis Apis) {
  TKQAcquireParams* front = Front();
  return front && Ops().SelectSource && Ops().SelectSource(front, Apis);
}

bool TKQAcquireObjects::SetSource(TKQAcquireApi Api, const TKQAcquireLocation& Location) {
  TKQAcquireParams* front = Front();
  return front && Ops().SetSource && Ops().SetSource(front, Api, Location);
}

TKQAcquireSource TKQAcquireObjects::SelectedSource() {
  TKQAcquireParams* front = Front();
  if (!front || !Ops().SelectedSource) return {};
  return Ops().SelectedSource(front);
}

bool TKQAcquireObjects::AcquireOne(TKQBitmap* Bitmap, TIOParamsVals* Params,
                                   TKQProgressEvent OnProgress, bool Native) {
  TKQAcquireParams* front = Front();
  return front && Bitmap && Ops().Acquire &&
         Ops().Acquire(front, Bitmap, Params, nullptr, std::move(OnProgress), Native);
}

bool TKQAcquireObjects::AcquireMany(TKQMultiCallBack OnImage, TKQProgressEvent OnProgress,
                                    bool Native) {
  TKQAcquireParams* front = Front();
  return front && OnImage && Ops().Acquire &&
         Ops().Acquire(front, nullptr, nullptr, std::move(OnImage), std::move(OnProgress), Native);
}

bool TKQAcquireObjects::OpenModeless(TIOParamsVals* Params, bool Native, TWinControl* Parent,
                                     TKQMultiCallBack OnImage, std::function<void()> OnClose) {
  if (fModeless || !Twain() || !Ops().OpenModeless) return false;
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
