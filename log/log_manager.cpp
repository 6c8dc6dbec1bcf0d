#include "log/log_manager.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace orvane {
namespace {

// Bracketed timestamp in 256-colour foreground 19, then foreground 0, then the level cut or padded
// to four characters inside spdlog's level-colour range.
constexpr const char* kPattern = "\033[38;5;19m[%Y-%m-%d %H:%M:%S.%e]\033[38;5;0m %^%-4!l%$ | %v";
constexpr const char* kGrey = "\033[90m";
constexpr const char* kColourReset = "\033[0m";

// Unset or empty means everything. A plain decimal number of at most 6 is the level itself; any
// other text, a larger number included (however many digits), goes to spdlog's name lookup,
// which answers off for what it does not know.
spdlog::level::level_enum levelFromEnvironment() {
    const char* text = std::getenv("ORVANE_LOG_LEVEL");
    if (text == nullptr || *text == '\0') return spdlog::level::trace;
    const std::string_view value(text);
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned number = 0;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), number);
        if (result.ec == std::errc{} && number <= static_cast<unsigned>(spdlog::level::off))
            return static_cast<spdlog::level::level_enum>(number);
    }
    return spdlog::level::from_str(std::string(value));
}

// Read on the first call, which comes with the first column made while writing to standard
// output, and remembered for the rest of the process.
bool noColour() {
    static const bool no_colour = [] {
        const char* value = std::getenv("NO_COLOR");
        return value != nullptr && *value != '\0';
    }();
    return no_colour;
}

// The logger on the sink that make_sink creates, or null after report() has described why not.
template <class MakeSink, class Report>
std::shared_ptr<spdlog::logger> tryMakeLogger(const std::string& name, MakeSink make_sink,
                                              Report report) noexcept {
    try {
        return makeOrvaneLogger(name, make_sink());
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown error");
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<spdlog::logger> makeOrvaneLogger(const std::string& name, spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    logger->set_level(levelFromEnvironment());
    // Every line reaches its sink at once: a log file is read while the program runs, and the
    // lines before a crash are the ones that matter.
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    return logger;
}

LogManager& LogManager::getInstance() noexcept {
    static LogManager instance("orvane");
    return instance;
}

LogManager::LogManager(std::string name) noexcept : name_(std::move(name)) {
    const char* enable = std::getenv("ORVANE_LOG_ENABLE");
    setOpen(enable != nullptr && std::strtol(enable, nullptr, 10) != 0);
}

LogManager::~LogManager() {
    setOpen(false);
    adopt(nullptr);
}

bool LogManager::isOpen() const noexcept {
    return state_.logger != nullptr && state_.logger->level() != spdlog::level::off;
}

bool LogManager::shouldLog(spdlog::level::level_enum level) const noexcept {
    return state_.logger != nullptr && state_.logger->should_log(level);
}

void LogManager::adopt(std::shared_ptr<spdlog::logger> logger) noexcept {
    threshold_.store(logger != nullptr ? logger->level() : spdlog::level::n_levels,
                     std::memory_order_relaxed);
    state_.logger = std::move(logger);
}

void LogManager::write(spdlog::level::level_enum level, std::string_view message) const noexcept {
    try {
        if (state_.logger != nullptr)
            state_.logger->log(level, spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
    }
}

void LogManager::setOpen(bool open) noexcept {
    if (!open) {
        installDisabledLogger();
        return;
    }
    const char* path = std::getenv("ORVANE_LOG_FILE");
    if (path != nullptr && *path != '\0') {
        try {
            openFile(path);
        } catch (...) {  // no memory for the path: stay off
            installDisabledLogger();
        }
    } else {
        openStdout();
    }
}

void LogManager::setLogFile(const std::string& path) noexcept { openFile(path); }

void LogManager::openStdout() noexcept {
    resetLogger();
    state_.to_stdout = true;
    adopt(tryMakeLogger(
        name_,
        [] {
            return std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
                spdlog::color_mode::automatic);
        },
        [](const char* why) {
            std::fprintf(stderr, "Failed to create stdout logger (%s)\n", why);
        }));
    if (state_.logger == nullptr) installDisabledLogger();
}

void LogManager::openFile(const std::string& path) noexcept {
    resetLogger();
    state_.to_stdout = false;
    adopt(tryMakeLogger(
        name_, [&path] { return std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false); },
        [&path](const char* why) {
            std::fprintf(stderr, "Failed to open log file: %s (%s)\n", path.c_str(), why);
        }));
    if (state_.logger == nullptr) installDisabledLogger();
}

void LogManager::installDisabledLogger() noexcept {
    resetLogger();
    state_.to_stdout = false;
    try {
        auto logger = std::make_shared<spdlog::logger>(
            name_, std::make_shared<spdlog::sinks::null_sink_st>());
        logger->set_level(spdlog::level::off);
        spdlog::register_logger(logger);
        spdlog::set_default_logger(logger);
        adopt(std::move(logger));
    } catch (...) {  // without a logger isOpen() is false just the same
    }
}

void LogManager::resetLogger() noexcept {
    if (state_.logger == nullptr) return;
    try {
        state_.logger->flush();
        // Dropping the name first lets the next logger register under it.
        spdlog::drop(name_);
    } catch (...) {  // the registry's lock failed: forget the logger all the same
    }
    adopt(nullptr);
}

spdlog::logger* LogManager::getLogger() const noexcept { return state_.logger.get(); }

std::string LogManager::format_module_column(std::string_view module, int width,
                                             const char* colour) noexcept {
    if (width < 1) width = 10;
    try {
        std::string column(module.substr(0, static_cast<std::size_t>(width)));
        column.resize(static_cast<std::size_t>(width), ' ');
        if (!getInstance().state_.to_stdout || noColour()) return column;
        const char* lead = (colour != nullptr && *colour != '\0') ? colour : kGrey;
        return lead + column + kColourReset;
    } catch (...) {
        return {};
    }
}

}  // namespace orvane
