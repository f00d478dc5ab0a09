// SPDX-License-Identifier: MIT
// A binary output file with 64-bit positions, or standard output. Every
// failure throws HostError (EXIT_OUTPUT) naming the file, so a full disk
// ends the capture cleanly instead of going unnoticed; a pipe whose reader
// has gone throws ReaderGone instead, since that is the reader's choice.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vqrhost {

// A write to a pipe or FIFO whose reader has closed it (EPIPE): the output
// ends there, as a pipeline's does when its consumer has what it wants.
class ReaderGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // "-" is standard output (no seeking). Creates or truncates the file.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size);
    // Overwrites bytes at an absolute position and returns to the end.
    void writeAt(std::uint64_t position, const void* data, std::size_t size);
    void flush();
    void close();
    // After a failure: lets go of the stream and what its buffer still
    // holds, ignoring errors. Never throws.
    void abandon() noexcept;
    // After abandon(): opens the file again, as it stands on disk, for
    // writeAt() (to patch a header in place, which needs no new space).
    // Throws like the other operations.
    void reopenForUpdate();

    std::uint64_t size() const { return size_; }
    bool seekable() const { return !isStdout_; }
    const std::string& path() const { return path_; }

private:
    [[noreturn]] void fail(const std::string& action) const;

    std::string path_;
    std::FILE* file_ = nullptr;
    bool isStdout_ = false;
    std::uint64_t size_ = 0;
};

}  // namespace vqrhost
