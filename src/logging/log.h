#pragma once

#include "logging/lg_log.h"
#include "logging/log_format.h"

#include <atomic>

namespace qy {

// Message flags; the global level is the set of flags that are logged.
enum LogFlag : int {
    LogFlagError = 1,
    LogFlagWarning = 2,
    LogFlagInfo = 4,
    LogFlagDebug = 8,
    LogFlagVerbose = 16,
};

inline constexpr int LogLevelDefault = LogFlagError | LogFlagWarning | LogFlagInfo;
inline constexpr int LogLevelVerbose = LogLevelDefault | LogFlagDebug | LogFlagVerbose;

// The one global level that every call site tests before formatting anything.
extern std::atomic<int> gLogLevel;
// Whether log calls return before their message is written.
extern std::atomic<bool> gLogAsync;

} // namespace qy

#define QY_LOG_IF(flag, ...)                                                                                  \
    do {                                                                                                      \
        if (::qy::gLogLevel.load(std::memory_order_relaxed) & (flag))                                       \
            ::qy::LGLog::log(::qy::gLogAsync.load(std::memory_order_relaxed),                               \
                             ::qy::gLogLevel.load(std::memory_order_relaxed), (flag), 0, __FILE__, __func__, \
                             __LINE__, ::qy::logFormat(__VA_ARGS__));                                         \
    } while (0)

#define LGLogError(...) QY_LOG_IF(::qy::LogFlagError, __VA_ARGS__)
#define LGLogWarn(...) QY_LOG_IF(::qy::LogFlagWarning, __VA_ARGS__)
#define LGLogInfo(...) QY_LOG_IF(::qy::LogFlagInfo, __VA_ARGS__)
#define LGLogDebug(...) QY_LOG_IF(::qy::LogFlagDebug, __VA_ARGS__)
#define LGLogVerbose(...) QY_LOG_IF(::qy::LogFlagVerbose, __VA_ARGS__)
