#include "app/back_end_messages.h"

#include <QString>

#include <atomic>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace qy {

namespace {

std::atomic<bool> gVerbose { false };
QtMessageHandler gPrevious = nullptr;
// The C libraries under the player (libvdpau, libva, ALSA among them) print
// their probing with the C library's stderr stream, some only where there is
// a display. glibc lets that stream be pointed elsewhere: outside verbose mode
// it leads nowhere, while the descriptor under it (our own log, child
// processes, the C runtime's fatal errors) stays the terminal.
FILE* gTerminal = nullptr;
FILE* gNowhere = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (gVerbose) {
        gPrevious(type, context, message);
    } else if (type == QtCriticalMsg || type == QtFatalMsg) {
        // Qt would write it to the stream that leads nowhere: written as Qt writes it, to the terminal.
        std::fprintf(gTerminal, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
        std::fflush(gTerminal);
    }
}

} // namespace

void BackEndMessages::install(bool verbose)
{
    if (!gPrevious) {
        gTerminal = stderr;
        gNowhere = std::fopen("/dev/null", "we");
        gPrevious = qInstallMessageHandler(handleMessage);
    }
    setVerbose(verbose);
}

void BackEndMessages::setVerbose(bool verbose)
{
    gVerbose = verbose;
    av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    if (gTerminal)
        stderr = verbose || !gNowhere ? gTerminal : gNowhere;
}

} // namespace qy
