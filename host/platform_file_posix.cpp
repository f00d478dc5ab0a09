/*
 * Forwards the file operations to the POSIX C library, whose streams translate no newlines, so
 * binaryStdout() does nothing.
 */
#include "host/platform_file.h"

#include <sys/types.h>

namespace vqrhost {

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int seekFile(std::FILE* file, std::uint64_t position) { return fseeko(file, static_cast<off_t>(position), SEEK_SET); }

void binaryStdout() {}

}  // namespace vqrhost
