#include "platform/internet.h"

#include <curl/curl.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/bound_library.h"

// libcurl and the TLS, name-service and authentication libraries it pulls
// in are bound on the first download, not at start-up.
namespace kqcurl {

KQ_BOUND_LIBRARY(Curl, "libcurl.so.4")

KQ_BOUND_FUNCTION(Curl, curl_easy_getinfo);
KQ_BOUND_FUNCTION(Curl, curl_easy_init);
KQ_BOUND_FUNCTION(Curl, curl_easy_perform);
KQ_BOUND_FUNCTION(Curl, curl_easy_setopt);
KQ_BOUND_FUNCTION(Curl, curl_global_init);
KQ_BOUND_FUNCTION(Curl, curl_url);
KQ_BOUND_FUNCTION(Curl, curl_url_get);
KQ_BOUND_FUNCTION(Curl, curl_url_set);
KQ_BOUND_RELEASE(Curl, curl_easy_cleanup);
KQ_BOUND_RELEASE(Curl, curl_free);
KQ_BOUND_RELEASE(Curl, curl_url_cleanup);

}  // namespace kqcurl

namespace {

std::atomic<bool> gStarted{false};
std::atomic<bool> gMissing{false};
std::mutex gCAMutex;
// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::string& ExtraCAFile() {
  static auto* const value = new std::string();
  return *value;
}

std::string ReadWholeFile(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CurlDeleter {
  void operator()(CURL* c) const { kqcurl::curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { kqcurl::curl_url_cleanup(u); }
};

// What the C callbacks reach; no exception ever leaves them.
struct Transfer {
  CURL* curl = nullptr;
  const TKQNetHeadHandler* onHead = nullptr;
  const TKQNetPieceHandler* onPiece = nullptr;
  const TKQNetCancelled* cancelled = nullptr;
  bool headSent = false;

  void SendHead() {
    if (headSent) return;
    headSent = true;
    TKQNetHead head;
    char* type = nullptr;
    if (kqcurl::curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
      head.ContentType = type;
    curl_off_t length = -1;
    if (kqcurl::curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      head.ContentLength = length;
    if (*onHead) (*onHead)(head);
  }
};

size_t WriteBody(char* Data, size_t, size_t Count, void* User) {
  auto* t = static_cast<Transfer*>(User);
  try {
    t->SendHead();
    if (Count > 0 && !(*t->onPiece)(reinterpret_cast<const uint8_t*>(Data), Count))
      return CURL_WRITEFUNC_ERROR;
    return Count;
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
}

int Waiting(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(User);
  try {
    return *t->cancelled && (*t->cancelled)() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

// The URL of the request, encoded by curl; empty when a part is refused.
std::string BuildURL(const TKQNetRequest& R) {
  std::unique_ptr<CURLU, CurlDeleter> u(kqcurl::curl_url());
  if (!u) return {};
  const char* scheme = R.Service == TKQNetService::Https ? "https"
                       : R.Service == TKQNetService::Ftp ? "ftp"
                                                         : "http";
  const std::string port = std::to_string(R.Port);
  // A path that already holds escapes is taken as it is; otherwise blanks
  // and other characters a URL cannot carry are escaped.
  const unsigned pathFlags = R.Path.find('%') == std::string::npos ? CURLU_URLENCODE : 0;
  if (kqcurl::curl_url_set(u.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK ||
      kqcurl::curl_url_set(u.get(), CURLUPART_HOST, R.Host.c_str(), 0) != CURLUE_OK ||
      kqcurl::curl_url_set(u.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      kqcurl::curl_url_set(u.get(), CURLUPART_PATH, R.Path.empty() ? "/" : R.Path.c_str(),
                           pathFlags) != CURLUE_OK)
    return {};
  char* url = nullptr;
  if (kqcurl::curl_url_get(u.get(), CURLUPART_URL, &url, 0) != CURLUE_OK || !url) return {};
  std::string result = url;
  kqcurl::curl_free(url);
  return result;
}

}  // namespace

void KQNetStartup() {
  gStarted = true;
}

void KQNetShutdown() {
  // curl's global state stays until the process ends: releasing it is not
  // safe while another library in the process may still use it.
  gStarted = false;
}

bool KQNetAvailable() {
  if (!gStarted || gMissing || !kqcurl::Curl().Available()) return false;
  static std::once_flag once;
  std::call_once(once, [] { kqcurl::curl_global_init(CURL_GLOBAL_DEFAULT); });
  return true;
}

void KQNetSetLibraryMissing(bool Missing) {
  gMissing = Missing;
}

void KQNetSetExtraCAFile(const std::string& FileName) {
  std::lock_guard<std::mutex> lock(gCAMutex);
  ExtraCAFile() = FileName;
}

bool KQNetDownload(const TKQNetRequest& Request, const TKQNetHeadHandler& OnHead,
                   const TKQNetPieceHandler& OnPiece, const TKQNetCancelled& Cancelled) {
  if (!KQNetAvailable()) return false;
  std::unique_ptr<CURL, CurlDeleter> curl(kqcurl::curl_easy_init());
  if (!curl) return false;
  const std::string url = BuildURL(Request);
  if (url.empty()) return false;
  CURL* c = curl.get();
  Transfer t;
  t.curl = c;
  t.onHead = &OnHead;
  t.onPiece = &OnPiece;
  t.cancelled = &Cancelled;

  std::string caBlob;
  {
    std::lock_guard<std::mutex> lock(gCAMutex);
    if (!ExtraCAFile().empty()) {
      char* bundle = nullptr;
      if (kqcurl::curl_easy_getinfo(c, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
        caBlob = ReadWholeFile(bundle);
      caBlob += '\n';
      caBlob += ReadWholeFile(ExtraCAFile());
    }
  }

  kqcurl::curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  kqcurl::curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  kqcurl::curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  kqcurl::curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  kqcurl::curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  kqcurl::curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  kqcurl::curl_easy_setopt(c, CURLOPT_USERAGENT, Request.UserAgent.c_str());
  kqcurl::curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  kqcurl::curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  kqcurl::curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  kqcurl::curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  kqcurl::curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  kqcurl::curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  kqcurl::curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  kqcurl::curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Waiting);
  kqcurl::curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  kqcurl::curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
  kqcurl::curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  if (!caBlob.empty()) {
    curl_blob blob{caBlob.data(), caBlob.size(), CURL_BLOB_NOCOPY};
    kqcurl::curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!Request.User.empty()) {
    kqcurl::curl_easy_setopt(c, CURLOPT_USERNAME, Request.User.c_str());
    kqcurl::curl_easy_setopt(c, CURLOPT_PASSWORD, Request.Password.c_str());
  }
  // An empty proxy also keeps the environment's proxy settings out.
  kqcurl::curl_easy_setopt(c, CURLOPT_PROXY, Request.Proxy.c_str());
  if (!Request.Proxy.empty() && !Request.ProxyUser.empty()) {
    kqcurl::curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, Request.ProxyUser.c_str());
    kqcurl::curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, Request.ProxyPassword.c_str());
  }

  const CURLcode res = kqcurl::curl_easy_perform(c);
  if (res == CURLE_OK || t.headSent) {
    try {
      t.SendHead();
    } catch (...) {
    }
    return true;
  }
  // An HTTP response whose body never came (cut, cancelled, timed out)
  // still began; an FTP reply code says nothing of the file.
  long code = 0;
  kqcurl::curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (Request.Service != TKQNetService::Ftp && code > 0) {
    try {
      t.SendHead();
    } catch (...) {
    }
    return true;
  }
  return false;
}
