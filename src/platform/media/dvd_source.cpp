/*
 * Turns the navigator's blocks into decoded pictures. Open reads the volume information, starts
 * the navigator and decoder and fetches the first picture. After that NextFrame has
 * DecodeFromBlocks pull blocks, whose video payload goes through Feed, Parse and Receive into the
 * pending queue, and takes one picture from its front for Convert. Commands that move the playback
 * position run under navLock_ and raise jumped_, which makes the next NextFrame empty that queue.
 * The decoder, parser and queue are used outside the lock too, so they belong to the thread that
 * reads frames.
 */
#include "platform/media/dvd_source.h"

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>

#include "platform/media/ffmpeg_detail.h"

namespace media {

// The DVD navigator and reader, bound when a volume is first opened.
KQ_BOUND_LIBRARY(DvdNav, "libdvdnav.so.4")
KQ_BOUND_LIBRARY(DvdRead, "libdvdread.so.8")

KQ_BOUND_FUNCTION(DvdRead, DVDDiscID);
KQ_BOUND_FUNCTION(DvdRead, DVDOpen);
KQ_BOUND_FUNCTION(DvdRead, ifoOpen);
KQ_BOUND_RELEASE(DvdRead, DVDClose);
KQ_BOUND_RELEASE(DvdRead, ifoClose);

KQ_BOUND_FUNCTION(DvdNav, dvdnav_button_activate);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_current_title_info);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_describe_title_chapters);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_get_current_nav_pci);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_get_current_time);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_get_next_block);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_get_number_of_parts);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_get_number_of_titles);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_is_domain_vts);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_menu_call);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_mouse_select);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_open);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_part_play);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_set_readahead_flag);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_still_skip);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_time_search);
KQ_BOUND_FUNCTION(DvdNav, dvdnav_wait_skip);
KQ_BOUND_RELEASE(DvdNav, dvdnav_close);

namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 2048;
// Blocks one frame request may read without a picture before it lets the
// graph look again (a disc that plays no video must not hold it forever).
constexpr int kMaxBlocksPerFrame = 4096;
constexpr uint64_t kTicks = 90000;  // navigator clock, per second

// The lower-cased copy serves the comparison only, so a real path keeps its case. The lambda takes
// unsigned char because std::tolower is undefined for negative values, which bytes of a UTF-8 name
// would give where char is signed.
std::string VolumePath(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "default" ? "/dev/dvd" : path;
}

}  // namespace

struct TDvdSource::State {
  dvdnav_t* nav = nullptr;
  AVCodecContext* dec = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;  // the current frame
  // Decoded pictures in display order, owned here until NextFrame moves the front one into frame.
  // One packet can yield none or several, hence a queue.
  std::deque<AVFrame*> pending;
  SwsContext* sws = nullptr;
  // Written by PlayTime and consumed by DecodeFromBlocks, both under navLock_; -1 means that no
  // seek is waiting.
  int64_t pendingTime = -1;  // a time to seek once the title plays (90 kHz)
  // The parser reads ahead of its input: zero padding after the block.
  uint8_t block[kBlock + AV_INPUT_BUFFER_PADDING_SIZE] = {};

