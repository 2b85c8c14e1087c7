#pragma once

// The save-parameters dialog: the user picks the parameters of one file
// format while the right-hand viewer shows the image as that format would
// give it back, with the uncompressed and the compressed size. It edits a
// TIOParamsVals and writes the chosen values back only on OK or Apply.
// TPictrelIO::DoPreviews opens it through KQSaveParamsDialogRunner, which
// KQInstallSaveParamsDialog installs. User-interface thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/defs.h"
#include "io/file_types.h"
#include "io/params.h"
#include "platform/buttons.h"
#include "platform/combo_box.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"
#include "platform/timer.h"
#include "platform/up_down.h"
#include "view/pictrel_view.h"

// The pages, in the order of the page control.
enum TKQIOPreviewsPage : int {
  iopJPEG1,
  iopJPEG2,
  iopTIFF1,
  iopTIFF2,
  iopGIF1,
  iopGIF2,
  iopBMP1,
  iopPCX1,
  iopPNG1,
  iopTGA1,
  iopJ20001,
};
constexpr int kKQIOPreviewsPageCount = 11;

// Whether a TIFF LZW coder is installed (the settings' compression slot).
bool KQTIFFLZWAvailable();
// Position of a compression in the TIFF compression list, which holds "LZW"
// only when a coder is installed; and back.
int32_t KQTIFFCompressionToListIndex(TIOTIFFCompression Compression);
TIOTIFFCompression KQListIndexToTIFFCompression(int32_t Index);
// The items of the TIFF compression list.
std::vector<std::string> KQTIFFCompressionList();

class TfIOPreviews : public TForm {
 public:
  explicit TfIOPreviews(TComponent* AOwner);

