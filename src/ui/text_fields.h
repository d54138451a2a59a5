#pragma once

#include "ui/text_styling.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace qy {

// The in-place name editor: white text while the user edits, the previous
// colour after; Escape gives up the edit and restores the name. With a file
// name extension set, the name stays a valid file name that fits with it.
class EditableTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit EditableTextField(QWidget* parent = nullptr);

    void setTextColor(const QColor& color);
    QColor textColor() const { return m_previousColor; }
    // Keeps the name valid as a file name with this extension.
    void setFileNameExtension(const QString& extension);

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
