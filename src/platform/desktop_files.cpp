/*
 * Handles the plain files behind the desktop services: environment folders, listings, URLs and PNG
 * pictures. The path and text helpers keep no state, and CleanPath serves both the home folder and
 * the file URLs. PNG work runs in phase functions, each with its own setjmp, while a TPngFile in
 * the caller's frame owns the libpng structures and the stream. Reading fills the caller's picture
 * in place; writing builds the whole file in memory and then passes it to KQSaveFileBytes.
 */
#include "platform/desktop_files.h"

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/replace_file.h"

namespace platform_desktop {

namespace {

std::string Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? v : "";
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Works on the text alone, so a symbolic link before ".." is not followed. "/a/./b//../c" becomes
// "/a/c", and "a/../../b" becomes "../b", since a relative path keeps the ".." it cannot resolve.
// An empty path stays empty, but "a/.." gives ".".
std::string CleanPath(const std::string& Path) {
  if (Path.empty()) return Path;
  const bool absolute = Path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= Path.size()) {
    const size_t end = std::min(Path.find('/', start), Path.size());
    const std::string part = Path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

std::string HomeFolder() {
  const std::string home = Env("HOME");
  return home.empty() ? "/" : CleanPath(home);
}

std::vector<std::string> DataFolders() {
  std::vector<std::string> dirs;
  const std::string home = Env("XDG_DATA_HOME");
  dirs.push_back(home.empty() ? HomeFolder() + "/.local/share" : home);
  std::string list = Env("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    // Empty items, as in "/a::/b", are skipped.
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

std::vector<std::string> FolderEntries(const std::string& Folder, bool Folders, bool IgnoreCase) {
  std::vector<std::string> names;
  DIR* dir = opendir(Folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // hidden, and the dot entries
    struct stat st {};
    // stat follows links, so a link counts as what it leads to and a dangling one is left out.
    if (stat((Folder + "/" + e->d_name).c_str(), &st) != 0) continue;
    if (Folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [IgnoreCase](const std::string& a, const std::string& b) {
    if (IgnoreCase) {
      const std::string la = Lower(a), lb = Lower(b);
      // Names that differ only in case fall through to the byte comparison, so the result does not
      // depend on the order readdir gave: "Abc" comes before "abc".
      if (la != lb) return la < lb;
    }
    return a < b;
  });
  return names;
}

std::string FileUrl(const std::string& FileName) {
  if (FileName.empty()) return {};
  std::string path = FileName;
  if (path[0] != '/') {
    std::vector<char> cwd(PATH_MAX + 1);
    if (getcwd(cwd.data(), cwd.size()) != nullptr) path = std::string(cwd.data()) + "/" + path;
  }
  path = CleanPath(path);
  // Bytes that may stand in a URL's path as they are; a name that is not
  // UTF-8 keeps its own bytes, so that two such names never share a URL.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : path) {
    // Unsigned, so that the shift below gives 0 to 15 for bytes from 0x80 up as well. A space
    // becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = c > 0x20 && c < 0x7F && !std::strchr("\"#%<>?\\^`{|}", c);
    if (plain) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool Exists(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0;
}

std::string Lower(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

std::string Trim(const std::string& Text) {
  size_t a = 0, b = Text.size();
  while (a < b && IsBlank(Text[a])) ++a;
  while (b > a && IsBlank(Text[b - 1])) --b;
  return Text.substr(a, b - a);
}

int32_t ParseInt(const std::string& Text, int32_t Otherwise) {
  const std::string digits = Trim(Text);
  if (digits.empty()) return Otherwise;
  // strtol sets errno on overflow but does not clear it on success, so it must start at 0. The end
  // check below refuses "12px" and "abc"; the range check refuses 2147483648 where long has 64
  // bits.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(digits.c_str(), &end, 10);
  if (errno != 0 || end != digits.c_str() + digits.size() || v < INT32_MIN || v > INT32_MAX)
    return Otherwise;
  return static_cast<int32_t>(v);
}

std::string TPngPicture::Text(const std::string& Keyword) const {
  // Searched from the back: ReadPng adds the chunks that follow the pixels last, so they win over
  // earlier ones with the same keyword.
  for (auto it = Texts.rbegin(); it != Texts.rend(); ++it)
    if (it->first == Keyword) return it->second;
  return {};
}

// ---------------------------------------------------------------- PNG
//
// libpng reports errors by longjmp: every libpng call that may fail runs in a
// phase function whose frame holds nothing with a destructor; the C++ state
// lives in the caller's frame.

namespace {

// Pictures of icons and thumbnails; larger ones are refused before their
// rows are allocated.
constexpr png_uint_32 kMaxSide = 16384;
// 16384 x 16384 passes the side limit but would need 1 GiB, while 2^26 pixels take 256 MiB at four
// bytes each. 8192 x 8192 is just allowed.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// Owns the stream and the libpng structures, which its destructor releases on every return of the
// caller. Writing picks the matching destroy call, so it must be set before Png is created for
// writing. Rows and Texts only borrow memory from the picture.
struct TPngFile {
  FILE* File = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr, End = nullptr;
  bool Writing = false;
  std::vector<png_bytep> Rows;
  std::vector<png_text> Texts;
  ~TPngFile() {
    if (Png && Writing) png_destroy_write_struct(&Png, &Info);
    if (Png && !Writing) png_destroy_read_struct(&Png, &Info, &End);
    if (File) std::fclose(File);
  }
};

void PNGCBAPI ErrorCallback(png_structp png, png_const_charp) {
  // libpng does not allow an error handler to return; the jump lands in the setjmp of the phase
  // that is running.
  png_longjmp(png, 1);
}
void PNGCBAPI WarningCallback(png_structp, png_const_charp) {}

// Copies the strings, which belong to libpng and go with its structures. A compression value above
// 0 marks an international chunk, whose length is in itxt_length; the other kinds use text_length.
void TakeTexts(png_structp Png, png_infop Info, TPngPicture& Out) {
  png_textp text = nullptr;
  int count = 0;
  png_get_text(Png, Info, &text, &count);
  for (int i = 0; i < count; ++i)
    Out.Texts.emplace_back(
        text[i].key ? text[i].key : "",
        std::string(text[i].text ? text[i].text : "",
                    text[i].compression > 0 ? text[i].itxt_length : text[i].text_length));
}

// The header and the transforms to 8-bit blue, green, red and alpha.
bool ReadHeaderPhase(TPngFile& F, png_uint_32* Width, png_uint_32* Height) {
  if (setjmp(png_jmpbuf(F.Png))) return false;
  png_init_io(F.Png, F.File);
  png_set_user_limits(F.Png, kMaxSide, kMaxSide);
  png_read_info(F.Png, F.Info);
  const int type = png_get_color_type(F.Png, F.Info);
  if (png_get_bit_depth(F.Png, F.Info) == 16) png_set_scale_16(F.Png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(F.Png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(F.Png, F.Info) < 8)
    png_set_expand_gray_1_2_4_to_8(F.Png);
  if (png_get_valid(F.Png, F.Info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(F.Png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(F.Png);
  // Pixels without alpha get a fourth byte of 255; those that have alpha by now keep it. Gray,
  // palette and RGB input thus all end as four bytes.
  png_set_filler(F.Png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(F.Png);
  png_set_interlace_handling(F.Png);
  png_read_update_info(F.Png, F.Info);
  *Width = png_get_image_width(F.Png, F.Info);
  *Height = png_get_image_height(F.Png, F.Info);
  // The caller's rows hold exactly Width * 4 bytes, so another layout is refused here before
  // libpng could write past them.
  return png_get_rowbytes(F.Png, F.Info) == size_t(*Width) * 4;
}

bool ReadRowsPhase(TPngFile& F) {
  if (setjmp(png_jmpbuf(F.Png))) return false;
  png_read_image(F.Png, F.Rows.data());
  png_read_end(F.Png, F.End);
  return true;
}

bool WritePhase(TPngFile& F, const TPngPicture& P, bool Opaque) {
  if (setjmp(png_jmpbuf(F.Png))) return false;
  png_init_io(F.Png, F.File);
  png_set_IHDR(F.Png, F.Info, static_cast<png_uint_32>(P.Width), static_cast<png_uint_32>(P.Height),
               8, Opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!F.Texts.empty())
    png_set_text(F.Png, F.Info, F.Texts.data(), static_cast<int>(F.Texts.size()));
  // The texts must be set before this call, which writes them ahead of the pixels.
  png_write_info(F.Png, F.Info);
  png_set_bgr(F.Png);
  // When writing, this drops the fourth byte of each pixel, so the four-byte rows come out as RGB.
  if (Opaque) png_set_filler(F.Png, 0, PNG_FILLER_AFTER);
  png_write_image(F.Png, F.Rows.data());
  png_write_end(F.Png, nullptr);
  return true;
}

}  // namespace

// Out is empty after every false return: it is cleared first, and again if the rows fail halfway.
bool ReadPng(const std::string& FileName, TPngPicture& Out) {
  Out = TPngPicture{};
  TPngFile f;
  f.File = std::fopen(FileName.c_str(), "rb");
  if (f.File == nullptr) return false;
  uint8_t signature[8] = {};
  if (std::fread(signature, 1, 8, f.File) != 8 || png_sig_cmp(signature, 0, 8) != 0) return false;
  // libpng is not told that the signature was read, so it must find it again at the start.
  std::rewind(f.File);
  f.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  if (f.Png == nullptr) return false;
  f.Info = png_create_info_struct(f.Png);
  f.End = png_create_info_struct(f.Png);
  if (f.Info == nullptr || f.End == nullptr) return false;
  png_uint_32 w = 0, h = 0;
  if (!ReadHeaderPhase(f, &w, &h)) return false;
  if (w == 0 || h == 0 || uint64_t(w) * h > kMaxPixels) return false;
  TakeTexts(f.Png, f.Info, Out);
  Out.Width = static_cast<int32_t>(w);
  Out.Height = static_cast<int32_t>(h);
  Out.Pixels.resize(size_t(w) * h * 4);
  f.Rows.resize(h);
  // The row pointers lead into Out.Pixels, which must not be resized until the rows are read.
  for (png_uint_32 y = 0; y < h; ++y) f.Rows[y] = Out.Row(static_cast<int32_t>(y));
  if (!ReadRowsPhase(f)) {
    Out = TPngPicture{};
    return false;
  }
  TakeTexts(f.Png, f.End, Out);
  return true;
}

bool WritePng(const std::string& FileName, const TPngPicture& Picture) {
  if (Picture.Width <= 0 || Picture.Height <= 0 ||
      Picture.Pixels.size() < size_t(Picture.Width) * Picture.Height * 4)
    return false;
  bool opaque = true;
  // Byte 3 of each pixel is alpha; the first value other than 255 ends the scan and selects RGBA.
  for (size_t i = 3; i < Picture.Pixels.size() && opaque; i += 4) opaque = Picture.Pixels[i] == 255;
  bool ok = false;
  // Made in memory and put in place by the save gate: the file appears whole or not at all.
  char* bytes = nullptr;
  size_t size = 0;
  {
    TPngFile f;
    f.Writing = true;
    f.File = ::open_memstream(&bytes, &size);
    if (f.File == nullptr) return false;
    f.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
    if (f.Png != nullptr) f.Info = png_create_info_struct(f.Png);
    if (f.Info != nullptr) {
      // Bound by reference: the pointers stored in f.Texts must lead to the picture's own strings,
      // not to copies that end with the iteration.
      for (const auto& [key, text] : Picture.Texts) {
        png_text t{};
        // Latin-1 by the format's rule: other texts (UTF-8) go international.
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        t.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(text.c_str());
        if (ascii)
          t.text_length = text.size();
        else
          t.itxt_length = text.size();
        f.Texts.push_back(t);
      }
      f.Rows.resize(static_cast<size_t>(Picture.Height));
      for (int32_t y = 0; y < Picture.Height; ++y)
        f.Rows[static_cast<size_t>(y)] = const_cast<png_bytep>(Picture.Row(y));
      ok = WritePhase(f, Picture, opaque);
    }
    if (std::fflush(f.File) != 0) ok = false;
  }
  // The stream was closed with f: bytes and size are final.
  try {
    if (ok) KQSaveFileBytes(FileName, bytes, static_cast<int64_t>(size));
  } catch (const std::exception&) {
    ok = false;
  }
  // open_memstream allocates the buffer for the caller to free, so this runs after a failed write
  // or save too.
  std::free(bytes);
  return ok;
}

}  // namespace platform_desktop
