#pragma once

#include <string>

// Points a standard descriptor (1 or 2) at a fresh temporary file, or at a pseudo-terminal in
// raw mode, until destroyed; output() gives what has been written there since.
class StreamRedirect {
public:
    enum class Target { File, Terminal };

    explicit StreamRedirect(int fd, Target target = Target::File);
    ~StreamRedirect();
    StreamRedirect(const StreamRedirect&) = delete;
    StreamRedirect& operator=(const StreamRedirect&) = delete;

    std::string output();

private:
    int fd_;
    Target target_;
    int saved_ = -1;
    int reader_ = -1;  // the file itself, or the terminal's master side
    int terminal_ = -1;
    std::string received_;  // what the terminal has handed over so far
};
