#pragma once

#include "ui/link_text.h"
#include "ui/text_styling.h"

#include <QWidget>

#include <optional>

namespace qy {

// A label whose text holds clickable runs (links and tokens, see
// LinkStrings). The pointer turns into a hand over them; a press and a
// release on the same run hand its value to linkClicked. The keyboard reaches
// the links too (Tab and Shift+Tab move between them, Space or Return follow
// one), and so do screen readers (each link an accessible child with a press
// action). It dims itself for an item that cannot be reached, as TextStyling
// says.
class ClickableTextField : public QWidget {
    Q_OBJECT

public:
    explicit ClickableTextField(QWidget* parent = nullptr);
    explicit ClickableTextField(const AttributedString& text, QWidget* parent = nullptr);

    void setAttributedText(const AttributedString& text);
    const AttributedString& attributedText() const { return m_layout.text(); }
    QString plainText() const { return m_layout.text().text(); }
    // Long lines wrap at the widget's width (off by default: one line per
    // paragraph, at its natural length).
    void setWordWrap(bool wrap);
    bool wordWrap() const { return m_wordWrap; }
    // Wraps the text and asks for no more than this width (0: no limit).
    void setPreferredMaxLayoutWidth(int width);

    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    // The colour the label was designed with; the access styling starts from it.
    void setBaseColor(const QColor& color);
    void setAccessible(bool accessible);
    bool isAccessible() const { return m_accessible; }
    qreal textOpacity() const { return m_opacity; }

    // The parts of link runs, in this widget's coordinates.
    QList<LinkTextLayout::LinkRect> linkRects() const;
    bool clickIsOnLink(const QPoint& position) const;

    // The link runs, one entry per run (its first part), in text order.
    QList<LinkTextLayout::LinkRect> links() const;
    // Follows the link as a click would.
    void followLink(int link);
    // The link the keyboard is on; -1 for none.
    int focusedLink() const { return m_focusedLink; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wordWrap; }
    int heightForWidth(int width) const override;

signals:
    void linkClicked(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The top left corner of the text's box.
    QPointF textOrigin() const;
    std::optional<LinkTextLayout::LinkRect> linkAt(const QPoint& position) const;
    void relayout();
    void applyStyling();

    LinkTextLayout m_layout;
    bool m_wordWrap = false;
    int m_preferredMaxWidth = 0;
    qreal m_naturalWidth = 0; // the text's width on lines of their natural length
    QColor m_textColor;
    QColor m_baseColor;
    bool m_accessible = true;
    qreal m_opacity = 1.0;
    std::optional<qsizetype> m_pressedLink; // start of the run pressed
    int m_focusedLink = -1;
};

} // namespace qy
