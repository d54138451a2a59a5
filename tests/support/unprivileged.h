#pragma once

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qy::test {

inline constexpr uid_t kNobody = 65534;

// Lets the rest of the test run as an unprivileged user: the folders on the
// way to the disk are opened to others meanwhile.
class Unprivileged {
public:
    explicit Unprivileged(const QString& path)
    {
        for (QString folder = QFileInfo(path).path(); folder != QLatin1String("/"); folder = QFileInfo(folder).path()) {
            struct stat st;
            if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
                ::chmod(QFile::encodeName(folder).constData(), st.st_mode | S_IXOTH);
                m_opened.append({ folder, st.st_mode });
            }
        }
        m_ok = setegid(kNobody) == 0 && seteuid(kNobody) == 0;
    }
    ~Unprivileged()
    {
        if (seteuid(0) != 0 || setegid(0) != 0)
            ADD_FAILURE() << "cannot become root again";
        for (const auto& [folder, mode] : m_opened)
            ::chmod(QFile::encodeName(folder).constData(), mode);
    }
    bool ok() const { return m_ok; }

private:
    QList<std::pair<QString, mode_t>> m_opened;
    bool m_ok = false;
};

} // namespace qy::test
