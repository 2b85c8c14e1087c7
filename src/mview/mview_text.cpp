/*
 * Turns a file path into the short name shown for it, and a choice of automatic text into its
 * placeholder string. KQDisplayNameOfPath tests for the drives folder first, then cuts the path to
 * its name and drops a link ending if asked. Case is ignored for ASCII letters alone, and no state
 * is kept between calls.
 */
#include "mview/mview_text.h"

#include <algorithm>
#include <string_view>

#include "core/text_routines.h"

namespace {
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string Upper(std::string s) {
  for (char& c : s) c = UpperAscii(c);
  return s;
}

// Compared in place, without an upper-case copy (whose short buffer GCC 12
// takes for a source shorter than the name).
bool IsDrivesFolder(std::string_view Path) {
  // Only Path is upper-cased, so the constant must itself be in capitals to match.
  const std::string_view folder = KQF_DRIVES_FOLDER;
  return Path.size() == folder.size() &&
         std::equal(Path.begin(), Path.end(), folder.begin(),
                    [](char a, char b) { return UpperAscii(a) == b; });
}
}  // namespace

std::string KQStripLinkExtension(const std::string& Name) {
  // Upper keeps the length, so p also indexes Name. "a.lnk.lnk" gives p = 1, and 1 + 4 is not 9,
  // so it stays whole.
  const size_t p = Upper(Name).find(".LNK");
  if (p != std::string::npos && p + 4 == Name.size()) return Name.substr(0, p);
  return Name;
}

std::string KQDisplayNameOfPath(const std::string& Path, bool StripLink) {
  if (IsDrivesFolder(Path)) return "This PC";
  std::string name = KQExtractFileNameW(Path);
  if (StripLink) name = KQStripLinkExtension(name);
  // A file named just ".lnk" is empty after stripping, so its full path is shown.
  return name.empty() ? Path : name;
}

std::string KQDefaultTextPlaceholder(TKQPictrelMViewDefaultText Value) {
  switch (Value) {
    case kqdtFilename:
      return "$KQM_FILENAME$";
    case kqdtFilenameNoExt:
      return "$KQM_FILENAMENOEXT$";
    case kqdtFilePath:
      return "$KQM_FILEPATH$";
    case kqdtImageDimensions:
      return "$KQM_IMAGE_DIMENSIONS$";
    case kqdtImageDimAndSize:
      return "$KQM_IMAGE_DIM_AND_SIZE$";
    case kqdtFileSize:
      return "$KQM_FILESIZE$";
    case kqdtFileCreateDate:
      return "$KQM_FILECREATEDATE$";
    case kqdtFileCreateDateTime:
      return "$KQM_FILECREATEDATETIME$";
    case kqdtFileCreateDateAndSize:
      return "$KQM_FILECREATEDATE_AND_SIZE$";
    case kqdtFileEditDate:
      return "$KQM_FILEEDITDATE$";
    case kqdtFileEditDateTime:
      return "$KQM_FILEEDITDATETIME$";
    case kqdtFileEditDateAndSize:
      return "$KQM_FILEEDITDATE_AND_SIZE$";
    case kqdtFileType:
      return "$KQM_FILETYPE$";
    default:
      return {};
  }
}
