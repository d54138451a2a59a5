#pragma once

#include "cleaning/clean_target.h"

#include <memory>

namespace qy {

class EventCleaningServices;
class LibraryInstance;

// A library (or a cache bundle, which is cleaned the same way) as a clean
// target: its events are cleaned one after another, each inside the bundle.
class LibraryCleanTarget : public CleanTarget {
public:
    // catalogueBundlePath: the library whose catalogue version is checked;
    // a cache gives its library's bundle (or nothing when it has none).
    LibraryCleanTarget(std::shared_ptr<LibraryInstance> library, std::shared_ptr<EventCleaningServices> services,
                       QString catalogueBundlePath);
    LibraryCleanTarget(std::shared_ptr<LibraryInstance> library, std::shared_ptr<EventCleaningServices> services);

    Kind kind() const override { return Kind::Library; }
    QString displayName() const override;
    bool canDoClean() const override;
    QString catalogueBundlePath() const override { return m_catalogueBundlePath; }
    void addToTallies(CleaningTallies& tallies) const override;
    DisposalReport clean(bool deleteCompletely, bool evenIfOriginalIsOffline, const CleanStop& stop) override;

private:
    std::shared_ptr<LibraryInstance> m_library;
    std::shared_ptr<EventCleaningServices> m_services;
    QString m_catalogueBundlePath;
};

} // namespace qy
