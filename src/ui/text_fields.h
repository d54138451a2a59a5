#pragma once

#include "ui/text_styling.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

namespace qy {

// A label that dims itself while the item it shows cannot be reached.
class PossiblyInaccessibleLabel : public QLabel {
    Q_OBJECT

public:
    explicit PossiblyInaccessibleLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    // The colour the label was designed with; the access styling starts from it.
    void setBaseColor(const QColor& color);
    QColor baseColor() const { return m_baseColor; }
    void setAccessible(bool accessible);
    bool isAccessible() const { return m_accessible; }
    qreal textOpacity() const;
    // Shows the label as its access says again, after someone else coloured it.
    void restyle() { setAccessible(m_accessible); }

private:
    void apply(const QColor& color, qreal opacity);

    QColor m_textColor;
    QColor m_baseColor;
    bool m_accessible = true;
};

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

// Draws a yellow capsule behind a name label whose name matched the search,
// as wide as the name (never wider than the label and its margins).
class TextFieldHighlightingView : public QWidget {
    Q_OBJECT

public:
    explicit TextFieldHighlightingView(QWidget* parent = nullptr);

    void setTextField(PossiblyInaccessibleLabel* field) { m_field = field; }
    void setShowHighlight(bool show);
    bool showHighlight() const { return m_show; }
    // The capsule's rectangle in this view.
    QRectF highlightRect() const;
    // Its width: the name, the margins on both sides and 4 pixels, at most
    // the field and its margins.
    static qreal highlightWidth(qreal textWidth, qreal margin, qreal fieldWidth);

    static inline const QColor HighlightYellow = QColor(255, 234, 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<PossiblyInaccessibleLabel> m_field;
    bool m_show = false;
    QColor m_savedFieldColor; // the field's colour while the highlight darkens it
    bool m_fieldColorSaved = false;
};

} // namespace qy
