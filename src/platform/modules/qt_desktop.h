#pragma once

// Part of libkq_qt.so's interface (qt_module.h): The desktop's services: the clipboard, icon
// themes, file types and the shell's thumbnails. Plain arguments and virtual functions only: the
// module reaches nothing of the library by name.

#include <cstddef>
#include <cstdint>

// Where the module hands back bytes (texts in UTF-8, blocks of the clipboard): Add once per
// item, in order. The library implements it.
class TKQQtItems {
 public:
  virtual void Add(const char* Data, size_t Size) = 0;

 protected:
  ~TKQQtItems() = default;
};

// One block placed on the clipboard under a MIME type.
struct TKQQtClipboardBlock {
  const char* MimeType;
  const uint8_t* Data;
  size_t Size;
};

class TKQQtDesktop {
 public:
  // File types from the MIME database; no application needed, any thread.
  // The type the database gives a file (by its content and name): its name, icon name, generic
  // icon name and comment (in the user's language) handed to Out in that order; false, and
  // nothing handed, when the type is not valid.
  virtual bool FileType(const char* FileName, TKQQtItems* Out) = 0;
  // Whether MIME type Type is Ancestor or a kind of it.
  virtual bool TypeInherits(const char* Type, const char* Ancestor) = 0;

  // Pixels of Width x Height (0xAARRGGBB words, alpha not premultiplied, rows BytesPerLine
  // apart) scaled smoothly to NewWidth x NewHeight into Out (rows packed, same layout). No
  // application needed, any thread.
  virtual bool ScaleSmooth(const uint8_t* Pixels, int32_t Width, int32_t Height,
                           size_t BytesPerLine, int32_t NewWidth, int32_t NewHeight,
                           uint8_t* Out) = 0;
  // The picture in a file (any format the module reads, known by its content) at the depth it
  // was read, scaled smoothly to the largest size of its shape within MaxSize x MaxSize when it
  // is larger, then handed to Pixels as one item of 0xAARRGGBB words (alpha not premultiplied,
  // rows packed) with its size in *Width and *Height, and its texts to Texts as keyword and text
  // in turn (UTF-8). False when the file holds no picture it reads. No application needed, any
  // thread.
  virtual bool ReadPicture(const char* FileName, int32_t MaxSize, int32_t* Width, int32_t* Height,
                           TKQQtItems* Pixels, TKQQtItems* Texts) = 0;

  // The windowing application's clipboard, on its thread while it exists.
  // The MIME types on it into Out; false when there is no clipboard.
  virtual bool ClipboardTypes(TKQQtItems* Out) = 0;
  // Whether it holds MimeType.
  virtual bool ClipboardHas(const char* MimeType) = 0;
  // The bytes under MimeType into Out (one item); false when it does not hold them.
  virtual bool ClipboardData(const char* MimeType, TKQQtItems* Out) = 0;
  // Replaces its content with the blocks; false when there is no clipboard.
  virtual bool SetClipboard(const TKQQtClipboardBlock* Blocks, size_t Count) = 0;

 protected:
  ~TKQQtDesktop() = default;
};
