#pragma once

// A file dialog that talks while it runs: Qt's own (non-native) file dialog
// whose signals become notifications (shown, selection, folder, file type,
// may-it-close, closed) and which answers live queries (the path being
// picked, the text of the name box, the chosen file type). The picture
// dialogs build on it; the plain KQFileDialog of dialogs.h stays for callers
// that only want a name.
//
// Filters come in the "Description|*.a;*.b|Description|*.c" form and match
// file names case-insensitively, as the registry's extensions are matched everywhere.
// OK with a name holding "*" or "?" filters the list with what was typed
// (";" or blanks between patterns) and keeps the dialog open, until another
// entry of the filter is chosen. The file-type list opens wide enough for
// its longest entry and the detail view's size column for its numbers, both
// at most the screen's width. The window opens on the screen of the
// program's main window, at most as large as the free part of that screen
// and wholly inside it (the caller's area beside the controls gives up its
// width first: RoomBeside). Sizes read as the program writes them
// (KQSizeTextHook of dialog_texts.h), and the dialog's own words follow the
// language the program shows (KQDialogLanguageHook).
//
// Running goes through KQFileDialogRunHook when it is set: the dialog is
// shown without a modal loop and the hook drives it (SelectFile, SetSpec,
// SelectFilterIndex, Accept, Reject) while the notifications fire as they
// would for a user. Without that hook the plain KQFileDialogHook of
// dialogs.h is asked when set; otherwise the dialog runs modally when real
// dialogs can be shown (KQDialogsCanShow), and answers "cancelled" at once
// when they cannot (the offscreen platform, no application), except where
// the application's windows are refused (no display reachable, no windowing
// module): then it raises as showing a form does (platform/form.h).
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/graphics.h"
#include "platform/object.h"

class TWinControl;

// The framework's open-dialog options, in their fixed order.
enum TOpenOption : int {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofNoNetworkButton,
  ofNoLongNames,
  ofOldStyleDialog,
  ofNoDereferenceLinks,
  ofEnableIncludeNotify,
  ofEnableSizing,
  ofDontAddToRecent,
  ofForceShowHidden,
};
using TOpenOptions = TKQSet<TOpenOption, 32>;

enum TFileEditStyle : int { fsEdit, fsComboBox };

// (Sender, CanClose): set CanClose to false to keep the window open.
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// One entry of a filter text.
struct TKQFileFilterEntry {
  std::string Description;
  // ";"-separated patterns such as "*.jpg;*.jpeg".
  std::string Patterns;
  bool operator==(const TKQFileFilterEntry&) const = default;
};

// Splits "Description|patterns|Description|patterns"; a trailing description
// without its pattern part gets an empty pattern list.
std::vector<TKQFileFilterEntry> KQParseFileFilter(const std::string& Filter);
// Qt's name filter of an entry: "Description (*.a *.b)". A description that
// already ends with its own pattern list in brackets keeps only the Qt form
// of it; "*.*" (every file, with an extension or not) becomes "*".
std::string KQQtNameFilter(const TKQFileFilterEntry& Entry);
// Whether the name part of FileName matches one of the ";"-separated
// patterns ("*" and "?" wildcards), ignoring ASCII case.
bool KQFileMatchesPatterns(const std::string& FileName, const std::string& Patterns);

// The first name of what is typed in a name box: a quoted multi-selection
// ("a b.png" "c.png") gives its first name without the quotes; the name is
// joined to Folder unless it is absolute. "" when nothing is typed.
std::string KQFirstTypedName(const std::string& Typed, const std::string& Folder);

// What a dialog starts with.
struct TKQFileDialogSetup {
  bool Save = false;
  std::string Title;
  std::string InitialDir;
  // Shown in the name box; a name with a folder also opens that folder.
  std::string FileName;
  // Appended (without its dot) to a typed name that has none; "" for none.
  std::string DefaultExt;
  std::vector<TKQFileFilterEntry> Filters;
  // 1-based; out of range selects the first entry.
  int FilterIndex = 1;
  bool AllowMultiSelect = false;
  // Opening a name that does not exist is refused with a message.
  bool FileMustExist = false;
  // Saving over an existing file asks first (KQMessageBox, MB_YESNO).
  bool OverwritePrompt = false;
  bool ShowHidden = false;
  bool ShowPlacesBar = true;
};

