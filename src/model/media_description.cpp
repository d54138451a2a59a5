/*
 * Opens a file with libavformat, puts each picture or sound track into words, and joins these
 * behind the container's name and the length. The tracks decide: without a describable one nothing
 * is returned, not even the container.
 */
#include "model/media_description.h"

#include "platform/path_bytes.h"

#include <QCoreApplication>
#include <QStringList>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qy {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("MediaDescription", text); }

// h:mm:ss, or m:ss under an hour.
QString duration(int64_t microseconds)
{
    // Rounds to the nearest second before choosing the form: 3599.6 s become 3600, so the text is
    // 1:00:00 and not 60:00.
    const int64_t seconds = (microseconds + AV_TIME_BASE / 2) / AV_TIME_BASE;
    const QString minutesAndSeconds = QStringLiteral("%1:%2").arg((seconds / 60) % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    return QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')));
}

QString track(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    const QString name = QString::fromLatin1(avcodec_get_name(codec.codec_id));
    if (codec.codec_type == AVMEDIA_TYPE_VIDEO) {
        QString text = tr("Video: %1, %2\u00d7%3").arg(name).arg(codec.width).arg(codec.height);
        // An unknown rate has a zero in it and is left out; 30000/1001 is written as 29.97.
        if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
            text += tr(", %1 fps").arg(QString::number(av_q2d(stream.avg_frame_rate), 'g', 4));
        return text;
    }
    if (codec.codec_type == AVMEDIA_TYPE_AUDIO)
        return tr("Audio: %1, %2 kHz, %3 channels")
            .arg(name, QString::number(codec.sample_rate / 1000.0, 'g', 4))
            .arg(codec.ch_layout.nb_channels);
    return {};
}

} // namespace

QString describeMediaFile(const QString& path)
{
    AVFormatContext* context = nullptr;
    // On failure libavformat frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&context, platform::pathBytes(path).constData(), nullptr, nullptr) != 0)
        return {};
    avformat_find_stream_info(context, nullptr);
    QStringList tracks;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const QString text = track(*context->streams[i]);
        if (!text.isEmpty())
            tracks << text;
    }
    QStringList parts;
    if (!tracks.isEmpty()) {
        parts << QString::fromUtf8(context->iformat->long_name ? context->iformat->long_name : context->iformat->name);
        // An unknown duration is AV_NOPTS_VALUE, which is negative, and is left out.
        if (context->duration > 0)
            parts << duration(context->duration);
        parts << tracks;
    }
    // The texts are already copies, so closing may free the context.
    avformat_close_input(&context);
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace qy
