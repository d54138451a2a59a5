/*
 * Corrects an edit by trimming only the text it put in, leaving the text around it alone. An edit
 * is given as the text and selection before it and the whole text after it; the limits work out
 * the inserted part from these and return either nothing or a corrected text with its caret. For a
 * line edit, a snapshot of text and selection is refreshed from the field's signals, so that the
 * state before the edit is still known when textEdited arrives.
 */
#include "ui/text_limits.h"

#include <QLineEdit>
#include <QObject>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>

namespace qy {
namespace {

// The longest start of text that is at most `units` code units long and ends
// on a character boundary.
QString cutAtCharacter(const QString& text, qsizetype units)
{
    if (units <= 0)
        return {};
    if (units >= text.size())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(units);
    // With 5 units allowed and a two-unit emoji at units 4 and 5, position 5 is no boundary; the
    // finder goes back to 4 and the emoji is dropped whole.
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return text.left(std::max<qsizetype>(0, finder.position()));
}

// The text the edit typed or pasted in place of the selection.
QString insertedText(const ProposedEdit& edit)
{
    // Replacing "bc" in "abcd" by "xyz" gives 5 - 4 + 2 = 3 units from position 1. Backspace
    // without a selection gives -1, which is taken as nothing inserted.
    const qsizetype length = edit.proposed.size() - edit.previous.size() + edit.selectionLength;
    return edit.proposed.mid(edit.selectionStart, std::max<qsizetype>(0, length));
}

CorrectedEdit replaceSelection(const ProposedEdit& edit, const QString& inserted)
{
    return CorrectedEdit { edit.previous.left(edit.selectionStart) + inserted
                               + edit.previous.mid(edit.selectionStart + edit.selectionLength),
                           edit.selectionStart + inserted.size() };
}

void limitEdits(QLineEdit* field, std::function<std::optional<CorrectedEdit>(const ProposedEdit&)> limit)
{
    // The text and selection as they were before the edit the user is making.
    struct Before {
        QString text;
        qsizetype start = 0;
        qsizetype length = 0;
    };
    // Shared by the connected lambdas, which keep it alive as long as the connections last.
    auto before = std::make_shared<Before>(Before { field->text(), field->cursorPosition(), 0 });
    const auto remember = [field, before] {
        before->text = field->text();
        before->start = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
        before->length = field->hasSelectedText() ? field->selectedText().size() : 0;
    };
    QObject::connect(field, &QLineEdit::selectionChanged, field, remember);
    // Refreshes only while the text is the remembered one, so a caret move that comes with an edit
    // cannot overwrite the state before that edit.
    QObject::connect(field, &QLineEdit::cursorPositionChanged, field, [field, before, remember] {
        if (field->text() == before->text)
            remember();
    });
    QObject::connect(field, &QLineEdit::textEdited, field, [field, before, limit, remember](const QString& text) {
        if (auto corrected = limit(ProposedEdit { before->text, before->start, before->length, text })) {
            // setText does not emit textEdited, so the limit is not run on its own result. It
            // moves the caret to the end, which is why the caret is placed afterwards.
            field->setText(corrected->text);
            field->setCursorPosition(static_cast<int>(corrected->caret));
        }
        remember();
    });
    // Follows text set by the program: setText clears the modified flag, while a user's edit sets
    // it and is left to textEdited.
    QObject::connect(field, &QLineEdit::textChanged, field, [field, before, remember] {
        if (field->text() != before->text && !field->isModified())
            remember();
    });
}

} // namespace

std::optional<CorrectedEdit> limitLength(const ProposedEdit& edit, qsizetype maximum)
{
    if (edit.proposed.size() <= maximum)
        return std::nullopt;
    // The maximum less what stays of the old text: with a maximum of 10 and 9 units of which 3 are
    // selected, 4 may go in. It is negative when the text was far too long already, and then
    // nothing is inserted.
    const qsizetype room = maximum - edit.previous.size() + edit.selectionLength;
    return replaceSelection(edit, cutAtCharacter(insertedText(edit), room));
}

std::optional<CorrectedEdit> limitFileName(const ProposedEdit& edit)
{
    if (!edit.proposed.contains(QLatin1Char(':')))
        return std::nullopt;
    QString inserted = insertedText(edit);
    // Only the inserted part is stripped; a colon that stood in the name before the edit stays.
    inserted.remove(QLatin1Char(':'));
    return replaceSelection(edit, inserted);
}

void limitLineEdit(QLineEdit* field, qsizetype maximum)
{
    limitEdits(field, [maximum](const ProposedEdit& edit) { return limitLength(edit, maximum); });
}

void limitFileNameLineEdit(QLineEdit* field)
{
    limitEdits(field, [](const ProposedEdit& edit) { return limitFileName(edit); });
}

} // namespace qy
