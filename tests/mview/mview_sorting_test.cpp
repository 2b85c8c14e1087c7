/*
 * Reorders a thumbnail viewer's images by sorting, single moves and group moves, and checks what
 * has to follow: the recorded sort state, the selection and the parameter objects of the
 * multi-image component. Images are told apart by file name, so an order is compared as one
 * string. Fixed cases come first; a random run then compares the viewer with a map kept beside it.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "mview/pictrel_mio.h"
#include "mview_test_support.h"

using mviewtest::FormWithMView;

namespace {

// Images named by their files; the order read back as the names.
void Named(TPictrelMView& v, std::initializer_list<const char*> names) {
  v.LockPaint();
  for (const char* n : names) {
    const int32_t i = v.AppendImage();
    v.SetImageFileName(i, n);
  }
  v.UnLockPaint();
}
std::string Order(TPictrelMView& v) {
  std::string s;
  for (int32_t i = 0; i < v.ImageCount(); ++i) s += (s.empty() ? "" : " ") + v.ImageFileName(i);
  return s;
}

TEST(MViewSorting, ByKey) {
  {
    SCOPED_TRACE("an empty viewer records the sort state");
    FormWithMView f;
    f.view->Sort(kqsbFileSize, false, true);
    // These start values differ from the expected ones, so the checks pass only if ProbeLastSort
    // writes all three.
    TKQPictrelMViewSortBy by = kqsbNone;
    bool up = true, cs = false;
    f.view->ProbeLastSort(by, up, cs);
    EXPECT_EQ(by, kqsbFileSize);
    EXPECT_FALSE(up);
    EXPECT_TRUE(cs);
  }
  {
    SCOPED_TRACE("folders first, the drives folder first of all");
    FormWithMView f;
    Named(*f.view, {"b.png", "zdir", "a.png", "KQF_DRIVES_FOLDER", "adir"});
    // Indexes 1, 3 and 4 are zdir, KQF_DRIVES_FOLDER and adir. The descending sort is the exact
    // mirror, so folders come last and the drives folder at the very end.
    for (int i : {1, 3, 4}) f.view->ImageInfo(i)->SourceType = kqstFolderIcon;
    f.view->Sort(kqsbFilename, true, false);
    EXPECT_EQ(Order(*f.view), "KQF_DRIVES_FOLDER adir zdir a.png b.png");
    f.view->Sort(kqsbFilename, false, false);
    EXPECT_EQ(Order(*f.view), "b.png a.png zdir adir KQF_DRIVES_FOLDER");
  }
  {
    SCOPED_TRACE("equal areas by file name; case sensitivity");
    FormWithMView f;
    const char* names[] = {"c", "B", "a", "d"};
    // Areas are 100, 100, 100 and 16, so d leads and the other three tie; the tie falls to the
    // name without regard to case.
    const int32_t sizes[][2] = {{10, 10}, {20, 5}, {100, 1}, {4, 4}};
    for (int i = 0; i < 4; ++i) {
      f.view->AppendImage(sizes[i][0], sizes[i][1], kq24RGB);
      f.view->SetImageFileName(i, names[i]);
    }
    f.view->Sort(kqsbImageSize, true, false);
    EXPECT_EQ(Order(*f.view), "d a B c");
    // With case sensitivity B (66) comes before a (97).
    f.view->Sort(kqsbFilename, true, true);
    EXPECT_EQ(Order(*f.view), "B a c d");
    f.view->Sort(kqsbFilename, true, false);
    EXPECT_EQ(Order(*f.view), "a B c d");
  }
  {
    SCOPED_TRACE("a caller's comparison");
    FormWithMView f;
    Named(*f.view, {"1", "3", "2"});
    TPictrelMView* v = f.view;
    // The callback gets image indexes, not names; comparing b with a turns the order round. The
    // recorded state still reads as ascending afterwards.
    f.view->Sort(
        [v](int32_t a, int32_t b) { return v->ImageFileName(b).compare(v->ImageFileName(a)); });
    EXPECT_EQ(Order(*f.view), "3 2 1");
    TKQPictrelMViewSortBy by = kqsbNone;
    bool up = false, cs = false;
    f.view->ProbeLastSort(by, up, cs);
    EXPECT_EQ(by, kqsbCustom);
    EXPECT_TRUE(up);
  }
}

TEST(MViewSorting, Moves) {
  {
    FormWithMView f;
    Named(*f.view, {"a", "b", "c"});
    // A target past the end means the last place: 0 to 5 among three images gives b c a.
    f.view->MoveImage(0, 5);
    EXPECT_EQ(Order(*f.view), "b c a");
    f.view->MoveImage(2, 1);
    EXPECT_EQ(Order(*f.view), "b a c");
    f.view->MoveImage(1, 1);
    f.view->MoveImage(-1, 0);
    EXPECT_EQ(Order(*f.view), "b a c");
  }
  for (bool displayOrder : {true, false}) {
    SCOPED_TRACE(displayOrder ? "display order" : "selection order");
    FormWithMView f;
    Named(*f.view, {"0", "1", "2", "3", "4"});
    f.view->SetEnableMultiSelect(true);
    f.view->DeSelect();
    f.view->SetSelectedImage(4);
    f.view->SetMultiSelecting(true);
    f.view->SetSelectedImage(2);
    f.view->SetMultiSelecting(false);
    // The list keeps the order of selecting, 4 before 2; the two results of the group move below
    // rest on that difference.
    ASSERT_EQ(f.view->MultiSelectedImagesList(), (TKQArrayOfInteger{4, 2}));
    f.view->MoveSelectedImagesTo(0, displayOrder);
    EXPECT_EQ(Order(*f.view), displayOrder ? "2 4 0 1 3" : "4 2 0 1 3");
    EXPECT_TRUE(f.view->IsSelected(0));
    EXPECT_TRUE(f.view->IsSelected(1));
    EXPECT_FALSE(f.view->IsSelected(2));
  }
  {
    SCOPED_TRACE("only a current image");
    FormWithMView f;
    Named(*f.view, {"0", "1", "2"});
    f.view->SetSelectedImage(0);
    // With no multi-selection the current image moves. The target is an insertion point, so 3, the
    // image count, is still valid and puts the image at index 2.
    f.view->MoveSelectedImagesTo(3, false);
    EXPECT_EQ(Order(*f.view), "1 2 0");
    EXPECT_EQ(f.view->SelectedImage(), 2);
    EXPECT_EQ(f.view->MultiSelectedImagesList().size(), 0u);
    f.view->MoveSelectedImagesTo(4, false);  // beyond the end: nothing
    EXPECT_EQ(Order(*f.view), "1 2 0");
  }
}

TEST(MViewSorting, SelectAllAndCopySelection) {
  FormWithMView a, b, c;
  for (FormWithMView* f : {&a, &b, &c}) {
    f->Append(4, 8, 8);
    f->view->SetEnableMultiSelect(true);
    f->view->DeSelect();
  }
  a.view->SelectAll();
  EXPECT_EQ(a.view->MultiSelectedImagesList(), (TKQArrayOfInteger{0, 1, 2, 3}));
  EXPECT_EQ(a.view->SelectedImage(), 3);
  b.view->SetSelectedImage(2);
  b.view->SetMultiSelecting(true);
  b.view->SetSelectedImage(0);
  b.view->SetMultiSelecting(false);
  c.view->CopySelection(b.view);
  // Viewer b selected 2 and then 0, but the copy arrives in index order.
  EXPECT_EQ(c.view->MultiSelectedImagesList(), (TKQArrayOfInteger{0, 2}));
  c.view->AppendImage(8, 8, kq24RGB);
  c.view->DeSelect();
  c.view->CopySelection(b.view);  // different sizes: nothing
  EXPECT_EQ(c.view->MultiSelectedImagesCount(), 0);
}

// The multi-image component's parameter list stays in the viewer's order
// through random insertions, removals, moves, sorts and group moves.
TEST(MViewSorting, AListenerMirrorsEveryChange) {
  FormWithMView f;
  TPictrelMView& v = *f.view;
  v.SetEnableMultiSelect(true);
  TPictrelMIO* mio = v.MIO();
  // The fixed seed gives the same numbers on each run, so a reported operation can be found again.
  std::mt19937 random(83);
  int next = 0;
  std::map<std::string, TIOParamsVals*> owner;  // each image's parameter object
  auto add = [&](int32_t at) {
    v.InsertImageEx(at, imsNever);
    // Numbers are not used twice, so entries of deleted images can stay in the map without being
    // taken for a newer image's.
    const std::string name = std::to_string(next++);
    v.SetImageFileName(at, name);
    owner[name] = mio->Params(at);
  };
  for (int i = 0; i < 8; ++i) add(i);
  for (int op = 0; op < 1000; ++op) {
    const int32_t n = v.ImageCount();
    switch (random() % 6) {
      case 0:
        add(int32_t(random() % (n + 1)));
        break;
      case 1:
        // At least two images remain, so the remainders by n never divide by zero.
        if (n > 2) v.DeleteImage(int32_t(random() % n));
        break;
      case 2:
        v.MoveImage(int32_t(random() % n), int32_t(random() % (n + 2)));
        break;
      case 3:
        v.Sort(random() % 2 ? kqsbFilename : kqsbFilenameWithoutPath, random() % 2, false);
        break;
      default: {
        v.DeselectAll();
        v.SetMultiSelecting(true);
        for (int k = 0; k < 3; ++k) v.SetSelectedImage(int32_t(random() % n));
        v.SetMultiSelecting(false);
        v.MoveSelectedImagesTo(int32_t(random() % (n + 1)), random() % 2);
        break;
      }
    }
    // The count is checked first to keep the indexes below in range. Then pointers are compared:
    // the object itself must have travelled with its image.
    ASSERT_EQ(mio->ParamsCount(), v.ImageCount()) << op;
    for (int32_t i = 0; i < v.ImageCount(); ++i)
      ASSERT_EQ(mio->Params(i), owner[v.ImageFileName(i)]) << "operation " << op << " image " << i;
  }
}

}  // namespace
