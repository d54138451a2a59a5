/*
 * Builds the contents of two row popups and leaves opening, closing and saving to their user. The
 * comment view holds the last known comment beside the editor's text; the difference between them
 * is what counts as an edit, and committing makes them equal again so that it is sent once. The
 * size view turns a total and fractions of it into byte counts with lineSizes(), then hides the
 * lines that have nothing to tell.
 */
#include "ui/row_popup_views.h"

#include "model/byte_count_format.h"
#include "ui/text_fields.h"
#include "ui/text_styling.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <cmath>

namespace qy {

namespace {

void setTextColor(QWidget& widget, QPalette::ColorRole role, const QColor& color)
{
    // Changes a copy of the widget's own palette, so its other colour roles keep their values.
    QPalette palette = widget.palette();
    palette.setColor(role, color);
    widget.setPalette(palette);
}

} // namespace

// CommentPopupView

CommentPopupView::CommentPopupView(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(6);
    m_title = new QLabel;
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    setTextColor(*m_title, QPalette::WindowText, TextStyling::Grey191);
    m_field = new CommentsTextField;
    m_field->setFixedWidth(FieldWidth);
    column->addWidget(m_title);
    column->addWidget(m_field);
    // Starts read-only, in step with m_editable; it has to follow the creation of the field it
    // changes.
    setEditable(false);

    // Escape leaves the comment as the focus leaving does: what was typed is kept.
    connect(m_field, &CommentsTextField::cancelled, this, [this] {
        // Commits before asking to close, because the receiver may hide and discard the view in
        // answer to closeRequested.
        commitIfEdited();
        emit closeRequested();
    });
    connect(m_field, &CommentsTextField::focusLost, this, &CommentPopupView::commitIfEdited);
}

void CommentPopupView::commitIfEdited()
{
    // A read-only view never commits, whatever the field holds.
    if (!m_editable || !isEdited())
        return;
    // The text committed is the comment now: the focus leaving as the popup
    // closes finds nothing more to commit.
    m_comment = text();
    emit committed(m_comment);
}

void CommentPopupView::setTitle(const QString& title)
{
    m_title->setText(title);
    m_field->setAccessibleName(title);
}

QString CommentPopupView::title() const
{
    return m_title->text();
}

void CommentPopupView::setComment(const QString& comment)
{
    // Replaces both the reference and the editor's text, so an edit in progress is lost; a caller
    // that must keep it tests isEdited() first.
    m_comment = comment;
    m_field->setPlainText(comment);
}

QString CommentPopupView::text() const
{
    return m_field->toPlainText();
}

bool CommentPopupView::isEdited() const
{
    return text() != m_comment;
}

void CommentPopupView::setEditable(bool editable)
{
    m_editable = editable;
    m_field->setReadOnly(!editable);
    // Without a focus policy a read-only comment does not take the keyboard on a click or by Tab.
    m_field->setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    // An editable comment sits on a slightly lighter ground.
    QPalette palette = m_field->palette();
    // An alpha of 0 lets the popup's own colour show through behind a read-only comment.
    palette.setColor(QPalette::Base, editable ? QColor(36, 36, 36) : QColor(0, 0, 0, 0));
    m_field->setPalette(palette);
}

void CommentPopupView::startEditing()
{
    // Does nothing on a read-only view, since setFocus() would give it the keyboard in spite of
    // its focus policy.
    if (m_editable)
        m_field->setFocus(Qt::OtherFocusReason);
}

// SizePopupView

SizePopupView::SizePopupView(QWidget* parent)
    : QWidget(parent)
{
    // Both arrays are indexed by Line, so their entries must keep the order of that enum.
    const std::array<QString, LineCount> names { tr("Original Media Files:"), tr("Optimized Media Files:"),
                                                 tr("Proxy Files:"),          tr("Optical Flow Data:"),
                                                 tr("Render Files:"),         tr("Stored Copies of Shared Media:") };
    const std::array<QColor, LineCount> colours { TextStyling::Grey191,   QColor(42, 137, 254), QColor(141, 112, 249),
                                                  QColor(198, 88, 227),   QColor(55, 177, 31),  QColor(0, 214, 206) };
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(3);
    for (int line = 0; line < LineCount; ++line) {
        m_names[line] = new QLabel(names[line]);
        setTextColor(*m_names[line], QPalette::WindowText, colours[line]);
        m_values[line] = new QLabel;
        m_values[line]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setTextColor(*m_values[line], QPalette::WindowText, TextStyling::Grey191);
        grid->addWidget(m_names[line], line, 0);
        grid->addWidget(m_values[line], line, 1);
    }
}

// Each kind gets its share of the total, cut down to whole bytes, and the originals get the rest.
// With a total of 1000 and shares of 0.25 for HQ and 0.5 for Proxy, the kinds take 250 and 500 and
// leave 250. With 0.75 and 0.5 they take 750 and 500, more than the total, so the originals become
// 0 instead of wrapping round below zero.
std::array<uint64_t, SizePopupView::LineCount> SizePopupView::lineSizes(uint64_t total, const PerKind<double>& shares)
{
    std::array<uint64_t, LineCount> sizes {};
    const std::pair<Line, GeneratedMediaKind> kinds[] = { { HQ, GeneratedMediaKind::HQ },
                                                          { Proxy, GeneratedMediaKind::Proxy },
                                                          { Flow, GeneratedMediaKind::Flow },
                                                          { Render, GeneratedMediaKind::Render },
                                                          { Shared, GeneratedMediaKind::Shared } };
    uint64_t generated = 0;
    for (const auto& [line, kind] : kinds) {
        // A negative share counts as 0; so does one that is not a number, because std::max keeps
        // its first argument when the comparison fails.
        const double share = std::max(0.0, shares[kind]);
        // Caps a single kind at the total, so a share of 1.5 of 1000 bytes gives 1000.
        sizes[line] = static_cast<uint64_t>(std::min(share * double(total), double(total)));
        generated += sizes[line];
    }
    // Shares that add up to more than the whole (rounding, a size that moved
    // between two reads) leave no originals rather than an absurd number.
    sizes[Original] = generated < total ? total - generated : 0;
    return sizes;
}

void SizePopupView::setSizes(uint64_t total, const PerKind<double>& shares)
{
    const std::array<uint64_t, LineCount> sizes = lineSizes(total, shares);
    for (int line = 0; line < LineCount; ++line) {
        // Cutting to whole bytes can leave a few that belong to no original: 1001 bytes shared
        // half and half give 500 and 500 and a remainder of 1. The limit of 100 keeps such
        // leftovers from showing as a line.
        const bool shown = line == Original ? sizes[line] >= 100 : sizes[line] != 0;
        m_values[line]->setText(shown ? formatFileByteCount(sizes[line]) : QString());
        m_names[line]->setVisible(shown);
        m_values[line]->setVisible(shown);
    }
}

bool SizePopupView::isLineShown(Line line) const
{
    // Asks for the label's own hidden flag, since isVisible() would be false for every line as
    // long as the popup itself is not on screen.
    return !m_names[line]->isHidden();
}

} // namespace qy
