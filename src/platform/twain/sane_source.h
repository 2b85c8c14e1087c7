#pragma once

// A scanner of the scanner access library as a TWAIN data source: its
// options answer the capabilities (resolution, mode as pixel type, depth,
// geometry as the image layout and physical size, the document feeder,
// brightness, contrast and threshold where the scanner has them) and its
// frames are transferred natively (a packed DIB), in memory strips or as a
// BMP file. 1-bit data leaves the library with 1 = black, which is the
// vanilla flavour; a chocolate request is met by inverting.

#include <functional>
#include <memory>
#include <string>

#include "platform/sane_binding.h"
#include "platform/twain/source_manager.h"

std::shared_ptr<TKQTwainSource> KQTwainNewSaneSource(const TKQSaneDevice& Device);
