#pragma once

class QFileDialog;
class QString;

namespace qy {

// Puts `prompt` on the accept button of Qt's own file dialog and makes the
// buttons wide enough for it: the dialog keeps the width its "Open" or
// "Save" had and would cut a longer prompt at both ends.
void setFileDialogPrompt(QFileDialog* dialog, const QString& prompt);

} // namespace qy
