#pragma once

#include "ui/text_styling.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace qy {

// The in-place name editor: white text while the user edits, the previous
// colour after; Escape gives up the edit and restores the name. Editing a
// file name, it leaves out what no file name of a Mac can hold.
class EditableTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit EditableTextField(QWidget* parent = nullptr);

    void setTextColor(const QColor& color);
    QColor textColor() const { return m_previousColor; }
    // The text edited is a file name: a ":" typed or pasted is left out.
    void setEditsFileName();

signals:
    // Return or focus leaving with a changed name; not sent after Escape.
    void nameCommitted(const QString& name);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setShownColor(const QColor& color);
    void commit();

    QColor m_previousColor;
    QString m_nameBeforeEditing;
    bool m_editing = false;
};

// The comment editor of the comments popup: up to 750 characters, its
// height following its lines, the caret at the end when it gets the focus.
// Return starts a new line; Escape asks to give the edit up.
class CommentsTextField : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr qsizetype MaximumLength = 750;

    explicit CommentsTextField(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void cancelled();
    void focusLost();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void limitChange(int position, int removed, int added);

    QString m_textBefore;
    bool m_correcting = false;
};

} // namespace qy
