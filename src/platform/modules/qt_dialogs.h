#pragma once

// Part of libkq_qt.so's interface (qt_module.h): The system's standard dialogs: message boxes,
// colour, font and file dialogs. Plain arguments and virtual functions only: the module reaches
// nothing of the library by name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Receives texts (UTF-8) the module hands out, one call for each.
class TKQQtTextSink {
 public:
  virtual void Add(const char* Utf8, size_t Size) = 0;

 protected:
  ~TKQQtTextSink() = default;
};

// A sink that keeps the texts.
class TKQQtTexts final : public TKQQtTextSink {
 public:
  void Add(const char* Utf8, size_t Size) override { Texts.emplace_back(Utf8, Size); }
  // The first text, or "".
  std::string First() const { return Texts.empty() ? std::string() : Texts.front(); }
  std::vector<std::string> Texts;
};

// Message-box buttons by the answers they give, and icons.
enum TKQQtBoxAnswer : int {
  kqbOk = 1,
  kqbCancel = 2,
  kqbAbort = 3,
  kqbRetry = 4,
  kqbIgnore = 5,
  kqbYes = 6,
  kqbNo = 7
};
enum TKQQtBoxIcon : int { kqiNone, kqiError, kqiQuestion, kqiWarning, kqiInformation };

// Font styles as bits.
constexpr uint32_t kqfBold = 1, kqfItalic = 2, kqfUnderline = 4, kqfStrikeOut = 8;

// What a file dialog starts with; the texts are UTF-8.
struct TKQQtFileDialogSetup {
  bool Save;
  bool AllowMultiSelect;
  bool FileMustExist;
  bool ShowHidden;
  bool ShowPlacesBar;
  const char* Title;
  // The name filters ("Description (*.a *.b)") and the 0-based one chosen first.
  const char* const* Filters;
  int FilterCount;
  int FilterIndex;
  // The folder to open ("" for the default) and the name for the name box.
  const char* Folder;
  const char* Name;
  const char* DefaultSuffix;
  // A point of the screen the window opens on (the main window's centre); without one the
  // window's own screen.
  bool HasScreenPoint;
  int ScreenX, ScreenY;
};

// What a running file dialog tells its owner, on the user-interface thread. The owner's
// handlers throw nothing into the module.
// How the library writes a file's size ("728 KB"), for the file lists' size column.
class TKQQtSizeTexts {
 public:
  virtual void SizeText(int64_t Bytes, TKQQtTextSink& Out) = 0;

 protected:
  ~TKQQtSizeTexts() = default;
};

class TKQQtFileDialogEvents : public TKQQtSizeTexts {
 public:
  // The window showed for the first time.
  virtual void Shown() = 0;
  // The window closed; Accepted when through the dialog's own acceptance.
  virtual void Closed(bool Accepted) = 0;
  // Another folder is shown (every way into one; the same folder may come more than once).
  virtual void FolderEntered(const char* Path) = 0;
  // The file under the cursor in the list.
  virtual void CurrentChanged(const char* Path) = 0;
  // The user chose another entry of the filter list.
  virtual void FilterSelected() = 0;
  // The user typed in the name box.
  virtual void NameEdited() = 0;
  // OK was pressed; the owner answers with AcceptNow when the dialog may close.
  virtual void OkPressed() = 0;

 protected:
  ~TKQQtFileDialogEvents() = default;
};

// One file dialog the module made (the window, its list and its name box); the owner deletes it.
class TKQQtFileDialog {
 public:
  virtual ~TKQQtFileDialog() = default;

  // Puts an area's widget (a QWidget*, Area 0 to the right of the dialog's controls, 1 below
  // them) into the window's layout, sized by the widget's own size; false when there is no
  // layout to hold it.
  virtual bool PlaceArea(int Area, void* Widget) = 0;
  // Hands the areas' widgets back without a parent, hidden.
  virtual void ReleaseAreas() = 0;
  // Once the areas are placed: the columns and the window as wide as their entries need, and
  // the events start.
  virtual void Ready() = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  // A modal run of the window.
  virtual void Exec() = 0;
  // Presses OK, as the user does (OkPressed follows).
  virtual void Accept() = 0;
  // Closes the window as accepted, without asking the owner again.
  virtual void AcceptNow() = 0;
  virtual void Reject() = 0;

