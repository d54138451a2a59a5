/*
 * Splits a path after its last slash, and compares or joins the halves without an intermediate
 * string.
 */
#include "model/folder_and_name.h"

#include "platform/keyed_archiver.h"

#include <algorithm>

namespace qy {

FolderAndName::FolderAndName(const QString& path)
{
    // "/a/b" gives "/a/" and "b"; a bare "b" leaves the folder null.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        m_name = path;
        return;
    }
    m_folder = path.left(slash + 1);
    m_name = path.mid(slash + 1);
}

bool FolderAndName::names(const QString& path) const
{
    return path.size() == m_folder.size() + m_name.size() && path.startsWith(m_folder)
        && QStringView(path).sliced(m_folder.size()) == m_name;
}

QString FolderAndName::pathIn(platform::KeyedArchiver& archiver) const
{
    if (m_folder.isNull())
        return m_name;
    // The inner copy returns the position just past the folder, where the name starts.
    return archiver.text(m_folder.size() + m_name.size(), [this](QChar* out) {
        std::copy_n(m_name.constData(), m_name.size(), std::copy_n(m_folder.constData(), m_folder.size(), out));
    });
}

} // namespace qy
