#pragma once

#include "platform/result.h"

#include <QString>

namespace qy::platform {

// The desktop's list of recently used files: the freedesktop bookmark file
// "recently-used.xbel" in the user's data folder, which file managers and
// open dialogs show. Other programs share it, so every change reads the whole
// list, changes only this application's part and replaces the file at once,
// as they do. A list that is not there is made; one that cannot be read is
// left alone (its other entries would be lost).
class RecentDocuments {
public:
    // $XDG_DATA_HOME/recently-used.xbel, ~/.local/share when it is not set.
    static QString defaultPath();

    // application names this program in the list; command starts it on an
    // entry ("%u" stands for the entry's address).
    RecentDocuments(QString listPath, QString application, QString command);

    // Records the file or folder as used now by this application.
    Status add(const QString& path, const QString& mimeType) const;
    // The file or folder moved from one path to another (renamed or moved by
    // this application): its entry follows it, with its uses and dates, when
    // only this application wrote it; else this application's part of it
    // moves to a new entry and the others' part stays. Nothing happens when
    // this application has no entry for from.
    Status move(const QString& from, const QString& to) const;
    // Takes this application out of the list: the entries only it wrote go,
    // the ones other applications wrote too stay, without it.
    Status removeOwnEntries() const;

private:
    QString m_listPath;
    QString m_application;
    QString m_command;
};

} // namespace qy::platform