  // The pages to show; ppAUTO adds the page of Params' file type. False
  // when that leaves nothing but ppAUTO (the dialog is then not shown).
  bool SetPreviewParams(TPreviewParams xpp);
  bool Simplified() const { return fSimplified; }
  void SetSimplified(bool v);
  void UpdateLanguage();
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& Value);

  // ---- the form's handlers (public so that a host or a test can act as the user)
  void FormActivate(TObject* Sender);
  void FormResize(TObject* Sender);
  void ResetParameters();
  void ApplyParameters();
  void UpdatePreview();
  void PageControl1Change(TObject* Sender);
  // Any control of a page changed (acted upon while fDoChange holds).
  void ControlChange(TObject* Sender);
  void ColorPanelClick(TObject* Sender);
  void chkLockPreviewClick(TObject* Sender);
  void btnPreviewClick(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void tmrApplyActTimer(TObject* Sender);
  void kqvSourceViewChange(TObject* Sender, int32_t Change);
  void ViewerProgress(TObject* Sender, int32_t per);

  TKQIOPreviewsPage ActivePageKind() const;

  // ---- inputs (set by the opener)
  TPreviewParams pp;
  TIOParamsVals* Params = nullptr;
  bool DefaultLockPreview = false;
  TKQDitherMethod fDefaultDitherMethod = kqThreshold;
  std::string msgCancel = "&Cancel";

  // ---- frame
  TLabel* lblSource;
  TLabel* lblPreview;
  TBitBtn* btnOK;
  TBitBtn* btnCancel;
  TBitBtn* btnPreview;
  TBitBtn* btnApply;
  TCheckBox* chkLockPreview;
  TPictrelView* kqvSource;
  TPictrelView* kqvPreview;
  TProgressBar* pbrPreview;
  TTimer* tmrApplyAct;
  TPageControl* PageControl1;
  std::array<TTabSheet*, kKQIOPreviewsPageCount> Tabs{};
  // Each page's "Original size" and "Compressed size" captions and values.
  std::array<TLabel*, kKQIOPreviewsPageCount> OriginalCaption{}, OriginalSize{};
  std::array<TLabel*, kKQIOPreviewsPageCount> CompressedCaption{}, CompressedSize{};

  // ---- JPEG
  TEdit* Edit22;  // quality
  TTrackBar* TrackBar13;
  TGroupBox* GroupBox5;
  TComboBox* ComboBox1;  // DCT method
  TEdit* Edit23;         // smoothing
  TUpDown* UpDown23;
  TComboBox* ComboBox13;  // photometric
  TCheckBox* CheckBox2;   // optimal Huffman
  TCheckBox* CheckBox3;   // progressive
  // ---- JPEG simplified
  TEdit* Edit16;
  TTrackBar* TrackBar2;
  // ---- TIFF
  TComboBox* ComboBox2;  // compression
  TEdit* Edit1;          // image index
  TUpDown* UpDown1;
  TComboBox* ComboBox3;  // photometric
  TComboBox* ComboBox4;  // colours
  TGroupBox* GroupBox1;
  TEdit* Edit2;  // horizontal position
  TEdit* Edit3;  // vertical position
  TEdit* Edit4;  // name
  TEdit* Edit5;  // description
  TEdit* Edit6;  // page name
  TEdit* Edit7;  // page number
  TEdit* Edit8;  // page count
  // ---- TIFF simplified
  TComboBox* ComboBox16;
  TComboBox* ComboBox17;
  // ---- GIF
  TEdit* Edit9;  // image index
  TUpDown* UpDown9;
  TComboBox* ComboBox5;  // colours
  TCheckBox* CheckBox4;  // transparent
  TLabel* Label34;       // transparent colour
  TPanel* Panel3;
  TCheckBox* CheckBox5;  // interlaced
  TPanel* Panel4;        // background
  TGroupBox* GroupBox2;
  TEdit* Edit12;  // delay
  TLabel* lblDelayUnit;  // the delay's unit after its edit
  TEdit* Edit10;  // horizontal position
  TEdit* Edit11;  // vertical position
  // ---- GIF simplified
  TComboBox* ComboBox18;
  // ---- BMP, PCX
  TComboBox* ComboBox6;
  TComboBox* ComboBox7;
  TComboBox* ComboBox8;
  TComboBox* ComboBox9;
  // ---- PNG
  TComboBox* ComboBox10;  // colours
  TLabel* Label54;        // background
  TPanel* Panel1;
  TGroupBox* GroupBox3;
  TComboBox* ComboBox11;  // filter
  TComboBox* ComboBox12;  // compression
  TCheckBox* CheckBox6;   // interlaced
  // ---- TGA
  TComboBox* ComboBox14;  // colours
  TLabel* Label63;        // background
  TPanel* Panel5;
  TCheckBox* CheckBox1;  // compressed
  TLabel* Label64;       // name
  TEdit* Edit13;
  TLabel* Label65;  // description
  TEdit* Edit14;
  // ---- JPEG 2000
  TEdit* Edit15;  // rate x 1000
  TTrackBar* TrackBar1;
  TLabel* Label7;  // photometric
  TComboBox* ComboBox15;

  // ---- working fields
  int32_t JPEG_Quality = 0;
  TIOJPEGColorspace JPEG_Photometric = ioJPEG_YCbCr;
  TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  double J2000_Rate = 0;
  TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  int32_t TIFF_ImageIndex = 0;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int32_t TIFF_XPos = 0, TIFF_YPos = 0;
  std::string TIFF_DocumentName, TIFF_ImageDescription, TIFF_PageName;
  int32_t TIFF_PageNumber = 0, TIFF_PageCount = 0;
  int32_t TIFF_BitsPerSample = 8, TIFF_SamplesPerPixel = 3;
  TTIFFLZWDecompFunc TIFF_LZWDecompFunc = nullptr;
  TTIFFLZWCompFunc TIFF_LZWCompFunc = nullptr;
  int32_t GIF_ImageIndex = 0, GIF_XPos = 0, GIF_YPos = 0, GIF_DelayTime = 0;
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{0, 0, 0};
  bool GIF_Interlaced = false;
  TRGB GIF_Background{0, 0, 0};
  int32_t GIF_BitsPerSample = 8;
  TGIFLZWDecompFunc GIF_LZWDecompFunc = nullptr;
  TGIFLZWCompFunc GIF_LZWCompFunc = nullptr;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  int32_t BMP_BitsPerPixel = 3;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;
  int32_t PCX_BitsPerPixel = 3;
  int32_t PNG_Colors = 2;
  bool PNG_Interlaced = false;
  TRGB PNG_Background{0, 0, 0};
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  int32_t PNG_Compression = 5;
  int32_t TGA_Colors = 2;
  TRGB TGA_Background{0, 0, 0};
  bool TGA_Compressed = true;
  std::string TGA_Name, TGA_Description;
  int32_t xper = 0, xdiv = 1;
  // The palette the last preview quantised the result to (empty: none).
  std::vector<TRGB> ResultPalette;

 private:
  // Captions the language update rewrites: control, word, decoration.
  enum TDecor : int { dPlain, dColon, dBlanks };
  struct TWordCaption {
    TControl* Control;
    uint16_t Word;
    TDecor Decor;
  };
  TLabel* AddLabel(TWinControl* Parent, int X, int Y, const char* Text, int Word = -1,
                   TDecor Decor = dColon);
  TComboBox* AddCombo(TWinControl* Parent, int X, int Y, int W,
                      std::initializer_list<const char*> Items);
  TEdit* AddEdit(TWinControl* Parent, int X, int Y, int W);
  TCheckBox* AddCheck(TWinControl* Parent, int X, int Y, const char* Text, int Word, TDecor Decor);
  TPanel* AddColorPanel(TWinControl* Parent, int X, int Y);
  TGroupBox* AddGroup(TWinControl* Parent, int X, int Y, int W, int H, const char* Text, int Word);
  void AddSizeLabels(int Page, int Top);
  // Puts each page's size captions and values where its controls leave
  // room, the values after the captions in the current language.
  void PlaceSizeLabels();
  void BuildPages();
  void ScheduleAutoPreview();
  void ShowSize(int PageA, int PageB, int64_t Size);
  // The palette step after a preview: Res quantised to 2^(bits x samples)
  // colours when that is 256 or fewer.
  void PaletteStep(TIOParamsVals& Res, bool KeepPalette);
  void ReadJPEGPage(TObject* Sender);
  void ReadTIFFPage(TObject* Sender);
  void ReadTIFFSimplifiedPage(TObject* Sender);
  void WriteParams();
  bool PickColor(TPanel* Panel, int32_t Entries, bool SystemDialog);

  std::vector<TWordCaption> words_;
  TFont font_;
  bool fDoChange = false;
  bool fSimplified = false;
  bool fInitialized = false;
};

// Lets the input/output components open the dialog (viewer unit start-up
// and shut-down).
void KQInstallSaveParamsDialog();
void KQRemoveSaveParamsDialog();
