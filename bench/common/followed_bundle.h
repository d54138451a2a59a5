#pragma once

#include "model/root_item.h"

#include <QString>

namespace qy::bench {

// A bundle at a path whose file events its volume's stream follows, and
// nothing more: what a stream's set-up needs of a catalogued item.
class FollowedBundle : public RootItem {
public:
    explicit FollowedBundle(QString path) : m_path(std::move(path)) { }
    QString fullPath() const override { return m_path; }
    bool followsFileEvents() const override { return true; }

private:
    QString m_path;
};

} // namespace qy::bench
