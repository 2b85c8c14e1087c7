#pragma once

// Images from HTTP, HTTPS and FTP addresses: the whole resource is read into
// memory, for the loaders to find its format by content.

#include <string>

#include "core/defs.h"

class TMemoryStream;

// Downloads URL into Stream, appending at its position. ContentType gets the
// part after the first "/" of the HTTP content type, or the FTP path's
// extension (at most 10 characters). With a Content-Length, OnProgress gets
// the share received after each piece. Aborting (may be null) is polled: once
// set the download stops and what arrived stays in Stream.
// False for an address of another scheme, one without a "/" after the host,
// user information without ":", a connection or request that could not be
// made, a body over 2 GiB, or when downloads are unavailable; true once the
// response began.
bool DownloadURL(const std::string& URL, TMemoryStream& Stream, const std::string& ProxyAddress,
                 std::string& ContentType, bool* Aborting, TObject* Sender,
                 const TKQProgressEvent& OnProgress, const std::string& ProxyPassword,
                 const std::string& ProxyUser);