  // Runs after an Open that stopped at any step, so the members may still be null; the navigator
  // is closed only if it was opened.
  ~State() {
    for (AVFrame* f : pending) av_frame_free(&f);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&dec);
    if (nav) dvdnav_close(nav);
  }

  // Replacing the parser drops the half-collected picture inside it, and flushing the decoder
  // drops its reference pictures; otherwise data from before a jump would be joined to data from
  // after it. Open also uses this to create the first parser, when there is none to close.
  bool ResetDecoder() {
    av_parser_close(parser);
    parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    if (dec) avcodec_flush_buffers(dec);
    return parser != nullptr;
  }

  // Every frame the decoder gives now, into the pending list.
  void Receive() {
    // Ends when the decoder wants more input, is drained or fails. Each round needs a new frame
    // because the queue keeps the one just filled.
    for (;;) {
      AVFrame* f = av_frame_alloc();
      if (!f) return;
      if (avcodec_receive_frame(dec, f) < 0) {
        av_frame_free(&f);
        return;
      }
      pending.push_back(f);
    }
  }

  // Collects payload pieces until the parser has a complete picture, since pictures do not end at
  // block borders. A null data pointer asks the parser for what it still holds, which is why the
  // loop must also run once with size 0.
  void Parse(const uint8_t* data, int size) {
    while (size > 0 || data == nullptr) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(parser, dec, &out, &outSize, data, size, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      if (used < 0) return;
      // The parser's output points into memory it does not hand over, so the bytes are copied into
      // a packet with a buffer and padding of its own.
      if (outSize > 0 && av_new_packet(packet, outSize) >= 0) {
        std::memcpy(packet->data, out, static_cast<size_t>(outSize));
        avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        Receive();
      }
      if (data == nullptr) return;  // a flush gives one packet at most
      // One call may consume only part of the input, when a picture ends in the middle; the rest
      // goes round again.
      data += used;
      size -= used;
    }
  }

  // The video packets of one program-stream pack.
  void Feed(const uint8_t* b) {
    // Blocks that do not begin with the pack start code 00 00 01 BA are ignored.
    if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return;
    // MPEG-2 pack headers are 14 bytes and stuffing; MPEG-1 ones 12.
    int pos = (b[4] >> 6) == 1 ? 14 + (b[13] & 7) : 12;
    // Walks the packets by their length fields: six bytes of start code and length, then len
    // bytes. With a 14-byte pack header and len 2028, end is 14 + 6 + 2028 = 2048, exactly the
    // block. A length that runs past the block ends the walk.
    while (pos + 6 <= kBlock) {
      if (b[pos] != 0 || b[pos + 1] != 0 || b[pos + 2] != 1) return;
      const uint8_t id = b[pos + 3];
      if (id == 0xB9) return;  // end of the program stream
      const int len = b[pos + 4] << 8 | b[pos + 5];
      const int end = pos + 6 + len;
      if (end > kBlock) return;
      // Only video stream 0 is decoded. The minimum of 3 makes sure that the header-length byte at
      // pos + 8 lies inside the packet.
      if (id == 0xE0 && len >= 3) {
        // Skips the nine fixed bytes and the optional header fields: for pos 14 and a header
        // length of 10 the payload starts at 33, and Parse gets 2048 - 33 = 2015 bytes.
        const int payload = pos + 9 + b[pos + 8];
        if (payload < end) Parse(b + payload, end - payload);
      }
      pos = end;
    }
  }

  // The picture the decoder still holds, as at a still menu.
  void Drain() {
    Parse(nullptr, 0);
    // A null packet puts the decoder into draining mode, in which it gives up the pictures it was
    // holding back for reordering. It then refuses input until the flush below, without which
    // nothing after the menu would decode.
    avcodec_send_packet(dec, nullptr);
    Receive();
    avcodec_flush_buffers(dec);
  }
};

TDvdSource::TDvdSource() : s_(std::make_unique<State>()) {}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
TDvdSource::~TDvdSource() = default;

