#include "io/download.h"

#include <charconv>
#include <cstdint>

#include "core/text_routines.h"
#include "platform/internet.h"
#include "platform/stream.h"

namespace {

// The largest body kept: sizes beyond it no longer fit the 32-bit sizes
// the loaders hand on.
constexpr int64_t kMaxBody = INT32_MAX;

// The port after ":" (80 when it is no number in range) and the host before it.
void SplitPort(std::string& Host, int32_t& Port) {
  const size_t colon = Host.find(':');
  if (colon == std::string::npos) return;
  const std::string number = Host.substr(colon + 1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  Port = (ec == std::errc() && end == number.data() + number.size() && value > 0 && value <= 65535)
             ? value
             : 80;
  Host.resize(colon);
}

}  // namespace

bool DownloadURL(const std::string& URL, TMemoryStream& Stream, const std::string& ProxyAddress,
                 std::string& ContentType, bool* Aborting, TObject* Sender,
                 const TKQProgressEvent& OnProgress, const std::string& ProxyPassword,
                 const std::string& ProxyUser) {
  TKQNetRequest request;
  size_t prefix;
  switch (KQGetURLType(URL)) {
    case 1:
      request.Service = TKQNetService::Http;
      request.Port = 80;
      prefix = 7;
      break;
    case 2:
      request.Service = TKQNetService::Https;
      request.Port = 443;
      prefix = 8;
      break;
    case 3:
      request.Service = TKQNetService::Ftp;
      request.Port = 21;
      prefix = 6;
      break;
    default:
      return false;
  }
  const std::string rest = URL.substr(prefix);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;  // a bare host names no resource
  std::string host = rest.substr(0, slash);
  request.Path = rest.substr(slash);
  // User information is "user:password@"; without the password part the
  // address is refused.
  const size_t at = host.find('@');
  if (at != std::string::npos) {
    const std::string userInfo = host.substr(0, at);
    const size_t colon = userInfo.find(':');
    if (colon == std::string::npos) return false;
    request.User = userInfo.substr(0, colon);
    request.Password = userInfo.substr(colon + 1);
    host = host.substr(at + 1);
  }
  SplitPort(host, request.Port);
  if (host.empty()) return false;
  request.Host = host;
  request.Proxy = ProxyAddress;
  request.ProxyUser = ProxyUser;
  request.ProxyPassword = ProxyPassword;
  // Through a proxy only the proxy's own credentials are sent: the
  // address's user and password are left out.
  if (!ProxyAddress.empty()) request.User.clear(), request.Password.clear();

  if (request.Service == TKQNetService::Ftp) {
    const std::string name = request.Path.substr(request.Path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    ContentType = dot == std::string::npos ? std::string() : name.substr(dot + 1, 10);
  } else {
    ContentType.clear();
  }
  int64_t expected = 0;
  bool tooLarge = false;
  auto onHead = [&](const TKQNetHead& Head) {
    if (request.Service == TKQNetService::Ftp) return;
    const size_t s = Head.ContentType.find('/');
    ContentType = s == std::string::npos ? std::string() : Head.ContentType.substr(s + 1);
    expected = Head.ContentLength > 0 ? Head.ContentLength : 0;
  };
  auto aborted = [Aborting] { return Aborting && *Aborting; };
  auto onPiece = [&](const uint8_t* Data, size_t Size) {
    if (Stream.Size() + static_cast<int64_t>(Size) > kMaxBody) {
      tooLarge = true;
      return false;
    }
    Stream.WriteBuffer(Data, static_cast<int64_t>(Size));
    if (expected > 0 && OnProgress)
      OnProgress(Sender, static_cast<int>(Stream.Size() * 100 / expected));
    return !aborted();
  };
  if (!KQNetDownload(request, onHead, onPiece, aborted)) return false;
  return !tooLarge;
}
