#pragma once

// The two viewers of the picture dialogs' preview panel, made through
// makers: the single-image viewer carries a vector layer and the multi-frame
// viewer is the thumbnail viewer, both of units above the dialogs, which
// install their makers at start-up. Without them the panel previews single
// images in a plain viewer and has no frame view.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TComponent;
class TIOParamsVals;
class TKQView;
class TPictrelView;

// The multi-frame viewer as the preview panel drives it. User-interface
// thread only.
class TKQFramePreview {
 public:
  virtual ~TKQFramePreview() = default;
  // The viewer control; also what OnPreviewFile receives.
  virtual TKQView* View() = 0;
  // Empties it.
  virtual void Clear() = 0;
  virtual void SetThumbLayout(int32_t Width, int32_t Height, int32_t HorizBorder,
                              int32_t VertBorder) = 0;
  virtual bool Playing() = 0;
  virtual void SetPlaying(bool Value) = 0;
  // Loads the file's frames on demand into the emptied viewer with the
  // multi-image component's resolution switches.
  virtual void LoadFromFile(const std::string& FileName, bool AutoAdjustDPI,
                            bool FilteredAdjustDPI) = 0;
  virtual int32_t ParamsCount() = 0;
  // Null outside 0 .. ParamsCount - 1.
  virtual TIOParamsVals* Params(int32_t Index) = 0;
  // -1 when none is selected.
  virtual int32_t SelectedImage() = 0;
  virtual void SetSelectedImage(int32_t Index) = 0;

  // The viewer's image selection (the index, negative for none), loading
  // progress and the end of the first display of every thumbnail.
  std::function<void(int32_t Index)> OnFrameSelected;
  std::function<void(int32_t Percent)> OnProgress;
  std::function<void()> OnAllDisplayed;
};

struct TKQPreviewViewerMakers {
  // The single-image viewer, owned by Owner.
  std::function<TPictrelView*(TComponent* Owner)> MakeSingle;
  // Removes the vector objects of a viewer MakeSingle made.
  std::function<void(TPictrelView* View)> RemoveAllObjects;
  // The multi-frame viewer, its control owned by Owner.
  std::function<std::unique_ptr<TKQFramePreview>(TComponent* Owner)> MakeFrames;
};

// The installed makers (start-up fills them, shut-down empties them).
TKQPreviewViewerMakers& KQPreviewViewerMakers();
