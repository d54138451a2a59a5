#include "ui/media_preview.h"

#include "platform/path_bytes.h"
#include "ui/picture_view.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

namespace qy {

namespace {

// Qt picks GStreamer by default, which plays nothing without plugins that are
// not installed with Qt; its FFmpeg backend decodes with the libraries the
// media descriptions already use. A backend the user chose stays.
void chooseMediaBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

QString clock(qint64 milliseconds)
{
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget& widget)
{
    return QIcon::fromTheme(QString::fromLatin1(name), widget.style()->standardIcon(fallback));
}

// Qt 6.4 labels frames of more than 8 bits a sample (ProRes, 10-bit H.264)
// with layouts they do not have and turns them into a green field: such a
// movie is described instead of shown wrong.
bool drawnRight(const QVideoFrame& frame)
{
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_P010:
    case QVideoFrameFormat::Format_P016:
    case QVideoFrameFormat::Format_YUV420P10:
    case QVideoFrameFormat::Format_Y16:
        return false;
    default:
        return true;
    }
}

} // namespace

MediaPreview::MediaPreview(QWidget* parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget)
    , m_blank(new QWidget)
    , m_frame(new PictureView)
    , m_soundIcon(new QLabel)
    , m_descriptionPage(new QWidget)
    , m_description(new QLabel)
    , m_play(new QPushButton)
    , m_time(new QLabel)
{
    m_frame->setEnlarging(true);
    m_frame->setAccessibleName(tr("Movie"));
    m_soundIcon->setAlignment(Qt::AlignCenter);
    m_soundIcon->setPixmap(themeIcon("audio-x-generic", QStyle::SP_MediaVolume, *this).pixmap(96));
    m_soundIcon->setAccessibleName(tr("Sound"));

    auto* movieIcon = new QLabel;
    movieIcon->setPixmap(themeIcon("video-x-generic", QStyle::SP_FileIcon, *this).pixmap(96));
    movieIcon->setAlignment(Qt::AlignCenter);
    m_description->setObjectName(QStringLiteral("mediaDescription"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* descriptionLayout = new QVBoxLayout(m_descriptionPage);
    descriptionLayout->addStretch();
    descriptionLayout->addWidget(movieIcon);
    descriptionLayout->addWidget(m_description);
    descriptionLayout->addStretch();

    m_pages->addWidget(m_blank); // nothing, or a file still loading
    m_pages->addWidget(m_frame);
    m_pages->addWidget(m_soundIcon);
    m_pages->addWidget(m_descriptionPage);

    m_play->setObjectName(QStringLiteral("play"));
    m_play->setAutoDefault(false); // Return starts nothing by surprise
    connect(m_play, &QPushButton::clicked, this, &MediaPreview::togglePlaying);
    m_time->setObjectName(QStringLiteral("mediaTime"));
    auto* controls = new QHBoxLayout;
    controls->addWidget(m_play);
    controls->addWidget(m_time);
    controls->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages, 1);
    layout->addLayout(controls);
    setShowing(Showing::Nothing);
}

MediaPreview::~MediaPreview()
{
    // The player reads the file from its own threads: it stops before the file closes.
    clear();
}

bool MediaPreview::soundOutputAvailable()
{
    chooseMediaBackend();
    return !QMediaDevices::defaultAudioOutput().isNull();
}

void MediaPreview::makePlayer()
{
    if (m_player)
        return;
    chooseMediaBackend();
    m_player = new QMediaPlayer(this);
    m_sink = new QVideoSink(this);
    m_player->setVideoSink(m_sink);
    if (const QAudioDevice output = QMediaDevices::defaultAudioOutput(); !output.isNull()) {
        m_audio = new QAudioOutput(output, this);
        m_player->setAudioOutput(m_audio);
    }
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &MediaPreview::statusChanged);
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] {
        if (m_showing != Showing::Nothing)
            setShowing(Showing::Description);
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &MediaPreview::playingChanged);
    connect(m_player, &QMediaPlayer::positionChanged, this, &MediaPreview::updateTime);
    connect(m_player, &QMediaPlayer::durationChanged, this, &MediaPreview::updateTime);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &MediaPreview::frameArrived);
}

void MediaPreview::setMedia(const QString& path, std::shared_ptr<QFile> file, const QString& description)
{
    clear();
    makePlayer();
    m_file = std::move(file);
    m_description->setText(description);
    setShowing(Showing::Loading);
    // The player is handed the open file: by its name it would open only names in Latin-1.
    m_player->setSourceDevice(m_file.get(), platform::fileUrl(path));
    m_player->pause(); // decodes the first frame
}

void MediaPreview::clear()
{
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
    m_file.reset();
    m_frame->setPicture({});
    m_description->clear();
    setShowing(Showing::Nothing);
}

void MediaPreview::togglePlaying()
{
    if (!m_player || (m_showing != Showing::Movie && m_showing != Showing::Sound))
        return;
    if (playing())
        m_player->pause();
    else
        m_player->play();
}

bool MediaPreview::playing() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

void MediaPreview::statusChanged()
{
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::InvalidMedia:
        setShowing(Showing::Description);
        break;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        // A movie shows once its first frame is there.
        if (m_showing == Showing::Loading && !m_player->hasVideo())
            setShowing(m_player->hasAudio() && m_audio ? Showing::Sound : Showing::Description);
        break;
    default:
        break;
    }
}

void MediaPreview::frameArrived()
{
    const QVideoFrame frame = m_sink->videoFrame();
    if (m_showing == Showing::Nothing || m_showing == Showing::Description || !frame.isValid())
        return;
    if (!drawnRight(frame)) {
        m_player->stop();
        setShowing(Showing::Description);
        return;
    }
    if (m_showing == Showing::Loading)
        setShowing(Showing::Movie);
    // Frames are turned into pictures one at a time, when the window gets to
    // it: those that came meanwhile are skipped, never queued.
    if (m_frameQueued)
        return;
    m_frameQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_frameQueued = false;
        if (m_sink && m_showing == Showing::Movie)
            m_frame->setPicture(m_sink->videoFrame().toImage());
    }, Qt::QueuedConnection);
}

void MediaPreview::playingChanged()
{
    const bool isPlaying = playing();
    m_play->setText(isPlaying ? tr("Pause") : tr("Play"));
    m_play->setIcon(style()->standardIcon(isPlaying ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void MediaPreview::updateTime()
{
    if (!m_player || m_player->duration() <= 0) {
        m_time->clear();
        return;
    }
    m_time->setText(tr("%1 / %2").arg(clock(m_player->position()), clock(m_player->duration())));
}

void MediaPreview::setShowing(Showing showing)
{
    const bool changed = showing != m_showing;
    m_showing = showing;
    const bool playable = showing == Showing::Movie || showing == Showing::Sound;
    switch (showing) {
    case Showing::Movie: m_pages->setCurrentWidget(m_frame); break;
    case Showing::Sound: m_pages->setCurrentWidget(m_soundIcon); break;
    case Showing::Description: m_pages->setCurrentWidget(m_descriptionPage); break;
    default: m_pages->setCurrentWidget(m_blank); break;
    }
    m_play->setVisible(playable);
    m_time->setVisible(playable);
    if (playable) {
        playingChanged();
        updateTime();
    }
    if (changed)
        emit showingChanged(showing);
}

} // namespace qy
