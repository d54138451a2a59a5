#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <glib.h>

#include <map>

namespace qy::test {

// Reads and writes a desktop recent-files list ("recently-used.xbel") as
// the other applications of the desktop do, through GLib.
class RecentList {
public:
    explicit RecentList(QString path)
        : m_path(std::move(path))
    {
    }

    // Each file's path with the applications that registered it; empty when
    // the list cannot be read.
    std::map<QString, QStringList> entries() const
    {
        std::map<QString, QStringList> result;
        GBookmarkFile* file = g_bookmark_file_new();
        if (g_bookmark_file_load_from_file(file, QFile::encodeName(m_path).constData(), nullptr)) {
            gsize count = 0;
            gchar** uris = g_bookmark_file_get_uris(file, &count);
            for (gsize i = 0; i < count; ++i) {
                gchar* path = g_filename_from_uri(uris[i], nullptr, nullptr);
                gsize applicationCount = 0;
                gchar** applications
                    = g_bookmark_file_get_applications(file, uris[i], &applicationCount, nullptr);
                QStringList names;
                for (gsize a = 0; a < applicationCount; ++a)
                    names << QString::fromUtf8(applications[a]);
                names.sort();
                result[QFile::decodeName(path)] = names;
                g_strfreev(applications);
                g_free(path);
            }
            g_strfreev(uris);
        }
        g_bookmark_file_free(file);
        return result;
    }

    // How many uses of the file the application registered (0 when none).
    int uses(const QString& application, const QString& filePath) const
    {
        GBookmarkFile* file = g_bookmark_file_new();
        gchar* uri = g_filename_to_uri(QFile::encodeName(filePath).constData(), nullptr, nullptr);
        guint count = 0;
        if (!g_bookmark_file_load_from_file(file, QFile::encodeName(m_path).constData(), nullptr)
            || !g_bookmark_file_get_application_info(
                file, uri, application.toUtf8().constData(), nullptr, &count, nullptr, nullptr))
            count = 0;
        g_free(uri);
        g_bookmark_file_free(file);
        return int(count);
    }

    // The file registered as used by another application.
    bool registerAs(const QString& application, const QString& filePath) const
    {
        GBookmarkFile* file = g_bookmark_file_new();
        g_bookmark_file_load_from_file(file, QFile::encodeName(m_path).constData(), nullptr);
        gchar* uri = g_filename_to_uri(QFile::encodeName(filePath).constData(), nullptr, nullptr);
        g_bookmark_file_set_mime_type(file, uri, "text/plain");
        g_bookmark_file_add_application(file, uri, application.toUtf8().constData(), "other %u");
        const bool written = g_bookmark_file_to_file(file, QFile::encodeName(m_path).constData(), nullptr);
        g_free(uri);
        g_bookmark_file_free(file);
        return written;
    }

private:
    QString m_path;
};

} // namespace qy::test
