#include "window/library_window_controller.h"

#include "window/catalogue.h"
#include "window/library_file_operations.h"

#include <QPointer>

namespace qy {

void LibraryWindowController::installFileOperations()
{
    m_fileOperations = new LibraryFileOperations(this);
    // Discovery leaves what the copies are writing to them.
    QPointer<LibraryFileOperations> operations(m_fileOperations);
    m_catalogue->setPendingCopyDestinations([operations] {
        return operations ? operations->pendingDestinations() : QStringList();
    });
}

} // namespace qy
