#pragma once

#include <QString>

namespace qy {

class FolderScanner;

// Told of every library or cache bundle a folder scanner finds, on the main
// thread, one call per bundle.
class FolderScannerDelegate {
public:
    virtual ~FolderScannerDelegate() = default;
    virtual void folderScannerFoundBundle(FolderScanner& scanner, const QString& bundlePath) = 0;
};

} // namespace qy
