// Writes a Raster as an 8-bit RGB PNG with libpng.
#pragma once

#include <string>

#include "host/raster.h"

namespace vqrhost {

// Throws HostError (EXIT_OUTPUT) when the file cannot be written.
void writePng(const std::string& path, const Raster& picture);

}  // namespace vqrhost
