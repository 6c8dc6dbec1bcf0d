/*
 * Catches what the process writes to a standard descriptor by putting another file under that
 * number. The constructor keeps a duplicate of the original, which the destructor puts back. The
 * stdio buffers are flushed at both points and before each read, so text printed earlier stays out
 * of the capture and text printed meanwhile is not missed.
 */
#include "stream_redirect.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

int checked(int result, std::string_view what) {
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed, errno " + std::to_string(errno));
    return result;
}

}  // namespace

StreamRedirect::StreamRedirect(int fd, Target target) : fd_(fd), target_(target) {
    std::fflush(nullptr);
    saved_ = checked(dup(fd), "dup");
    int writer = -1;
    if (target == Target::File) {
        char name[] = "/tmp/orv_log_redirect_XXXXXX";
        reader_ = writer = checked(mkstemp(name), "mkstemp");
        // Only the name goes away; the open descriptors keep the file alive until they are closed.
        unlink(name);
    } else {
        reader_ = checked(posix_openpt(O_RDWR | O_NOCTTY), "posix_openpt");
        checked(grantpt(reader_), "grantpt");
        checked(unlockpt(reader_), "unlockpt");
        terminal_ = writer = checked(open(ptsname(reader_), O_RDWR | O_NOCTTY), "open terminal");
        termios mode{};
        checked(tcgetattr(terminal_, &mode), "tcgetattr");
        cfmakeraw(&mode);  // no "\r\n" for "\n"
        checked(tcsetattr(terminal_, TCSANOW, &mode), "tcsetattr");
    }
    checked(dup2(writer, fd), "dup2");
}

StreamRedirect::~StreamRedirect() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(reader_);
    if (terminal_ >= 0) close(terminal_);
}

std::string StreamRedirect::output() {
    std::fflush(nullptr);
    char buffer[4096];
    if (target_ == Target::File) {
        std::string text;
        // The reader shares its file offset with the redirected descriptor. pread leaves that
        // offset alone, where read would move the place of the next write, and each call returns
        // the text from the start.
        for (off_t at = 0;;) {
            const ssize_t n =
                checked(static_cast<int>(pread(reader_, buffer, sizeof buffer, at)), "pread");
            if (n == 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }
    // A terminal hands written bytes over asynchronously: read until it stays quiet for a moment.
    pollfd ready{reader_, POLLIN, 0};
    while (poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN) != 0) {
        const ssize_t n = read(reader_, buffer, sizeof buffer);
        if (n <= 0) break;
        // Reading takes the bytes out of the terminal, so they are kept for later calls.
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
}
