/*
 * Maps the file operations to the Windows C runtime, converting UTF-8 paths to wide ones; the mode
 * is widened character by character, which suits ASCII modes.
 */
#include "host/platform_file.h"

#include <fcntl.h>
#include <io.h>

#include "host/paths.h"

namespace vqrhost {

std::FILE* openFile(const std::string& path, const char* mode) {
    const std::wstring wide(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(pathFromUtf8(path).c_str(), wide.c_str());
}

int seekFile(std::FILE* file, std::uint64_t position) {
    return _fseeki64(file, static_cast<long long>(position), SEEK_SET);
}

void binaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace vqrhost
