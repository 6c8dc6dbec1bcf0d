#pragma once

#include <spdlog/common.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

// The logger stays incomplete here: every backend file includes this header through the log
// statement, and spdlog's logger, used header-only, would be compiled into each of them.
namespace spdlog {
class logger;
}

namespace orvane {

// Builds a logger named `name` on the one sink with the line pattern (local time) and the level
// that ORVANE_LOG_LEVEL gives, registers it in spdlog's registry and makes it the default logger.
// Throws what spdlog throws; the manager catches it.
std::shared_ptr<spdlog::logger> makeOrvaneLogger(const std::string& name, spdlog::sink_ptr sink);

// The process-wide log manager, configured from the environment when first used. Writes to
// standard output, appends to a file, or writes nothing. No operation throws: a logger that
// cannot be built leaves logging off. Reconfiguration takes no lock; it is meant for start-up,
// exit and explicit reconfiguration, not for use while other threads log.
class LogManager {
public:
    static LogManager& getInstance() noexcept;

    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // True when there is a logger and its level is not off.
    bool isOpen() const noexcept;

    // False when a message at `level` is sure not to be written: the manager is built and its
    // logger's level is above it. Every log statement asks first, most of them with logging
    // off, so it is one load and needs no manager; true before the manager is built.
    static bool mayLog(spdlog::level::level_enum level) noexcept {
        return level >= threshold_.load(std::memory_order_relaxed);
    }

    // True when a message at `level` would be written; nothing needs formatting otherwise.
    bool shouldLog(spdlog::level::level_enum level) const noexcept;

    // Writes one message that is already formatted. A failure to write is dropped.
    void write(spdlog::level::level_enum level, std::string_view message) const noexcept;

    // With true, ORVANE_LOG_FILE (read now) picks a file, or standard output when unset or empty.
    void setOpen(bool open) noexcept;
    void setLogFile(const std::string& path) noexcept;
    void openStdout() noexcept;
    void openFile(const std::string& path) noexcept;
    void installDisabledLogger() noexcept;
    void resetLogger() noexcept;

    // The current logger; null only between resetLogger() and the next installation.
    spdlog::logger* getLogger() const noexcept;

    // The module padded or cut to `width` bytes (10 when width < 1); coloured only while the
    // manager writes to standard output and NO_COLOR is unset or empty. A null or empty colour
    // means grey. Without memory for it the column is empty.
    static std::string format_module_column(std::string_view module, int width,
                                            const char* colour) noexcept;

private:
    explicit LogManager(std::string name) noexcept;

    struct State {
        std::shared_ptr<spdlog::logger> logger;
        bool to_stdout = false;  // decides whether module columns are coloured
    };

    // Makes `logger` (null for none) the current one, and its level the threshold.
    void adopt(std::shared_ptr<spdlog::logger> logger) noexcept;

    State state_;
    std::string name_;
    // The current logger's level as it was installed; below every level until the manager is
    // built, above every level without a logger.
    static constinit inline std::atomic<int> threshold_{-1};
};

}  // namespace orvane
