// A stand-in plugin: the log layer compiled into a shared library, as each backend carries it.
#include <spdlog/spdlog.h>

#include "log/log_manager.h"

extern "C" __attribute__((visibility("default"))) void orvLogProbe(void** manager,
                                                                   void** default_logger) {
    *manager = &orvane::LogManager::getInstance();
    *default_logger = spdlog::default_logger_raw();
}
