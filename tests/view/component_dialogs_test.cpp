// The input/output component's open and save dialogs, driven as a user would.

#include <gtest/gtest.h>

#include "io/pictrel_io.h"
#include "platform/file_dialog.h"
#include "view/save_picture_dialog.h"
#include "view_test_support.h"

namespace {

using viewtest::RunHook;
using viewtest::TempDir;

// Runs the open and save dialogs of TPictrelIO with a run hook in place of the user. The fixture
// installs the picture dialog runner before each test and removes it afterwards, because a dialog
// run without it chooses nothing. Inside the hook a test finds the picture dialog among the
// components that the TPictrelIO owns, checks how it was set up, then selects a file and accepts,
// or rejects. After the call it looks at the returned name and at the image index parameters.
class ComponentDialogs : public testing::Test {
 protected:
  void SetUp() override { KQInstallPictureDialogRunner(); }
  void TearDown() override { KQRemovePictureDialogRunner(); }
};

// The picture dialog the component owns while it runs.
template <typename D>
D* OwnedDialog(TPictrelIO& io) {
  // The lookup goes by type, so it finds a dialog only while the component owns one; callers must
  // check for null.
  for (int i = 0; i < io.ComponentCount(); ++i)
    if (auto* d = dynamic_cast<D*>(io.Components(i))) return d;
  return nullptr;
}

TEST_F(ComponentDialogs, OpenReturnsTheNameAndTheFramePickedInThePreview) {
  TempDir dir;
  const std::string file = dir.Touch("pages.tif");
  TPictrelIO io(nullptr);
  io.SetAutoAdjustDPI(true);
  bool cancel = false;
  RunHook hook([&](TKQFileDialog& D) {
    TOpenPictrelDialog* dlg = OwnedDialog<TOpenPictrelDialog>(io);
    ASSERT_NE(dlg, nullptr);
    // The lookup would also accept a class derived from TOpenPictrelDialog, so the save dialog is
    // ruled out separately.
    EXPECT_EQ(dynamic_cast<TSavePictrelDialog*>(dlg), nullptr);
    EXPECT_EQ(D.Folder(), dir.Path());
    EXPECT_TRUE(dlg->Options().Contains(ofEnableSizing));
    EXPECT_TRUE(dlg->AutoAdjustDPI());
    EXPECT_EQ(dlg->PreviewBorderStyle(), kqpsSoftShadow);
    EXPECT_EQ(dlg->Title(), "Pick");
    // The flag is captured by reference, so one hook serves both the accepted run and the
    // cancelled one.
    if (cancel) return D.Reject();
    D.SelectFile(file);
    dlg->SetSelectedFrame(3);
    EXPECT_TRUE(D.Accept());
  });
  EXPECT_EQ(io.ExecuteOpenDialog(dir.Path(), "", false, 0, "", "Pick", "", 0, 0), file);
  TIOParamsVals& p = io.Params();
  // Frame 3 from the preview must reach the general index and the index of each of these formats.
  for (int32_t v : {p.ImageIndex(), p.TIFF_ImageIndex(), p.GIF_ImageIndex(), p.DCX_ImageIndex(),
                    p.ICO_ImageIndex(), p.CUR_ImageIndex()})
    EXPECT_EQ(v, 3);
  EXPECT_EQ(io.ComponentCount(), 0) << "the dialog is freed";

  cancel = true;
  // The value differs from the 3 picked before, so a cancelled run that still wrote a frame would
  // show.
  p.SetImageIndex(1);
  EXPECT_EQ(io.ExecuteOpenDialog(dir.Path(), "", false, 0, "", "Pick", "", 0, 0), "");
  EXPECT_EQ(p.ImageIndex(), 1);
}

TEST_F(ComponentDialogs, SaveIsAttachedListsImagesAndTakesTheGivenFilter) {
  TempDir dir;
  TPictrelIO io(nullptr);
  RunHook hook([&](TKQFileDialog& D) {
    auto* dlg = OwnedDialog<TSavePictrelDialog>(io);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->AttachedPictrelIO(), &io);
    EXPECT_EQ(dlg->ShowFormats(), kqsfImagesOnly);
    EXPECT_FALSE(dlg->AutoSetFilter());
    EXPECT_EQ(dlg->Filter(), "Mine (*.png)|*.png");
    D.SelectFile(dir.Path() + "/out.png");
    EXPECT_TRUE(D.Accept());
  });
  // Saving must leave the index alone: 2 goes in and 2 is expected afterwards.
  io.Params().SetImageIndex(2);
  EXPECT_EQ(io.ExecuteSaveDialog(dir.Path(), "", false, 1, "", "", "Mine (*.png)|*.png", 0, 0),
            dir.Path() + "/out.png");
  EXPECT_EQ(io.Params().ImageIndex(), 2);

  // Without the dialogs installed, nothing is chosen.
  KQRemovePictureDialogRunner();
  EXPECT_EQ(io.ExecuteSaveDialog("Save", 0, 0, false), "");
}

}  // namespace
