#pragma once

#include "logging/lg_log_formatter.h"

#include <memory>
#include <shared_mutex>
#include <vector>

namespace qy {

class LGLogMessage;

// Chains formatters: each gets the message with the text the previous one
// made; one that drops the message ends the chain. Formatters can be added and
// removed from any thread while loggers format.
class LGMultiFormatter : public LGLogFormatter {
public:
    std::optional<QString> formatLogMessage(const LGLogMessage& message) override;

    // The message with its text replaced by line.
    static LGLogMessage logMessageForLine(const QString& line, const LGLogMessage& original);

    std::vector<std::shared_ptr<LGLogFormatter>> formatters() const;
    void addFormatter(std::shared_ptr<LGLogFormatter> formatter);
    // Removes every occurrence.
    void removeFormatter(const std::shared_ptr<LGLogFormatter>& formatter);
    void removeAllFormatters();
    bool isFormattingWithFormatter(const std::shared_ptr<LGLogFormatter>& formatter) const;

private:
    mutable std::shared_mutex m_mutex;
    std::vector<std::shared_ptr<LGLogFormatter>> m_formatters;
};

} // namespace qy