bool TDvdSource::Open(const std::string& Path) {
  if (!detail::FFmpegReady() || !DvdRead().Available() || !DvdNav().Available()) return false;
  const std::string path = VolumePath(Path);
  // A folder must hold the disc's VIDEO_TS folder (or be it); anything else
  // (a device, an image file) must exist.
  std::error_code ec;
  const fs::path p(path);
  if (fs::is_directory(p, ec) ? !fs::is_directory(p / "VIDEO_TS", ec) && p.filename() != "VIDEO_TS"
                              : !fs::exists(p, ec))
    return false;
  // The volume's information first: a disc whose manager table does not
  // read is not played.
  dvd_reader_t* dvd = DVDOpen(path.c_str());
  if (!dvd) return false;
  unsigned char id[16] = {};
  // Shifts the bytes in from the right, so id[0] ends up as the most significant byte of DiscID.
  // When the identifier cannot be computed DiscID keeps its value and opening goes on.
  if (DVDDiscID(dvd, id) == 0)
    for (int i = 0; i < 8; ++i) volume_.DiscID = volume_.DiscID << 8 | id[i];
  // Title set 0 stands for the disc's video manager, whose table carries the volume numbers and
  // the side.
  ifo_handle_t* ifo = ifoOpen(dvd, 0);
  if (ifo && ifo->vmgi_mat) {
    volume_.Volumes = ifo->vmgi_mat->vmg_nr_of_volumes;
    volume_.Volume = ifo->vmgi_mat->vmg_this_volume_nr;
    volume_.Side = ifo->vmgi_mat->disc_side;
  }
  const bool readable = ifo != nullptr;
  if (ifo) ifoClose(ifo);
  DVDClose(dvd);
  if (!readable) return false;

  if (dvdnav_open(&s_->nav, path.c_str()) != DVDNAV_STATUS_OK) {
    s_->nav = nullptr;
    return false;
  }
  dvdnav_set_readahead_flag(s_->nav, 1);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec || !(s_->dec = avcodec_alloc_context3(codec)) ||
      avcodec_open2(s_->dec, codec, nullptr) < 0 || !(s_->packet = av_packet_alloc()) ||
      !s_->ResetDecoder())
    return false;
  // The first picture: the disc shows something, and its size is known.
  if (!NextFrame()) return false;
  info_.Width = s_->frame->width;
  info_.Height = s_->frame->height;
  if (!detail::PlausibleSize(info_.Width, info_.Height)) return false;
  // Read only after the first picture, because the decoder learns the rate from the stream.
  // Without a usable rate 25/1 is taken. FrameTime is in 100 ns units and rounds down: 25/1 gives
  // 400000, 30000/1001 gives 333666.
  const AVRational rate = s_->dec->framerate;
  info_.RateNum = rate.num > 0 && rate.den > 0 ? rate.num : 25;
  info_.RateDen = rate.num > 0 && rate.den > 0 ? rate.den : 1;
  info_.FrameTime = int64_t(10000000) * info_.RateDen / info_.RateNum;
  info_.CodecName = "mpeg2video";
  return true;
}

// Reads navigator events until a picture is pending. False means that the disc stopped or failed,
// or, with waiting_ set, that there is nothing to show yet. Only full data blocks count towards
// the limit.
bool TDvdSource::DecodeFromBlocks() {
  State& s = *s_;
  for (int blocks = 0; blocks < kMaxBlocksPerFrame;) {
    if (!s.pending.empty()) return true;
    int32_t event = 0, len = 0;
    dvdnav_status_t status;
    {
      // Covers the read and the navigator calls that answer the event; feeding the decoder comes
      // after it, so commands from other threads need not wait for that.
      std::lock_guard lock(navLock_);
      status = dvdnav_get_next_block(s.nav, s.block, &event, &len);
      if (status == DVDNAV_STATUS_OK) {
        switch (event) {
          case DVDNAV_STILL_FRAME: {
            const auto* still = reinterpret_cast<const dvdnav_still_event_t*>(s.block);
            // A length of 0xff is a still without end; shorter ones are skipped at once instead of
            // being held. The endless still is not skipped, so the next call meets it again, finds
            // the decoder empty and reports waiting.
            if (still->length < 0xff) {
              dvdnav_still_skip(s.nav);
            } else {
              // A menu waiting for its user: show what it holds, then wait.
              s.Drain();
              if (s.pending.empty()) waiting_ = true;
              return !s.pending.empty();
            }
            break;
          }
          case DVDNAV_WAIT:
            // The navigator repeats this event until it is told to go on, so leaving it unanswered
            // would keep the loop here.
            dvdnav_wait_skip(s.nav);
            break;
          case DVDNAV_NAV_PACKET:
            // The title plays from its first navigation packet on: the time is
            // sought then, within the chapter already chosen (a disc without a
            // time map stays at the chapter's start).
            if (s.pendingTime >= 0 && dvdnav_is_domain_vts(s.nav)) {
              dvdnav_time_search(s.nav, static_cast<uint64_t>(s.pendingTime));
              s.pendingTime = -1;
              jumped_ = true;
            }
            break;
          default:
            break;
        }
      }
    }
    if (status != DVDNAV_STATUS_OK || event == DVDNAV_STOP) return false;
    if (event == DVDNAV_HOP_CHANNEL) s.ResetDecoder();  // a jump: old pictures go
    if (event == DVDNAV_BLOCK_OK && len == kBlock) {
      s.Feed(s.block);
      ++blocks;
    }
  }
  waiting_ = true;
  return false;
}

