#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qy {

class ExternalFileReference;

// What a clickable link of a row's info text hands to the file-list sheet.
// With references the sheet lists their files (highlighting those that
// matched the search) and ignores the file names, folder and matches.
struct MediaLinkInfo {
    QString title;
    QString detail;
    bool showInFinder = false;
    bool allowCopy = false;
    std::vector<std::shared_ptr<ExternalFileReference>> refs;
    QStringList filenames; // inside folder; full paths when folder is empty
    QString folder;
    QStringList matchesSearch; // those of filenames that matched the search
    bool operator==(const MediaLinkInfo&) const = default;
};

// A row's info text: runs of plain text, of links, and of highlighted tokens
// (a count that matched the search), each of which may be a link too.
struct InfoText {
    struct Run {
        QString text;
        bool highlighted = false;
        std::shared_ptr<const MediaLinkInfo> link;
        // Links alike by what they lead to, not by the object made for them.
        bool operator==(const Run& other) const
        {
            return text == other.text && highlighted == other.highlighted
                && (link == other.link || (link && other.link && *link == *other.link));
        }
    };
    std::vector<Run> runs;

    void append(const QString& text, bool highlighted = false, std::shared_ptr<const MediaLinkInfo> link = nullptr)
    {
        runs.push_back(Run { text, highlighted, std::move(link) });
    }
    bool operator==(const InfoText&) const = default;
    QString plainText() const
    {
        QString text;
        for (const Run& run : runs)
            text += run.text;
        return text;
    }
};

} // namespace qy
