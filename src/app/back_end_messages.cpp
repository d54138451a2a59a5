#include "app/back_end_messages.h"

#include <QString>

#include <atomic>

extern "C" {
#include <libavutil/log.h>
}

namespace qy {

namespace {

std::atomic<bool> gVerbose { false };
QtMessageHandler gPrevious = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (gVerbose || type == QtCriticalMsg || type == QtFatalMsg)
        gPrevious(type, context, message);
}

} // namespace

void BackEndMessages::install(bool verbose)
{
    // libva prints its own lines while a decoder is looked for; it reads this
    // once, when the player first opens a display.
    if (!qEnvironmentVariableIsSet("LIBVA_MESSAGING_LEVEL"))
        qputenv("LIBVA_MESSAGING_LEVEL", verbose ? "2" : "0");
    if (!gPrevious)
        gPrevious = qInstallMessageHandler(handleMessage);
    setVerbose(verbose);
}

void BackEndMessages::setVerbose(bool verbose)
{
    gVerbose = verbose;
    av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
}

} // namespace qy
