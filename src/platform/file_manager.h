#pragma once

#include <QString>

namespace qy::platform {

// Shows the file or folder selected in the user's file manager (the
// freedesktop FileManager1 service), or opens its parent folder when no
// file manager answers. Never blocks: the request is sent asynchronously.
void revealInFileManager(const QString& path);

} // namespace qy::platform
