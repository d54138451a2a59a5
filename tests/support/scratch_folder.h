#pragma once

#include "platform/path_bytes.h"
#include "platform/tree_remover.h"

#include <QTemporaryDir>

namespace qy::test {

// A temporary folder that may hold names that are not UTF-8, which
// QTemporaryDir cannot remove: its tree goes by its bytes.
class ScratchFolder {
public:
    ~ScratchFolder()
    {
        if (m_dir.isValid())
            platform::removeTree(m_dir.path());
    }
    QString path() const { return m_dir.path(); }
    QByteArray bytes() const { return platform::pathBytes(m_dir.path()); }

private:
    QTemporaryDir m_dir;
};

} // namespace qy::test
