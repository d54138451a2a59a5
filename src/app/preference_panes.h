#pragma once

#include "app/preferences_window.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace qy {

class Preferences;

namespace platform {
class Updater;
}

// How libraries open in Final Cut Pro, whether cleaning render files takes
// thumbnails and peaks data too, and how prominent the missing-media warning
// is. Every control writes its preference at once and follows it when it
// changes elsewhere.
class GeneralPreferencesPane : public PreferencesPane {
    Q_OBJECT
public:
    explicit GeneralPreferencesPane(Preferences& preferences, QWidget* parent = nullptr);
    QString identifier() const override { return QStringLiteral("GeneralPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("General"); }

    QRadioButton* openAlongsideButton() const { return m_alongside; }
    QRadioButton* openAloneButton() const { return m_alone; }
    QCheckBox* deleteThumbsButton() const { return m_deleteThumbs; }
    QRadioButton* displayYellowButton() const { return m_yellow; }
    QRadioButton* displayWhiteButton() const { return m_white; }

private:
    void showPreferences();

    Preferences& m_preferences;
    QRadioButton* m_alongside = nullptr;
    QRadioButton* m_alone = nullptr;
    QCheckBox* m_deleteThumbs = nullptr;
    QRadioButton* m_yellow = nullptr;
    QRadioButton* m_white = nullptr;
};

// Automatic update checks, their interval, and a check now.
class SoftwareUpdatesPane : public PreferencesPane {
    Q_OBJECT
public:
    explicit SoftwareUpdatesPane(platform::Updater& updater, QWidget* parent = nullptr);
    QString identifier() const override { return QStringLiteral("SoftwareUpdatesPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("Updates"); }

    QCheckBox* automaticButton() const { return m_automatic; }
    QComboBox* intervalMenu() const { return m_interval; }
    QPushButton* checkNowButton() const { return m_checkNow; }

private:
    platform::Updater& m_updater;
    QCheckBox* m_automatic = nullptr;
    QComboBox* m_interval = nullptr;
    QPushButton* m_checkNow = nullptr;
};

} // namespace qy
