// Sizes and counts as the picture dialogs show them, in the reader's locale
// and language: digits grouped as the locale's own formatting groups them
// (Qt's QLocale is the oracle, no system locale needed), never with the mark
// the locale writes fractions with (as the file list beside them does), and
// the unit in the reader's language.

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <string>

#include "core/settings.h"
#include "core/text_routines.h"
#include "dialogs/word_tables.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/locale_format.h"
#include "support/hook_scope.h"
#include "view/io_previews.h"
#include "view/open_picture_dialog.h"

namespace {

std::string Std(const QString& s) {
  return s.toStdString();
}

class SizeTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    KQSetWindowHost(whMemory);
    savedLanguage = GlobalSettings().MsgLanguage();
    BuildWordTables();
    KQInstallSaveParamsDialog();
  }
  void TearDown() override {
    KQRemoveSaveParamsDialog();
    GlobalSettings().SetMsgLanguage(savedLanguage);
    KQSetDecimalSeparator('.');
    KQSetFormatLocale("");
    KQSetWindowHost(whDefault);
  }
  // The save-parameters dialog's "Original size" of a 24-bit picture.
  std::string OriginalSize(int32_t Width, int32_t Height) {
    TPictrelIO io(nullptr);
    io.KQBitmap()->Allocate(Width, Height, kq24RGB);
    std::string shown;
    kqtest::THookScope modal(KQShowModalHook, [&](TForm* f) {
      auto* d = dynamic_cast<TfIOPreviews*>(f);
      ASSERT_NE(d, nullptr);
      shown = d->OriginalSize[iopBMP1]->Caption();
    });
    io.DoPreviews(TPreviewParams{ppBMP});
    modal.Restore();
    return shown;
  }

  TMsgLanguage savedLanguage = msSystem;
};

TEST_F(SizeTexts, GroupedAsTheLocaleDoesWithTheLanguagesUnits) {
  struct Case {
    const char* locale;
    TMsgLanguage language;
    const char* bytes;
    const char* kb;
    const char* mb;
  } cases[] = {
      {"en_US", msEnglish, "bytes", "KB", "MB"},
      {"de_DE", msGerman, "Byte", "KB", "MB"},
      {"fr_FR", msFrench, "octets", "Ko", "Mo"},
      {"de_CH", msGerman, "Byte", "KB", "MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    KQSetFormatLocale(c.locale);
    GlobalSettings().SetMsgLanguage(c.language);
    // Stored numbers keep the library's point, and it must not leak in.
    KQSetDecimalSeparator('.');
    const QLocale q{QString::fromLatin1(c.locale)};
    const std::string group = Std(q.groupSeparator());
    const std::string decimal = Std(q.decimalPoint());
    ASSERT_NE(group, decimal);
    // The mark the file list writes its fractions with ("24,44 KiB").
    ASSERT_NE(Std(q.formattedDataSize(25026)).find(decimal), std::string::npos);
    auto number = [&](qlonglong n) { return Std(q.toString(n)); };

    // Save-parameters dialog: below 102400 bytes a byte count, else KB.
    const std::string bytes = OriginalSize(100, 100);
    EXPECT_EQ(bytes, number(30000) + " " + c.bytes);
    EXPECT_NE(bytes.find(group), std::string::npos);
    EXPECT_EQ(OriginalSize(200, 200), number(117) + " " + c.kb);

    // Open dialog's panel: the colour count and the memory size.
    TOpenPictrelDialog dlg(nullptr);
    TIOParamsVals p(nullptr);
    p.SetOriginalWidth(1000);
    p.SetOriginalHeight(1000);
    p.SetSamplesPerPixel(1);
    p.SetBitsPerSample(16);
    dlg.ShowFileInfo(&p);
    const std::string counts = dlg.PicLabel(2)->Caption();
    EXPECT_NE(counts.find(", " + number(65536) + " "), std::string::npos) << counts;
    const std::string sizes = dlg.PicLabel(3)->Caption();
    // 1000 rows of 3000 bytes.
    EXPECT_NE(sizes.find(", " + number(2929) + " " + c.kb + " ("), std::string::npos) << sizes;
    EXPECT_EQ(sizes.find(decimal == "." ? "2.929" : "2,929"), std::string::npos) << sizes;

    // Sizes past 10 MB show a fraction: the locale's decimal mark.
    EXPECT_EQ(KQSizeToStr(10485760 + 524288), Std(q.toString(10.5, 'f', 1)) + " " + c.mb);
  }
}

}  // namespace
