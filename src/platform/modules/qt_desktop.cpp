// libkq_qt.so: The desktop's services: the clipboard, icon themes, file types and the shell's
// thumbnails.

#include "platform/modules/qt_desktop.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <cstring>

#include "platform/modules/qt_internal.h"

namespace {

// Answers file type, image and clipboard requests with Qt and hands variable-length results back
// through the caller's sink, one Add per item, so no Qt object leaves the module. File type and
// image calls work on local values and need no application. Clipboard calls start from a lookup
// that yields null without a GUI application. The single object behind them has no fields, so
// calls share only Qt's own state.
void Put(TKQQtItems* Out, const QByteArray& Bytes) {
  Out->Add(Bytes.constData(), static_cast<size_t>(Bytes.size()));
}

QClipboard* Clipboard() {
  // The cast fails both when no application exists and when it is a plain QCoreApplication, which
  // has no clipboard.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  return QGuiApplication::clipboard();
}

// The clipboard owns this object and may replace it when its content changes, so each call fetches
// it anew and none keeps it.
const QMimeData* ClipboardContent() {
  QClipboard* cb = Clipboard();
  return cb ? cb->mimeData() : nullptr;
}

class QtDesktop final : public TKQQtDesktop {
 public:
  bool FileType(const char* FileName, TKQQtItems* Out) override {
    const QMimeType t = QMimeDatabase().mimeTypeForFile(QString::fromUtf8(FileName));
    if (!t.isValid()) return false;
    Put(Out, t.name().toUtf8());
    Put(Out, t.iconName().toUtf8());
    Put(Out, t.genericIconName().toUtf8());
    Put(Out, t.comment().toUtf8());
    return true;
  }

  bool TypeInherits(const char* Type, const char* Ancestor) override {
    const QMimeType t = QMimeDatabase().mimeTypeForName(QString::fromUtf8(Type));
    const QString a = QString::fromUtf8(Ancestor);
    return t.name() == a || t.inherits(a);
  }

  bool ScaleSmooth(const uint8_t* Pixels, int32_t Width, int32_t Height, size_t BytesPerLine,
                   int32_t NewWidth, int32_t NewHeight, uint8_t* Out) override {
    if (Width <= 0 || Height <= 0 || NewWidth <= 0 || NewHeight <= 0) return false;
    // Wraps the caller's pixels without copying, so they must stay valid until the rows are copied
    // out.
    const QImage source(Pixels, Width, Height, static_cast<qsizetype>(BytesPerLine),
                        QImage::Format_ARGB32);
    const QImage scaled =
        source.scaled(NewWidth, NewHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32);
    // A failed allocation leaves a null image of size 0 x 0, caught here before Out is written.
    if (scaled.width() != NewWidth || scaled.height() != NewHeight) return false;
    // Copied by row because an unchanged size keeps the source's stride: with Width 3 and
    // BytesPerLine 16, rows start 16 bytes apart here but 12 in Out.
    for (int y = 0; y < NewHeight; ++y)
      std::memcpy(Out + static_cast<size_t>(y) * NewWidth * 4, scaled.constScanLine(y),
                  static_cast<size_t>(NewWidth) * 4);
    return true;
  }

  bool ReadPicture(const char* FileName, int32_t MaxSize, int32_t* Width, int32_t* Height,
                   TKQQtItems* Pixels, TKQQtItems* Texts) override {
    QImage img(QString::fromUtf8(FileName));
    if (img.isNull() || MaxSize <= 0) return false;
    // With MaxSize 256, a 4000 x 1000 picture becomes 256 x 64; smaller ones are not enlarged.
    if (img.width() > MaxSize || img.height() > MaxSize)
      img = img.scaled(MaxSize, MaxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    img = img.convertToFormat(QImage::Format_ARGB32);
    // Catches a failure of scaling or conversion, before any output is set.
    if (img.isNull()) return false;
    *Width = img.width();
    *Height = img.height();
    QByteArray rows(static_cast<qsizetype>(img.width()) * img.height() * 4, Qt::Uninitialized);
    for (int y = 0; y < img.height(); ++y)
      std::memcpy(rows.data() + static_cast<qsizetype>(y) * img.width() * 4, img.constScanLine(y),
                  static_cast<size_t>(img.width()) * 4);
    Put(Pixels, rows);
    if (Texts != nullptr)
      for (const QString& key : img.textKeys()) {
        Put(Texts, key.toUtf8());
        Put(Texts, img.text(key).toUtf8());
      }
    return true;
  }

  bool ClipboardTypes(TKQQtItems* Out) override {
    // Tells a missing clipboard (false) from an empty one (true, with no items).
    if (Clipboard() == nullptr) return false;
    if (const QMimeData* m = ClipboardContent())
      for (const QString& f : m->formats()) Put(Out, f.toUtf8());
    return true;
  }

  bool ClipboardHas(const char* MimeType) override {
    const QMimeData* m = ClipboardContent();
    return m != nullptr && m->hasFormat(QString::fromUtf8(MimeType));
  }

  bool ClipboardData(const char* MimeType, TKQQtItems* Out) override {
    const QMimeData* m = ClipboardContent();
    const QString type = QString::fromUtf8(MimeType);
    // Tested first because data() returns an empty array for an absent type, just as for an empty
    // block.
    if (m == nullptr || !m->hasFormat(type)) return false;
    Put(Out, m->data(type));
    return true;
  }

  bool SetClipboard(const TKQQtClipboardBlock* Blocks, size_t Count) override {
    QClipboard* cb = Clipboard();
    if (cb == nullptr) return false;
    auto* data = new QMimeData;
    // QByteArray copies each block, so the caller may free its memory afterwards. A repeated type
    // keeps the last block.
    for (size_t i = 0; i < Count; ++i)
      data->setData(QString::fromUtf8(Blocks[i].MimeType),
                    QByteArray(reinterpret_cast<const char*>(Blocks[i].Data),
                               static_cast<qsizetype>(Blocks[i].Size)));
    cb->setMimeData(data);  // the clipboard owns it
    return true;
  }
};

}  // namespace

namespace kqqt {

TKQQtDesktop& Desktop() {
  static QtDesktop part;
  return part;
}

}  // namespace kqqt
