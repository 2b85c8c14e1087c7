/*
 * Adapts the thumbnail viewer to the frame preview interface of the picture dialogs. A maker
 * function placed in a shared table builds the adapter on request. The adapter creates and
 * configures its viewer once, then forwards calls to it and passes the viewer's events back
 * through its own callbacks. File options and parameters go through the viewer's MIO object.
 */
#include "mview/mview_preview.h"

#include <memory>

#include "core/settings.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "view/preview_viewers.h"

namespace {

class TMViewFramePreview final : public TKQFramePreview {
 public:
  explicit TMViewFramePreview(TComponent* Owner) : view_(new TPictrelMView(Owner)) {
    const TKQPictrelGlobalSettings& settings = GlobalSettings();
    view_->SetName("PictrelMView");
    view_->SetCursor(crDefault);
    view_->SetBorderStyle(bsSingle);
    view_->SetCtl3D(true);
    view_->SetScrollBars(ssHorizontal);
    view_->SetThumbWidth(175);
    view_->SetThumbHeight(189);
    view_->SetHorizBorder(4);
    view_->SetVertBorder(4);
    view_->SetMouseInteract(TKQMMouseInteract{mmiScroll, mmiSelect});
    view_->SetKeyInteract(TKQMKeyInteract{mkiMoveSelected});
    view_->SetBackground(settings.PreviewImageBackgroundColor());
    view_->SetBackgroundStyle(settings.PreviewImageBackgroundStyle());
    view_->SetEnableAlphaChannel(true);
    view_->SetFillThumbnail(false);
    view_->SetStyle(kqmsFlat);
    view_->SetChessboardStyle(12, bsSolid);
    view_->SoftShadow().Enabled = true;
    // The handlers test the adapter's callback when the event fires, so a callback can be set
    // after construction and an empty one is skipped. The viewer raises this event only during a
    // user action, so SetSelectedImage called from code outside one does not come back here.
    view_->OnImageSelect = [this](TObject*, int32_t idx) {
      if (OnFrameSelected) OnFrameSelected(idx);
    };
    view_->OnProgress = [this](TObject*, int per) {
      if (OnProgress) OnProgress(per);
    };
    view_->OnAllDisplayed = [this](TObject*) {
      if (OnAllDisplayed) OnAllDisplayed();
    };
  }
  ~TMViewFramePreview() override { delete view_; }

  TKQView* View() override { return view_; }
  void Clear() override { view_->Clear(); }
  void SetThumbLayout(int32_t Width, int32_t Height, int32_t HorizBorder,
                      int32_t VertBorder) override {
    view_->SetThumbWidth(Width);
    view_->SetThumbHeight(Height);
    view_->SetHorizBorder(HorizBorder);
    view_->SetVertBorder(VertBorder);
  }
  bool Playing() override { return view_->Playing(); }
  // Starting clears the selection, and the viewer ignores SetSelectedImage until playing ends. A
  // stop through this call while still playing brings the earlier display mode and selection back.
  void SetPlaying(bool Value) override { view_->SetPlaying(Value); }
  void LoadFromFile(const std::string& FileName, bool AutoAdjustDPI,
                    bool FilteredAdjustDPI) override {
    // Both DPI options are set before the load call, so that the load starts with them.
    view_->MIO()->SetAutoAdjustDPI(AutoAdjustDPI);
    view_->MIO()->SetFilteredAdjustDPI(FilteredAdjustDPI);
    view_->LoadFromFileOnDemand(FileName, false);
  }
  int32_t ParamsCount() override { return view_->MIO()->ParamsCount(); }
  TIOParamsVals* Params(int32_t Index) override { return view_->MIO()->Params(Index); }
  int32_t SelectedImage() override { return view_->SelectedImage(); }
  void SetSelectedImage(int32_t Index) override { view_->SetSelectedImage(Index); }

 private:
  // Deleted by the destructor, so the pointer handed out by View() is valid only as long as this
  // object lives.
  TPictrelMView* view_;
};

}  // namespace

void KQInstallFramePreviewMaker() {
  KQPreviewViewerMakers().MakeFrames = [](TComponent* Owner) -> std::unique_ptr<TKQFramePreview> {
    return std::make_unique<TMViewFramePreview>(Owner);
  };
}

void KQRemoveFramePreviewMaker() {
  KQPreviewViewerMakers().MakeFrames = nullptr;
}
