// The device side of the video graph wrapper: capture devices and their
// formats, the analog inputs, standards and tuner of the connected device,
// and its property pages.

#include <algorithm>
#include <cmath>
#include <memory>

#include "acquire/property_frame_hook.h"
#include "acquire/video_graph.h"
#include "base/static_lifetime.h"
#include "platform/combo_box.h"
#include "platform/form.h"
#include "platform/media/audio_capture.h"
#include "platform/media/media_recorder.h"
#include "platform/media/v4l2_capture.h"
#include "platform/media/v4l2_controls.h"
#include "platform/media/v4l2_device.h"
#include "platform/media/v4l2_source.h"
#include "platform/media/v4l2_tuning.h"
#include "platform/media/video_graph.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"

// When set, ShowPropertyPages calls this hook in place of the built-in ShowPropertyFrame. It gets
// the notify window and a copy of the pages whose values it may change, and returning true
// confirms them. It must keep the number and order of pages and settings, because
// ApplyPropertyPages pairs old and new settings by position and drops the result when the sizes
// differ.
KQ_NO_DESTROY TKQPropertyFrameHook KQPropertyFrameHook;

namespace {

// ---------------------------------------------------------------- tables

constexpr char kStandardNames[][12] = {
    "None",    "NTSC_M",  "NTSC_M_J", "NTSC_433", "PAL_B",    "PAL_D",      "PAL_H",
    "PAL_I",   "PAL_M",   "PAL_N",    "PAL_60",   "SECAM_B",  "SECAM_D",    "SECAM_G",
    "SECAM_H", "SECAM_K", "SECAM_K1", "SECAM_L",  "SECAM_L1", "PAL_N_COMBO"};

// The row number serves as row of the V4L2 table, as TKQTVStandard value and as index into
// kStandardNames, so the three must keep one order. Row 0 is "None", hence the start at 1. A row
// counts as soon as one of its bits is set in Bits.
TKQTVStandards StandardsOfBits(uint64_t Bits) {
  TKQTVStandards set;
  for (int row = 1; row < media::kV4L2StandardRows; ++row)
    if (Bits & media::V4L2StandardOfRow(row)) set.Include(static_cast<TKQTVStandard>(row));
  return set;
}

std::string StandardNames(uint64_t Bits) {
  std::string names;
  const TKQTVStandards set = StandardsOfBits(Bits);
  for (int row = 1; row < media::kV4L2StandardRows; ++row) {
    if (!set.Contains(static_cast<TKQTVStandard>(row))) continue;
    if (!names.empty()) names += ' ';
    names += kStandardNames[row];
  }
  return names;
}

// The list index of the Instance-th entry (from 0) named as entry Idx; -1 when none.
int32_t InstanceOfName(const std::vector<std::string>& Names, int32_t Idx, int32_t Instance) {
  // Counts the equal names passed so far; it rises only on a match, as && skips the increment
  // otherwise. With the names Cam, Mic, Cam, Idx 0 and Instance 1, entry 0 is passed and entry 2
  // returned. Idx must lie inside the list; the callers check that first.
  int32_t seen = 0;
  for (size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == Names[Idx] && seen++ == Instance) return static_cast<int32_t>(i);
  return -1;
}

// How far around a channel's carrier the signal search looks, and its step.
constexpr uint64_t kSearchSpanHz = 2000000;
// Eight steps fit on each side, 2000000 / 250000, so a search without success tries the carrier
// and 16 offsets around it.
constexpr uint64_t kSearchStepHz = 250000;

}  // namespace

const char* KQTVStandardName(TKQTVStandard Value) {
  return Value >= 0 && Value < media::kV4L2StandardRows ? kStandardNames[Value] : "";
}

std::string KQDSSubtypeName(uint32_t Subtype) {
  return media::V4L2SubtypeName(Subtype);
}

int32_t KQDSSubtypeBits(uint32_t Subtype) {
  return media::V4L2SubtypeBits(Subtype);
}

uint32_t KQDSSubtypeOfName(const std::string& Name) {
  return media::V4L2SubtypeOfName(Name);
}

