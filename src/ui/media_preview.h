#pragma once

#include <QWidget>

#include <memory>

class QAudioOutput;
class QFile;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QStackedWidget;
class QVideoSink;

namespace qy {

class PictureView;

// A movie or a sound of the preview panel, played with Qt Multimedia: a
// movie stands on its first frame and a sound shows its pictogram, each with
// Play. What cannot be played (a codec the player lacks, a file it cannot
// read, a sound where there is no sound output) shows its description
// instead. The player is made at the first file: until then nothing of Qt
// Multimedia is loaded.
class MediaPreview : public QWidget {
    Q_OBJECT
public:
    enum class Showing { Nothing, Loading, Movie, Sound, Description };

    explicit MediaPreview(QWidget* parent = nullptr);
    ~MediaPreview() override;

    // The file (open for reading) at path, paused on its start; description
    // is shown when it cannot be played.
    void setMedia(const QString& path, std::shared_ptr<QFile> file, const QString& description);
    // Stops and lets go of the file.
    void clear();
    void togglePlaying();
    bool playing() const;

    Showing showing() const { return m_showing; }
    // The movie's frame shown last.
    PictureView* frameView() const { return m_frame; }
    QLabel* descriptionLabel() const { return m_description; }
    QPushButton* playButton() const { return m_play; }
    // Whether the desktop has a sound output to play sounds on.
    static bool soundOutputAvailable();

signals:
    void showingChanged(qy::MediaPreview::Showing showing);

private:
    void makePlayer();
    void setShowing(Showing showing);
    void statusChanged();
    void frameArrived();
    void playingChanged();
    void updateTime();

    QStackedWidget* m_pages;
    QWidget* m_blank;
    PictureView* m_frame;
    QLabel* m_soundIcon;
    QWidget* m_descriptionPage;
    QLabel* m_description;
    QPushButton* m_play;
    QLabel* m_time;
    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QAudioOutput* m_audio = nullptr; // none without a sound output: the player would crash writing to it
    std::shared_ptr<QFile> m_file;
    bool m_frameQueued = false;
    Showing m_showing = Showing::Nothing;
};

} // namespace qy
