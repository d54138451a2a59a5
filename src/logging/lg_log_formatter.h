#pragma once

#include <QString>

#include <optional>

namespace qy {

class LGLogMessage;
class LGLogger;

// Turns a message into the text a logger writes, or nothing to drop it.
class LGLogFormatter {
public:
    virtual ~LGLogFormatter() = default;

    virtual std::optional<QString> formatLogMessage(const LGLogMessage& message) = 0;
    virtual void didAddToLogger(LGLogger&) {}
    virtual void willRemoveFromLogger(LGLogger&) {}
};

} // namespace qy
