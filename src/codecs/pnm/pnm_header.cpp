// The tokens of a portable anymap's header, and the content probe over them.

#include <array>
#include <string>

#include "codecs/pnm/pnm_codec.h"
#include "io/format_probes.h"

namespace {

// A small forward reader for the probe's token scan.
class TPNMByteReader {
 public:
  explicit TPNMByteReader(TStream& s) : s_(s) {}
  int Next() {
    if (pos_ == len_) {
      len_ = static_cast<int>(s_.Read(buf_.data(), static_cast<int64_t>(buf_.size())));
      pos_ = 0;
      if (len_ <= 0) {
        len_ = 0;
        return -1;
      }
    }
    return buf_[pos_++];
  }

 private:
  TStream& s_;
  std::array<uint8_t, 4096> buf_{};
  int pos_ = 0, len_ = 0;
};

bool IsPNMAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One header or plain-data token of a portable anymap from a byte source
// (Next() answers a byte or -1 at the end): a "#" comment line, trimmed, or
// a run of letters and digits, whose one delimiter is consumed. At most Keep
// of its bytes are kept; the rest are read past all the same, so that a
// caller that needs only short tokens holds no more of a file without line
// ends or delimiters.
template <typename TSource>
std::string PNMToken(TSource& r, size_t Keep = std::string::npos) {
  int c = r.Next();
  while (c >= 0 && !IsPNMAlnum(c) && c != '#') c = r.Next();
  if (c < 0) return {};
  std::string t;
  if (c == '#') {
    while ((c = r.Next()) >= 0 && c != '\r' && c != '\n')
      if (t.size() < Keep) t += static_cast<char>(c);
    const auto blank = [](unsigned char b) { return b <= ' ' || b == 127; };
    size_t b = 0, e = t.size();
    while (b < e && blank(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && blank(static_cast<unsigned char>(t[e - 1]))) --e;
    // Appended to the mark: GCC 12 takes a one-letter literal put before a
    // string for an overflowing copy.
    std::string comment = "#";
    comment.append(t, b, e - b);
    return comment;
  }
  while (c >= 0 && IsPNMAlnum(c)) {
    if (t.size() < Keep) t += static_cast<char>(c);
    c = r.Next();
  }
  return t;
}

// Byte by byte from the stream itself, so that the position ends right
// after the token's delimiter, where raw data starts.
struct TPNMStreamBytes {
  TStream& s;
  int Next() {
    uint8_t b;
    return s.Read(&b, 1) == 1 ? b : -1;
  }
};

}  // namespace

std::string KQReadPNMToken(TStream& Stream) {
  TPNMStreamBytes bytes{Stream};
  return PNMToken(bytes);
}

int64_t KQPNMTokenNumber(const std::string& t) {
  if (t.empty() || t.size() > 10) return -1;
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool KQIsPNMStream(TStream& Stream) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    TPNMByteReader r(Stream);
    std::string magic;
    int64_t width = -1, height = -1;
    int field = 0;  // 0 magic, 1 width, 2 height, 3 maximum value
    for (int tokens = 0; tokens < 501; ++tokens) {
      // The probe's tokens are a magic and numbers of at most ten digits:
      // longer ones are known to fail from their first bytes.
      const std::string t = PNMToken(r, 16);
      if (t.empty()) break;
      if (t[0] == '#') continue;
      if (field == 0) {
        if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
        magic = t;
      } else if (field == 1) {
        width = KQPNMTokenNumber(t);
      } else if (field == 2) {
        height = KQPNMTokenNumber(t);
        if (magic == "P1" || magic == "P4") break;
      } else {
        break;
      }
      ++field;
    }
    return width > 0 && height > 0;
  });
}
