#pragma once

#include <QString>

#include <optional>

class QLineEdit;

namespace qy {

// A text field's content after an edit was corrected: the text and where the
// caret goes.
struct CorrectedEdit {
    QString text;
    qsizetype caret = 0;
    bool operator==(const CorrectedEdit&) const = default;
};

// The field's text before an edit with its selection (start, length), and the
// text the edit proposes. Typing or pasting replaces the selection.
struct ProposedEdit {
    QString previous;
    qsizetype selectionStart = 0;
    qsizetype selectionLength = 0;
    QString proposed;
};

// Keeps a text at most `maximum` characters long: a typed or pasted text that
// does not fit is cut (never inside a character made of several code units),
// not refused. Empty when the edit is accepted unchanged. A text that was
// already longer than the maximum never grows.
std::optional<CorrectedEdit> limitLength(const ProposedEdit& edit, qsizetype maximum);

// Keeps a text a bundle name: no ":" (a Mac's path separator, which its
// file names cannot hold). A "/" stays, and so does a name too long for the
// disk, for the rename to refuse with its reason rather than change the name
// unseen. Empty when the edit is accepted unchanged.
std::optional<CorrectedEdit> limitFileName(const ProposedEdit& edit);

// Applies limitLength or limitFileName to every edit the user makes in the
// line edit. Owned by the line edit.
void limitLineEdit(QLineEdit* field, qsizetype maximum);
void limitFileNameLineEdit(QLineEdit* field);

} // namespace qy
