#pragma once

// HTTP, HTTPS and FTP downloads through libcurl. The caller has taken the
// address apart (scheme, host, port, path, credentials); this layer puts it
// together again with curl's URL routines, so that host and path are encoded
// as a URL needs, and hands the body over piece by piece.
//
// Certificates are verified against the system's bundle (and an extra CA
// file a test may add). Connections time out after 30 s, transfers after
// 60 s without data; redirects are followed within http and https only.

#include <cstdint>
#include <functional>
#include <string>

enum class TKQNetService { Http, Https, Ftp };

struct TKQNetRequest {
  TKQNetService Service = TKQNetService::Http;
  std::string Host;
  int32_t Port = 0;
  // From the first "/" on; FTP paths count from the login folder.
  std::string Path;
  // Sent to the server when User is not empty.
  std::string User, Password;
  // "host:port" of an HTTP proxy; empty: a direct connection. The proxy's
  // credentials go to the proxy only.
  std::string Proxy, ProxyUser, ProxyPassword;
  std::string UserAgent = "Mozilla/4.*";
};

struct TKQNetHead {
  // The Content-Type header as sent (HTTP), empty when none.
  std::string ContentType;
  // The Content-Length header, -1 when none.
  int64_t ContentLength = -1;
};

// Called once, before the first piece, when the response's head is known.
using TKQNetHeadHandler = std::function<void(const TKQNetHead& Head)>;
// Each piece of the body; answering false ends the transfer.
using TKQNetPieceHandler = std::function<bool(const uint8_t* Data, size_t Size)>;
// Polled while the transfer waits; answering true ends it.
using TKQNetCancelled = std::function<bool()>;

// True once the response began (the head arrived, or for FTP the file was
// opened), also when the transfer then ended early, was cut by a handler or
// timed out; false when no connection or request could be made, the
// certificate was refused, the FTP file could not be opened, or the library
// is unavailable. Never raises.
bool KQNetDownload(const TKQNetRequest& Request, const TKQNetHeadHandler& OnHead,
                   const TKQNetPieceHandler& OnPiece, const TKQNetCancelled& Cancelled);

// The library's process-wide set-up and its release (the input/output
// start-up and shut-down); both may be called more than once.
void KQNetStartup();
void KQNetShutdown();
// Whether downloads can be made: started and the library present.
bool KQNetAvailable();

// Test hooks: behave as if the library were missing; trust one more CA
// certificate file (PEM) besides the system's bundle (empty: none).
void KQNetSetLibraryMissing(bool Missing);
void KQNetSetExtraCAFile(const std::string& FileName);