// The flag is taken before decoding, so a jump made while blocks are being read takes effect at
// the next call. On failure the current frame and index_ stay as they are, and Convert can still
// deliver the old picture.
bool TDvdSource::NextFrame() {
  waiting_ = false;
  if (jumped_.exchange(false)) {
    for (AVFrame* f : s_->pending) av_frame_free(&f);
    s_->pending.clear();
  }
  if (!s_->nav || !DecodeFromBlocks()) return false;
  av_frame_free(&s_->frame);
  s_->frame = s_->pending.front();
  s_->pending.pop_front();
  ++index_;
  return true;
}

// At 400000 per frame, index 50 gives 20000000, two seconds. Before the first picture index_ is -1
// and the answer is 0.
int64_t TDvdSource::FrameTimestamp() const {
  return index_ < 0 ? 0 : index_ * info_.FrameTime;
}

bool TDvdSource::Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) {
  return s_->frame &&
         detail::ConvertFrame(s_->sws, s_->frame, Layout, info_.Width, info_.Height, Dest, Stride);
}

bool TDvdSource::SeekTime(int64_t Time) {
  if (!s_->nav || Time < 0) return false;
  std::lock_guard lock(navLock_);
  jumped_ = true;
  // Converts 100 ns units to 90 kHz ticks, multiplying first to keep the fraction: 15000000 (1.5
  // s) becomes 135000.
  return dvdnav_time_search(s_->nav, static_cast<uint64_t>(Time) * kTicks / 10000000) ==
         DVDNAV_STATUS_OK;
}

bool TDvdSource::ShowMenu(int32_t Menu) {
  if (!s_->nav) return false;
  std::lock_guard lock(navLock_);
  jumped_ = true;
  return dvdnav_menu_call(s_->nav, static_cast<DVDMenuID_t>(Menu)) == DVDNAV_STATUS_OK;
}

bool TDvdSource::PlayChapter(int32_t Title, int32_t Chapter) {
  if (!s_->nav) return false;
  std::lock_guard lock(navLock_);
  jumped_ = true;
  return dvdnav_part_play(s_->nav, Title, Chapter) == DVDNAV_STATUS_OK;
}

// Starts the chapter that contains the time and leaves the exact seek to DecodeFromBlocks, which
// performs it at the first navigation packet inside the title. At 25 frames per second 0:10:05 and
// 12 frames is 605 * 90000 + 12 * 90000 / 25 = 54493200 ticks.
bool TDvdSource::PlayTime(int32_t Title, const TDvdTime& Time) {
  if (!s_->nav) return false;
  const uint64_t rate = std::max<int32_t>(info_.RateNum / std::max<int32_t>(info_.RateDen, 1), 1);
  const uint64_t ticks =
      (uint64_t(Time.Hours) * 3600 + uint64_t(Time.Minutes) * 60 + uint64_t(Time.Seconds)) *
          kTicks +
      uint64_t(Time.Frames) * kTicks / rate;
  std::lock_guard lock(navLock_);
  jumped_ = true;
  // The chapter that holds the time first (chapter times are their ends).
  uint64_t* ends = nullptr;
  uint64_t duration = 0;
  const uint32_t chapters = dvdnav_describe_title_chapters(s_->nav, Title, &ends, &duration);
  // With chapter ends at 27000000, 54000000 and 81000000, the 54493200 ticks above pass the first
  // two and select chapter 3. A time past the end stays in the last chapter, and without a chapter
  // list chapter 1 is played.
  int32_t chapter = 1;
  while (ends && static_cast<uint32_t>(chapter) < chapters && ends[chapter - 1] <= ticks) ++chapter;
  // The navigator allocates the array and leaves freeing it to the caller.
  std::free(ends);
  if (dvdnav_part_play(s_->nav, Title, chapter) != DVDNAV_STATUS_OK) return false;
  s_->pendingTime = static_cast<int64_t>(ticks);
  return true;
}