  // The absolute path of the folder shown.
  virtual void Folder(TKQQtTextSink& Out) = 0;
  virtual void SetFolder(const char* Path) = 0;
  // The name box's text; false when the dialog has none.
  virtual bool Typed(TKQQtTextSink& Out) = 0;
  virtual void SetTyped(const char* Text) = 0;
  // The files OK stands for, as full paths.
  virtual void SelectedFiles(TKQQtTextSink& Out) = 0;
  // The file names the list shows (no folders).
  virtual void ShownFiles(TKQQtTextSink& Out) = 0;
  // The text of the detail list's size column for the file of that name; false when the list
  // shows none.
  virtual bool ShownSize(const char* Name, TKQQtTextSink& Out) = 0;
  // 1-based entry of the filter list chosen now.
  virtual int FilterIndex() = 0;
  // Chooses an entry (1-based) as the user does.
  virtual void SelectFilter(int Index) = 0;
  // Shows only the list's files that match one of the patterns; false without a list.
  virtual bool FilterList(const char* const* Patterns, int Count) = 0;
  virtual void SetDefaultSuffix(const char* Suffix) = 0;
  // 1 the list, 2 the details.
  virtual void SetViewMode(int Mode) = 0;
  // Clicks the list's item by its name; false when the list has none.
  virtual bool ClickItem(const char* Name) = 0;
  // The window's client size, and the size of a placed area's holder (false when none).
  virtual void ClientSize(int* Width, int* Height) = 0;
  virtual bool AreaSize(int Area, int* Width, int* Height) = 0;
  // The width area 0 may take before the window outgrows the free part of its screen: that
  // width less the frame and what the window needs without the area (negative when even that
  // does not fit).
  virtual int RoomBeside() = 0;
  // The window at most as large as the free part of its screen, and wholly inside it.
  virtual void FitToScreen() = 0;
  // The window's frame in screen coordinates (left, top, right, bottom) and the free part of
  // its screen.
  virtual void Frame(int32_t* Window, int32_t* Screen) = 0;
};

class TKQQtDialogs {
 public:
  // Whether real dialogs can show now: on the application's thread, on a platform with a
  // display (the offscreen one only when AllowOffscreen).
  virtual bool CanShow(bool AllowOffscreen) = 0;
  // Whether this is the thread of a widgets application.
  virtual bool WidgetsOnThisThread() = 0;

  // A modal message box with the buttons (TKQQtBoxAnswer) in their order; the answer of the one
  // pressed, or 0 when it closed otherwise.
  virtual int MessageBox(const char* Text, const char* Caption, int Icon, const int* Buttons,
                         int ButtonCount) = 0;
  // How many custom colours the colour dialog keeps.
  virtual int CustomColorCount() = 0;
  // The colour dialog over Rgb (0x00BBGGRR, in and out when confirmed); the first Given of
  // Custom set its custom colours; all CustomColorCount of them come back in Custom whatever
  // the outcome. True when confirmed.
  virtual bool ColorDialog(uint32_t* Rgb, uint32_t* Custom, int Given) = 0;
  // The colours (0x00BBGGRR) as swatches; the index picked, or -1.
  virtual int PaletteDialog(const uint32_t* Rgb, int Count) = 0;
  // The font dialog: family, size in points and styles (kqf*) in; when confirmed, true, the
  // family to FamilyOut, the size (0 when it has none in points) and the styles.
  virtual bool FontDialog(const char* Family, int Size, uint32_t Styles, TKQQtTextSink& FamilyOut,
                          int* SizeOut, uint32_t* StylesOut) = 0;
  // The plain file dialog; Filter as "Description (*.a);;...", sizes as Sizes writes them. True
  // and the name when chosen.
  virtual bool PickFile(bool Save, const char* Title, const char* Start, const char* Filter,
                        TKQQtSizeTexts& Sizes, TKQQtTextSink& Out) = 0;
  // A file dialog that reports to Events, which must outlive it.
  virtual TKQQtFileDialog* NewFileDialog(const TKQQtFileDialogSetup& Setup,
                                         TKQQtFileDialogEvents& Events) = 0;
  // The path without "." and ".." parts, doubled or trailing separators.
  virtual void CleanPath(const char* Path, TKQQtTextSink& Out) = 0;

 protected:
  ~TKQQtDialogs() = default;
};