// ---------------------------------------------------------------- devices

const std::vector<std::string>& TKQDirectShow::VideoInputs() {
  // The scan runs only while the list is empty, so indices keep their meaning once devices were
  // found, and a scan that found none is repeated on the next call. fVideoInputPaths is filled in
  // step: the same index must name the same device in both.
  if (fVideoInputs.empty()) {
    fVideoInputPaths.clear();
    for (const media::TV4L2DeviceInfo& d : media::ListV4L2CaptureDevices()) {
      fVideoInputs.push_back(d.Card);
      fVideoInputPaths.push_back(d.Path);
    }
  }
  return fVideoInputs;
}

// An index below zero clears the selection, one past the end leaves it as it was, and an instance
// that does not exist clears it too. The path is stored and not the card name, since two equal
// cards share a name.
void TKQDirectShow::SetVideoInput(int32_t idx, int32_t instanceIndex, int32_t width, int32_t height,
                                  const std::string& format) {
  if (idx < 0) {
    fSelectedVideoInput.clear();
    return;
  }
  const std::vector<std::string>& names = VideoInputs();
  if (idx >= static_cast<int32_t>(names.size())) return;
  const int32_t found = InstanceOfName(names, idx, instanceIndex);
  fSelectedVideoInput = found < 0 ? std::string() : fVideoInputPaths[found];
  if (fSelectedVideoInput.empty() || width == 0 || height == 0) return;
  // The matching format of the highest bit rate.
  media::TV4L2Capture device;
  // V4L2 keeps the format in the driver, so what is set through this short-lived handle still
  // holds for a later opening of the device.
  if (!device.Open(fSelectedVideoInput)) return;
  const uint32_t wanted = format.empty() ? 0 : KQDSSubtypeOfName(format);
  // Only a rate above best wins, so of equal rates the first listed is kept and a format that
  // reports 0 is not chosen. If nothing matches, best stays 0 and the device keeps its format.
  int64_t best = 0;
  uint32_t bestFormat = 0;
  for (const media::TV4L2Format& f : media::EnumV4L2Formats(device.Fd())) {
    if (f.MinWidth != width || f.MinHeight != height || (wanted && f.PixelFormat != wanted))
      continue;
    if (f.BitRate > best) {
      best = f.BitRate;
      bestFormat = f.PixelFormat;
    }
  }
  if (best > 0)
    device.SetFormat(bestFormat, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

const std::vector<std::string>& TKQDirectShow::AudioInputs() {
  if (fAudioInputs.empty())
    for (const media::TAudioDeviceInfo& d : media::ListAudioCaptureDevices())
      fAudioInputs.push_back(d.Name);
  return fAudioInputs;
}

void TKQDirectShow::SetAudioInput(int32_t idx, int32_t instanceIndex) {
  if (idx < 0) {
    fSelectedAudioInput.clear();
    return;
  }
  const std::vector<std::string>& names = AudioInputs();
  if (idx >= static_cast<int32_t>(names.size())) return;
  const int32_t found = InstanceOfName(names, idx, instanceIndex);
  fSelectedAudioInput = found < 0 ? std::string() : names[found];
}

// ---------------------------------------------------------------- compressors

const std::vector<std::string>& TKQDirectShow::VideoCodecs() {
  if (fVideoCodecs.empty()) fVideoCodecs = media::VideoEncoderNames();
  return fVideoCodecs;
}

const std::vector<std::string>& TKQDirectShow::AudioCodecs() {
  if (fAudioCodecs.empty()) fAudioCodecs = media::AudioEncoderNames();
  return fAudioCodecs;
}

// The call to VideoCodecs in the range check also fills fVideoCodecs, which the statement after it
// indexes directly. A negative index clears the choice, and one past the end changes nothing.
void TKQDirectShow::SetVideoCodec(int32_t idx) {
  if (idx < 0)
    fVideoCodec.clear();
  else if (idx < static_cast<int32_t>(VideoCodecs().size()))
    fVideoCodec = fVideoCodecs[idx];
}

void TKQDirectShow::SetAudioCodec(int32_t idx) {
  if (idx < 0)
    fAudioCodec.clear();
  else if (idx < static_cast<int32_t>(AudioCodecs().size()))
    fAudioCodec = fAudioCodecs[idx];
}

// The quality lives in the graph's recorder, so it can be read only with a codec chosen and a
// recorder present. Zero stands for none, and PropertyPagesOf then offers no compression page.
double TKQDirectShow::VideoCodecQuality() const {
  if (!fGraph || fVideoCodec.empty() || !fGraph->Recorder()) return 0;
  return fGraph->Recorder()->Quality();
}

void TKQDirectShow::SetVideoCodecQuality(double Value) {
  if (!fGraph || fVideoCodec.empty() || !fGraph->Recorder()) return;
  fGraph->Recorder()->SetQuality(Value);
  fVideoCodecQuality = fGraph->Recorder()->Quality();
}

// ---------------------------------------------------------------- device side

int TKQDirectShow::Fd() const {
  return fDevice ? fDevice->Fd() : -1;
}

void TKQDirectShow::RefreshDeviceLists() {
  fVideoFormats.clear();
  fVideoInputSources.clear();
  const int fd = Fd();
  if (fd < 0) return;
  const std::string standards = StandardNames(media::V4L2SupportedStandards(fd));
  for (const media::TV4L2Format& f : media::EnumV4L2Formats(fd)) {
    TKQVideoFormat v;
    v.Format = KQDSSubtypeName(f.PixelFormat);
    v.BitRate = f.BitRate;
    v.VideoStandard = standards;
    v.MinWidth = f.MinWidth;
    v.MinHeight = f.MinHeight;
    v.MaxWidth = f.MaxWidth;
    v.MaxHeight = f.MaxHeight;
    v.GranularityX = f.StepWidth;
    v.GranularityY = f.StepHeight;
    fVideoFormats.push_back(std::move(v));
  }
  fVideoInputSources = media::V4L2Inputs(fd);
  // A tuner's sound goes through its own audio input.
  media::TV4L2Tuner tuner;
  if (!fVideoInputSources.empty() && media::V4L2GetTuner(fd, tuner)) media::V4L2RouteTunerAudio(fd);
}

// Changes the format by taking the graph down, setting the format through a separate handle and
// connecting again. A size with a zero or negative side keeps the current size, and an empty
// format keeps the current pixel format.
void TKQDirectShow::SetCurrentVideoFormat(int32_t width, int32_t height,
                                          const std::string& format) {
  // A recording would start over in the rebuilt graph: the format stays.
  if (!fDevice || fGraph->Recorder()) return;
  media::TV4L2PixFormat f = fDevice->Format();
  if (width > 0 && height > 0) {
    f.Width = static_cast<uint32_t>(width);
    f.Height = static_cast<uint32_t>(height);
  }
  if (!format.empty()) f.PixelFormat = KQDSSubtypeOfName(format);
  // The device takes a format only while it does not stream: rebuild the
  // graph around the change and put it back in its state.
  const TKQDirectShowState state = State();
  // The state has to be read before this call, which takes down what it describes. f is a copy for
  // the same reason and does not depend on fDevice.
  Disconnect();
  {
    // The block ends the life of this handle before Connect, so the graph does not meet a second
    // one. If opening or setting fails, the graph is still connected again, with whatever format
    // the device has.
    media::TV4L2Capture device;
    if (device.Open(fSelectedVideoInput)) device.SetFormat(f.PixelFormat, f.Width, f.Height);
  }
  Connect();
  if (state == gsRunning)
    Run();
  else if (state == gsPaused)
    Pause();
}

// A connected device answers first; a grabber graph without one knows only a size and leaves
// format alone. With neither, no argument is written, so callers must initialise them.
void TKQDirectShow::GetCurrentVideoFormat(int32_t& width, int32_t& height,
                                          std::string& format) const {
  if (fDevice) {
    const media::TV4L2PixFormat& f = fDevice->Format();
    width = static_cast<int32_t>(f.Width);
    height = static_cast<int32_t>(f.Height);
    format = KQDSSubtypeName(f.PixelFormat);
  } else if (fGraph && fGraph->Options().Grabber) {
    width = fGraph->Info().Width;
    height = fGraph->Info().Height;
  }
}

int64_t TKQDirectShow::GetCurrentVideoSampleSize() const {
  if (!fDevice) return 0;
  const media::TV4L2PixFormat& f = fDevice->Format();
  // Widened to 64 bits before multiplying, so large frames do not overflow. At 16 bits a pixel,
  // 640 x 480 gives 16 * 640 * 480 / 8 = 614400 bytes.
  return int64_t(KQDSSubtypeBits(f.PixelFormat)) * f.Width * f.Height / 8;
}

int32_t TKQDirectShow::VideoInputSource() const {
  int32_t index = 0;
  const int fd = Fd();
  if (fd < 0 || fVideoInputSources.empty() || !media::V4L2GetInput(fd, index)) return 0;
  return index;
}

void TKQDirectShow::SetVideoInputSource(int32_t Value) {
  const int fd = Fd();
  if (fd >= 0 && !fVideoInputSources.empty()) media::V4L2SetInput(fd, Value);
}

int32_t TKQDirectShow::TunerChannel() const {
  media::TV4L2Tuner tuner;
  uint64_t hz = 0;
  const int fd = Fd();
  if (fd < 0 || !media::V4L2GetTuner(fd, tuner) || !media::V4L2GetFrequency(fd, tuner, hz))
    return 0;
  return media::V4L2ChannelOfFrequency(hz);
}

void TKQDirectShow::SetTunerChannel(int32_t Value) {
  media::TV4L2Tuner tuner;
  const int fd = Fd();
  const uint64_t hz = media::V4L2ChannelFrequency(Value);
  if (fd >= 0 && hz != 0 && media::V4L2GetTuner(fd, tuner)) media::V4L2SetFrequency(fd, tuner, hz);
}

// Searches around the nominal carrier of the current channel, not around the exact frequency tuned
// now. On success the tuner stays on the frequency with the signal; on failure it goes to the
// carrier.
bool TKQDirectShow::TunerFindSignal() {
  media::TV4L2Tuner tuner;
  const int fd = Fd();
  if (fd < 0 || !media::V4L2GetTuner(fd, tuner)) return false;
  const uint64_t carrier = media::V4L2ChannelFrequency(TunerChannel());
  if (carrier == 0) return tuner.Signal > 0;
  // From the carrier outwards, both sides in turn: the nearest signal wins.
  for (uint64_t off = 0; off <= kSearchSpanHz; off += kSearchStepHz) {
    // The carrier itself is tried once; each later offset is tried above and then below, giving 0,
    // +250000, -250000, +500000 Hz and so on.
    for (int side = 0; side < (off == 0 ? 1 : 2); ++side) {
      const uint64_t hz = side == 0 ? carrier + off : carrier - off;
      if (!media::V4L2SetFrequency(fd, tuner, hz)) continue;
      media::TV4L2Tuner now;
      if (media::V4L2GetTuner(fd, now) && now.Signal > 0) return true;
    }
  }
  media::V4L2SetFrequency(fd, tuner, carrier);
  return false;
}

TKQTVStandards TKQDirectShow::GetSupportedTVStandards() const {
  const int fd = Fd();
  return fd < 0 ? TKQTVStandards{} : StandardsOfBits(media::V4L2SupportedStandards(fd));
}

void TKQDirectShow::SetTVStandard(TKQTVStandard Value) {
  const int fd = Fd();
  if (fd < 0 || media::V4L2SupportedStandards(fd) == 0) return;
  media::V4L2SetStandard(fd, media::V4L2StandardOfRow(Value));
}

void TKQDirectShow::SetVCRHorizontalLocking(bool) {}

// ---------------------------------------------------------------- property pages

namespace {

TKQPropertySetting ControlSetting(int fd, const media::TV4L2Control& c) {
  TKQPropertySetting s;
  s.Name = c.Name;
  s.Min = c.Min;
  s.Max = c.Max;
  s.Step = c.Step;
  s.Default = c.Default;
  s.Boolean = c.Boolean;
  s.ReadOnly = c.ReadOnly;
  s.Choices = c.Menu;
  if (!media::V4L2GetControl(fd, c.Id, s.Value)) s.Value = c.Default;
  return s;
}

// Value is an index into Choices and Max the last index, so three choices give 2. An empty list
// gives 0 rather than -1.
TKQPropertySetting ListSetting(const std::string& Name, const std::vector<std::string>& Choices,
                               int32_t Value) {
  TKQPropertySetting s;
  s.Name = Name;
  s.Max = std::max<int32_t>(0, static_cast<int32_t>(Choices.size()) - 1);
  s.Choices = Choices;
  s.Value = Value;
  return s;
}

// A fixed size is written once, as in "YUY2 640x480"; a range adds its upper end, as in "YUY2
// 160x120-1920x1080".
std::string FormatChoice(const TKQVideoFormat& f) {
  std::string size = std::to_string(f.MinWidth) + "x" + std::to_string(f.MinHeight);
  if (f.MaxWidth != f.MinWidth || f.MaxHeight != f.MinHeight)
    size += "-" + std::to_string(f.MaxWidth) + "x" + std::to_string(f.MaxHeight);
  return (f.Format.empty() ? "?" : f.Format) + " " + size;
}

// The frame of standard controls: one tab a page, a track bar, check box or
// list a setting.
bool ShowPropertyFrame(HWND, std::vector<TKQPropertyPage>& Pages) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetCaption("");
  form->SetPosition(poDesigned);
  constexpr int32_t kWidth = 420, kRow = 28, kLabel = 150;
  size_t rows = 1;
  // The page with the most settings sets the height for all, with one row as the least: 5 settings
  // give 5 * 28 + 40 = 180 for the pages and 230 for the form.
  for (const TKQPropertyPage& p : Pages) rows = std::max(rows, p.Settings.size());
  const int32_t pageHeight = static_cast<int32_t>(rows) * kRow + 40;
  form->SetBounds(0, 0, kWidth, pageHeight + 50);
  auto* pages = new TPageControl(form.get());
  pages->SetParent(form.get());
  pages->SetBounds(4, 4, kWidth - 8, pageHeight);
  struct Editor {
    TTrackBar* bar = nullptr;
    TCheckBox* box = nullptr;
    TComboBox* list = nullptr;
  };
  // Runs parallel to Pages: editors[p][i] belongs to Pages[p].Settings[i], and exactly one of its
  // three pointers is set.
  std::vector<std::vector<Editor>> editors(Pages.size());
  for (size_t p = 0; p < Pages.size(); ++p) {
    auto* sheet = new TTabSheet(form.get());
    sheet->SetPageControl(pages);
    sheet->SetCaption(Pages[p].Title);
    for (size_t i = 0; i < Pages[p].Settings.size(); ++i) {
      const TKQPropertySetting& s = Pages[p].Settings[i];
      const int32_t y = 8 + static_cast<int32_t>(i) * kRow;
      // Appended to a one-letter start: GCC 12 takes a short literal put
      // before a string for an overflowing copy.
      std::string name = "p";
      name += std::to_string(p);
      name += 's';
      name += std::to_string(i);
      auto* label = new TLabel(form.get());
      label->SetParent(sheet);
      label->SetCaption(s.Name);
      label->SetBounds(8, y + 4, kLabel, 16);
      Editor e;
      TStdControl* c = nullptr;
      if (s.Boolean) {
        e.box = new TCheckBox(form.get());
        e.box->SetChecked(s.Value != 0);
        c = e.box;
      } else if (!s.Choices.empty()) {
        e.list = new TComboBox(form.get());
        e.list->SetStyle(csDropDownList);
        for (const std::string& choice : s.Choices) e.list->Items().Add(choice);
        // List indices start at 0 but values at Min, so a value of 3 with a Min of 1 selects entry
        // 2. Reading back after the dialog adds Min again.
        e.list->SetItemIndex(s.Value - s.Min);
        c = e.list;
      } else {
        e.bar = new TTrackBar(form.get());
        e.bar->SetMin(s.Min);
        e.bar->SetMax(s.Max);
        e.bar->SetPosition(s.Value);
        e.bar->SetFrequency(0);
        c = e.bar;
      }
      c->SetName(name);
      c->SetParent(sheet);
      c->SetBounds(kLabel + 16, y, kWidth - kLabel - 40, kRow - 4);
      c->SetEnabled(!s.ReadOnly);
      editors[p].push_back(e);
    }
  }
  auto* ok = new TButton(form.get());
  ok->SetName("OK");
  ok->SetParent(form.get());
  ok->SetCaption("OK");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  ok->SetBounds(kWidth - 170, pageHeight + 12, 75, 25);
  auto* cancel = new TButton(form.get());
  cancel->SetName("Cancel");
  cancel->SetParent(form.get());
  cancel->SetCaption("Cancel");
  cancel->SetModalResult(mrCancel);
  cancel->SetCancel(true);
  cancel->SetBounds(kWidth - 88, pageHeight + 12, 75, 25);
  // The edits live only in the controls until here, so a cancelled dialog leaves Pages untouched.
  if (form->ShowModal() != mrOk) return false;
  for (size_t p = 0; p < Pages.size(); ++p)
    for (size_t i = 0; i < Pages[p].Settings.size(); ++i) {
      TKQPropertySetting& s = Pages[p].Settings[i];
      const Editor& e = editors[p][i];
      if (e.box)
        s.Value = e.box->Checked() ? 1 : 0;
      else if (e.list && e.list->ItemIndex() >= 0)
        s.Value = s.Min + e.list->ItemIndex();
      else if (e.bar)
        s.Value = e.bar->Position();
    }
  return true;
}

}  // namespace

// Builds the pages from the current state; an empty result means there is nothing to show. Each
// kind yields at most one page, and ApplyPropertyPages relies on that by looking only at the
// first.
std::vector<TKQPropertyPage> TKQDirectShow::PropertyPagesOf(TKQPropertyPages proppages,
                                                            TKQPropertyPagesType proptype) const {
  std::vector<TKQPropertyPage> pages;
  const int fd = Fd();
  // Only a compressor has pages without a device: the file source has none.
  if (fd < 0 && proppages != kqpVideoCodec) return pages;
  switch (proppages) {
    case kqpVideoInput:
      if (proptype == kqtFilter) {
        TKQPropertyPage page{"Video Proc Amp", {}};
        // The settings take the order in which the device lists its controls; ApplyPropertyPages
        // lists them again and matches by index.
        for (const media::TV4L2Control& c : media::V4L2Controls(fd))
          page.Settings.push_back(ControlSetting(fd, c));
        if (!page.Settings.empty()) pages.push_back(std::move(page));
      } else if (proptype == kqtOutput && !fVideoFormats.empty()) {
        // The capture pin: which of the device's formats it delivers.
        std::vector<std::string> choices;
        int32_t current = 0;
        const media::TV4L2PixFormat& f = fDevice->Format();
        for (size_t i = 0; i < fVideoFormats.size(); ++i) {
          const TKQVideoFormat& v = fVideoFormats[i];
          choices.push_back(FormatChoice(v));
          // Entry 0 is shown as current when no listed format has the device's pixel format and
          // size, as with a size inside a range.
          if (v.Format == KQDSSubtypeName(f.PixelFormat) && v.MinWidth == int32_t(f.Width) &&
              v.MinHeight == int32_t(f.Height))
            current = static_cast<int32_t>(i);
        }
        pages.push_back({"Stream Format", {ListSetting("Format", choices, current)}});
      }
      break;
    case kqpVideoCodec:
      if (proptype == kqtFilter && VideoCodecQuality() > 0) {
        TKQPropertySetting q;
        q.Name = "Quality";
        q.Max = 100;
        q.Default = 75;
        // The recorder's quality is a fraction and the page shows a percentage. Rounding keeps
        // 0.29 at 29, where 0.29 * 100 cut off would give 28.
        q.Value = static_cast<int32_t>(std::lround(VideoCodecQuality() * 100));
        pages.push_back({"Compression", {q}});
      }
      break;
    case kqpVideoInputSource:
      if (proptype == kqtFilter && !fVideoInputSources.empty())
        pages.push_back(
            {"Crossbar", {ListSetting("Video input", fVideoInputSources, VideoInputSource())}});
      break;
    case kqpTuner: {
      media::TV4L2Tuner tuner;
      if (proptype == kqtFilter && media::V4L2GetTuner(fd, tuner)) {
        TKQPropertySetting s;
        s.Name = "Channel";
        s.Min = 2;
        s.Max = 69;
        s.Default = 2;
        s.Value = TunerChannel();
        pages.push_back({"TV Tuner", {s}});
      }
      break;
    }
    default:
      break;
  }
  return pages;
}

void TKQDirectShow::ApplyPropertyPages(TKQPropertyPages proppages, TKQPropertyPagesType proptype,
                                       const std::vector<TKQPropertyPage>& Before,
                                       const std::vector<TKQPropertyPage>& After) {
  if (Before.size() != After.size() || Before.empty()) return;
  const std::vector<TKQPropertySetting>& was = Before[0].Settings;
  const std::vector<TKQPropertySetting>& now = After[0].Settings;
  if (was.size() != now.size()) return;
  const int fd = Fd();
  // Handled before the device test, because the compression quality lives in the recorder and
  // needs no device.
  if (proppages == kqpVideoCodec) {
    if (now[0].Value != was[0].Value) SetVideoCodecQuality(now[0].Value / 100.0);
    return;
  }
  if (fd < 0) return;
  if (proppages == kqpVideoInput && proptype == kqtFilter) {
    // The list is read anew and paired with the settings by index; the double bound keeps the loop
    // inside both should the lengths differ.
    const std::vector<media::TV4L2Control> controls = media::V4L2Controls(fd);
    for (size_t i = 0; i < now.size() && i < controls.size(); ++i)
      if (now[i].Value != was[i].Value && !controls[i].ReadOnly)
        media::V4L2SetControl(fd, controls[i].Id,
                              std::clamp(now[i].Value, controls[i].Min, controls[i].Max));
  } else if (proppages == kqpVideoInput && proptype == kqtOutput) {
    const int32_t i = now[0].Value;
    if (i != was[0].Value && i >= 0 && i < VideoFormatsCount()) {
      // A copy, not a reference: the call rebuilds the graph, and a refresh of fVideoFormats on
      // the way would leave f.Format, which is passed by reference, dangling.
      const TKQVideoFormat f = fVideoFormats[i];
      SetCurrentVideoFormat(f.MinWidth, f.MinHeight, f.Format);
    }
  } else if (proppages == kqpVideoInputSource) {
    if (now[0].Value != was[0].Value) SetVideoInputSource(now[0].Value);
  } else if (proppages == kqpTuner) {
    if (now[0].Value != was[0].Value) SetTunerChannel(now[0].Value);
  }
}

// Connects first if needed, with checkOnly too, since the pages are read from the connected
// device. The result tells whether pages exist for checkOnly, and otherwise whether the dialog was
// confirmed.
bool TKQDirectShow::ShowPropertyPages(TKQPropertyPages proppages, TKQPropertyPagesType proptype,
                                      bool checkOnly) {
  if (!Connected()) Connect();
  const std::vector<TKQPropertyPage> before = PropertyPagesOf(proppages, proptype);
  if (before.empty()) return false;
  if (checkOnly) return true;
  // The frame edits this copy, while before stays as the baseline for finding what changed.
  std::vector<TKQPropertyPage> pages = before;
  const bool confirmed = KQPropertyFrameHook ? KQPropertyFrameHook(fNotifyWindow, pages)
                                             : ShowPropertyFrame(fNotifyWindow, pages);
  if (confirmed) ApplyPropertyPages(proppages, proptype, before, pages);
  return confirmed;
}
