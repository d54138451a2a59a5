#include "logging/log.h"

#include <cstdio>

namespace qy {

std::atomic<int> gLogLevel { LogLevelDefault };
std::atomic<bool> gLogAsync { true };

void LGLog::log(bool, int, int, int, const char*, const char*, int, const QString& message)
{
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace qy