// List-view forms of the file list.
enum TKQFileDialogViewMode : int { kqfvDefault, kqfvList, kqfvDetails };

class TKQFileDialog {
 public:
  explicit TKQFileDialog(const TKQFileDialogSetup& Setup);
  ~TKQFileDialog();
  TKQFileDialog(const TKQFileDialog&) = delete;
  TKQFileDialog& operator=(const TKQFileDialog&) = delete;

  // Runs the dialog once (see the top of this file); true when confirmed.
  bool Execute();

  // Notifications, on the user-interface thread. What they throw goes to
  // Application->HandleException and the dialog keeps running.
  std::function<void()> OnShow;  // once per run, when the window shows
  // The file under the cursor changed; Path is the one just selected in the
  // list (or typed by a hook's SelectFile).
  std::function<void(const std::string& Path)> OnSelectionChange;
  std::function<void()> OnFolderChange;  // also once for the first folder
  std::function<void()> OnTypeChange;    // the user chose another filter entry
  std::function<bool()> OnCanClose;      // asked on OK; false keeps it open
  std::function<void()> OnClose;         // once per shown run, when it closes

  // The window is shown and not yet closed.
  bool IsOpen() const;
  // The full path being picked: the file last selected in the list, unless
  // a name was typed in the name box since; then the folder joined with the
  // first name typed there, else the folder. After the run, the first
  // chosen name.
  std::string FilePath() const;
  // The text of the name box.
  std::string TypedText() const;
  // Writes the name box without any notification.
  void SetSpec(const std::string& Text);
  std::string Folder() const;
  // 1-based entry of the filter chosen now.
  int FilterIndex() const;
  // The extension appended to typed names without one ("" for none; a
  // leading dot is dropped).
  void SetDefaultExt(const std::string& Ext);
  void SetViewMode(TKQFileDialogViewMode Mode);
  // The names the OK press stands for (full paths, the default extension
  // applied); what was confirmed once the dialog closed with OK.
  std::vector<std::string> SelectedFiles() const;
  // The file names the list shows in the current folder; the list fills in
  // the background, so it may still grow after a folder change.
  std::vector<std::string> ShownFiles() const;
  // The text of the detail list's size column for the file of that name in
  // the current folder ("728 KB", as the program writes sizes); empty when
  // the list shows no such file.
  std::string ShownSize(const std::string& Name) const;

  // Two areas that hold the caller's own controls: one beside the dialog's
  // controls (to their right) and one below them. They exist as long as the
  // dialog; while a Qt window is shown they sit in its layout, sized by
  // their own width and height; otherwise they are plain windows without a
  // parent. A child left in an area when the dialog is destroyed goes with
  // it, so callers take their controls out first.
  TWinControl* SideArea();
  TWinControl* BottomArea();
  // The dialog's own controls in the window's client coordinates; the
  // whole client area less the two areas; empty while no Qt window exists.
  TRect ControlsRect() const;
  // The window's client rectangle; empty while no Qt window exists.
  TRect ClientRect() const;
  // How wide the area beside the controls may be before the window outgrows
  // the free part of its screen (the screen of the program's main window);
  // the largest int32_t while no Qt window exists. An area made wider than
  // this is cut when the window is fitted to the screen once shown.
  int32_t RoomBeside() const;
  // The window's frame and the free part of its screen, in screen
  // coordinates; false while no Qt window exists.
  bool Placement(TRect& Window, TRect& Screen) const;

  // Acting as the user (hooks and tests).
  void SetFolder(const std::string& Folder);
  // Goes to the file's folder and puts its name in the name box; a name
  // without a folder goes into the box as it is.
  void SelectFile(const std::string& Path);
  void SelectFilterIndex(int Index);
  // Selects a file of the list by its name, as a click on it does (the list
  // must show it already); false when the list has no such file.
  bool ClickListItem(const std::string& Name);
  // Presses OK; false when the dialog stays open (refused, invalid, or a name
  // with "*" or "?" that filters the list instead).
  bool Accept();
  void Reject();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Drives one shown dialog; returning without Accept cancels it.
using TKQFileDialogRunHook = std::function<void(TKQFileDialog& Dialog)>;
extern KQ_TEST_HOOK TKQFileDialogRunHook KQFileDialogRunHook;
