// SPDX-License-Identifier: MIT
#include "host/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"


namespace vqrhost {
using namespace extio_client;

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        isStdout_ = true;
        file_ = stdout;
        binaryStdout();
        return;
    }
    // Cleared before the call so that fail() cannot report a reason left by an earlier operation.
    errno = 0;
    file_ = openFile(path, "wb");
    if (file_ == nullptr) fail("cannot create");
}

OutputFile::~OutputFile() {
    if (file_ != nullptr && !isStdout_) std::fclose(file_);
}

void OutputFile::write(const void* data, std::size_t size) {
    if (size == 0) return;
    if (file_ == nullptr) fail("cannot write");
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write");
    // Counts only complete writes; writeAt() relies on this as the end to return to.
    size_ += size;
}

void OutputFile::writeAt(std::uint64_t position, const void* data, std::size_t size) {
    if (isStdout_) return;
    if (file_ == nullptr) fail("cannot update");
    errno = 0;
    // Patches the bytes, then seeks back to size_ so that the next write() appends. size_ does not
    // grow here, so the range should lie within what is already written.
    if (seekFile(file_, position) != 0 || std::fwrite(data, 1, size, file_) != size || seekFile(file_, size_) != 0) {
        fail("cannot update");
    }
}

void OutputFile::flush() {
    if (file_ == nullptr) fail("cannot write");
    if (std::fflush(file_) != 0) fail("cannot write");
}

void OutputFile::close() {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    // Cleared before closing: fclose ends the stream even when it fails, so the destructor must
    // not close it again.
    file_ = nullptr;
    if (isStdout_) {
        if (std::fflush(f) != 0) fail("cannot write");
        return;
    }
    if (std::fclose(f) != 0) fail("cannot finish");
}

void OutputFile::abandon() noexcept {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    file_ = nullptr;
    if (!isStdout_) std::fclose(f);
}

void OutputFile::reopenForUpdate() {
    abandon();
    if (isStdout_) return;
    errno = 0;
    // "r+b" keeps the contents, where "wb" would truncate them. The size is then read from disk,
    // since buffered bytes may never have got there.
    file_ = openFile(path_, "r+b");
    if (file_ == nullptr) fail("cannot reopen");
    std::error_code ec;
    const std::uintmax_t onDisk = std::filesystem::file_size(pathFromUtf8(path_), ec);
    size_ = ec ? 0 : static_cast<std::uint64_t>(onDisk);
}

void OutputFile::fail(const std::string& action) const {
    std::string name = isStdout_ ? "standard output" : "'" + path_ + "'";
    // A closed pipe gets its own exception type so that callers can treat it as a normal end.
    if (errno == EPIPE) throw ReaderGone("the reader of " + name + " closed it");
    std::string reason = errno ? std::strerror(errno) : "unknown reason";
    throw HostError(EXIT_OUTPUT, action + " " + name + " (" + reason + ")",
                    isStdout_ ? "check what reads standard output" : "choose a path in a writable directory with free space");
}

}  // namespace vqrhost
