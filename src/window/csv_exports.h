#pragma once

#include "platform/result.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qy {

class LibraryInstance;
class LibraryWindowController;

// The main window's CSV exports: a save dialog over the window, the rows
// gathered at once and written off the main thread, a failure told over the
// window.
//
// Main thread.
class CSVExports : public QObject {
    Q_OBJECT
public:
    explicit CSVExports(LibraryWindowController& window);

public slots:
    // Asks where, then writes the displayed items as CSV.
    void exportCSV();
    // Asks where, then writes the library's original media as CSV.
    void exportMediaCSV(const std::shared_ptr<qy::LibraryInstance>& library);

private:
    using CSVWrite = Status (*)(const QString& path, const std::vector<QStringList>& rows);
    // name: the file's name suggested, without its extension.
    void saveCSV(const QString& name, std::function<std::vector<QStringList>()> rows, CSVWrite write);

    LibraryWindowController& m_window;
};

} // namespace qy