// Moves the menu highlight to the button under the point, using the button data of the current
// navigation packet. The position does not change, so jumped_ stays untouched and decoded pictures
// remain valid.
bool TDvdSource::SelectAt(int32_t X, int32_t Y) {
  if (!s_->nav) return false;
  std::lock_guard lock(navLock_);
  pci_t* pci = dvdnav_get_current_nav_pci(s_->nav);
  return pci && dvdnav_mouse_select(s_->nav, pci, X, Y) == DVDNAV_STATUS_OK;
}

bool TDvdSource::ActivateButton() {
  if (!s_->nav) return false;
  std::lock_guard lock(navLock_);
  pci_t* pci = dvdnav_get_current_nav_pci(s_->nav);
  jumped_ = true;
  return pci && dvdnav_button_activate(s_->nav, pci) == DVDNAV_STATUS_OK;
}

int32_t TDvdSource::TitleCount() {
  int32_t n = 0;
  if (!s_->nav) return 0;
  std::lock_guard lock(navLock_);
  dvdnav_get_number_of_titles(s_->nav, &n);
  return n;
}

int32_t TDvdSource::ChapterCount(int32_t Title) {
  int32_t n = 0;
  if (!s_->nav) return 0;
  std::lock_guard lock(navLock_);
  dvdnav_get_number_of_parts(s_->nav, Title, &n);
  return n;
}

bool TDvdSource::Location(int32_t& Title, int32_t& Chapter) {
  // Cleared first, so that the caller reads 0 and 0 without an open navigator.
  Title = Chapter = 0;
  if (!s_->nav) return false;
  std::lock_guard lock(navLock_);
  return dvdnav_current_title_info(s_->nav, &Title, &Chapter) == DVDNAV_STATUS_OK;
}

// The reverse of PlayTime's sum: 54493200 ticks at 25 frames per second are 605 whole seconds,
// 0:10:05, and the remaining 43200 ticks give frame 12. Hours stop at 99, and the inner and outer
// max keep the rate from dividing by zero or becoming zero.
TDvdTime TDvdSource::FromTicks(uint64_t Ticks) const {
  const uint64_t rate = std::max<int32_t>(info_.RateNum / std::max<int32_t>(info_.RateDen, 1), 1);
  TDvdTime t;
  const uint64_t seconds = Ticks / kTicks;
  t.Hours = static_cast<int32_t>(std::min<uint64_t>(seconds / 3600, 99));
  t.Minutes = static_cast<int32_t>(seconds / 60 % 60);
  t.Seconds = static_cast<int32_t>(seconds % 60);
  t.Frames = static_cast<int32_t>(Ticks % kTicks * rate / kTicks);
  return t;
}

TDvdTime TDvdSource::CurrentTime() {
  if (!s_->nav) return {};
  std::lock_guard lock(navLock_);
  const int64_t ticks = dvdnav_get_current_time(s_->nav);
  return FromTicks(ticks > 0 ? static_cast<uint64_t>(ticks) : 0);
}

TDvdTime TDvdSource::TitleTime() {
  if (!s_->nav) return {};
  std::lock_guard lock(navLock_);
  int32_t title = 0, part = 0;
  // Asks the navigator directly, because Location would lock navLock_ a second time and std::mutex
  // is not recursive. A menu has title 0 and therefore no duration.
  if (dvdnav_current_title_info(s_->nav, &title, &part) != DVDNAV_STATUS_OK || title <= 0)
    return {};
  uint64_t* times = nullptr;
  uint64_t duration = 0;
  dvdnav_describe_title_chapters(s_->nav, title, &times, &duration);
  std::free(times);
  return FromTicks(duration);
}

}  // namespace media
