/*
 * Paints the rows of the library outline and answers what lies under a point, which controls the
 * keyboard can reach and which tips to show. A model index supplies a RowState and a cell type,
 * cellGeometry turns these into rectangles, and painting, hit testing and tool tips work from the
 * same rectangles and the same text layout. Hover, press and focus are stored as an index with a
 * RowHit, which the paint methods compare with the control they are drawing. Bars whose values
 * change are animated by a timer that emits animationFrame, while paintBar works out the frame to
 * show from the elapsed time.
 */
#include "ui/library_cell_delegate.h"

#include "model/row_state.h"
#include "platform/keyboard_focus.h"
#include "ui/kind_checkbox.h"
#include "ui/value_formats.h"
#include "ui/row_images.h"
#include "ui/text_fields.h"

#include <QAbstractItemModel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ranges>

namespace qy {

namespace {

const QColor kLightGrey(191, 191, 191);
const QColor kDarkGrey(140, 140, 140);
const QColor kNearWhite(254, 254, 254);
const QColor kSearchName = QColor::fromRgbF(0.1, 0.1, 0.1);
const QColor kHighlightYellow(255, 234, 0);
const QColor kProgress(96, 48, 140, qRound(0.85 * 255));
const QColor kProgressRest(26, 26, 26, qRound(0.85 * 255));
const QColor kEditorBackground(18, 18, 18);
constexpr qint64 kBarAnimationMs = 100;
// The exports button's image for an item with nothing exported: nothing to
// list, so the button is greyed and cannot be pressed.
const QString kNoExportsImage = QStringLiteral("shared-off");

// A text in grey 140 or 191 of an item that cannot be reached turns
// near-white at 35 % opacity; any other colour keeps itself at 50 %.
void setTextColour(QPainter& painter, const QColor& base, bool accessible)
{
    // The opacity set below replaces the painter's own instead of multiplying it, so callers save
    // the painter or reset the opacity afterwards.
    if (accessible) {
        painter.setPen(base);
        return;
    }
    if (base == kDarkGrey || base == kLightGrey) {
        painter.setPen(kNearWhite);
        painter.setOpacity(0.35);
    } else {
        painter.setPen(base);
        painter.setOpacity(0.5);
    }
}

QFont nameFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont smallFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11);
    return font;
}

QFont columnFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

struct RunBox {
    int run = -1; // -1 for the plain label
    QRectF rect;
    QString text;
    bool highlighted = false;
    bool link = false;
};

// The info line as laid out in its field; `cut` when it did not fit and ends
// with an ellipsis.
struct InfoLine {
    std::vector<RunBox> boxes;
    bool cut = false;
};

const QString kEllipsis(QChar(0x2026));

// The longest start of text (cut between characters, trailing spaces
// dropped) that fits in width with an ellipsis after it; empty when not even
// one character does.
QString startBeforeEllipsis(const QString& text, const QFontMetricsF& metrics, double width)
{
    // Holds the character boundaries strictly inside the text: "abc" gives 1 and 2. The whole text
    // is no candidate, since callers come here once it is known not to fit.
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0 && finder.position() < text.size())
        cuts.push_back(finder.position());
    // Dropping the trailing spaces keeps the ellipsis right behind the last visible character.
    auto start = [&](size_t cut) {
        QString kept = text.left(cuts[cut]);
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
        return kept;
    };
    // Longer starts are wider: the longest that fits is found by halving.
    const auto cutIndexes = std::views::iota(size_t(0), cuts.size());
    // The search relies on the widths not shrinking from one cut to the next. With five cuts of
    // which the first three fit, it stops at index 3, and start(2) is the longest that fits.
    const auto firstTooWide = std::ranges::partition_point(
        cutIndexes, [&](size_t cut) { return metrics.horizontalAdvance(start(cut) + kEllipsis) <= width; });
    const size_t fitting = firstTooWide == cutIndexes.end() ? cuts.size() : *firstTooWide;
    // The result can also be empty when the part that fits consists of spaces.
    return fitting == 0 ? QString() : start(fitting - 1);
}

// The text, or as much of its start as fits in width followed by an ellipsis.
QString elidedText(const QString& text, const QFont& font, double width)
{
    // When no character fits beside it the ellipsis stands alone, and when even that is too wide
    // nothing is drawn. A result that differs from text therefore means that it was cut, which
    // nameIsCut relies on.
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString start = startBeforeEllipsis(text, metrics, width);
    return metrics.horizontalAdvance(kEllipsis) <= width ? start + kEllipsis : QString();
}

// Lays the info text out on one line: plain runs, links (underlined) and
// highlighted tokens (a yellow capsule half its height wider on each side).
// A text wider than its field keeps the runs that fit whole and ends with
// the next one cut short and an ellipsis, so that what is drawn, what is hit
// and what the keyboard reaches are the same boxes.
InfoLine layoutInfoText(const RowState& row, const QFont& font, const QRect& rect)
{
    struct Piece {
        int run;
        QString text;
        bool highlighted;
        bool link;
    };
    std::vector<Piece> pieces;
    // Without runs the plain label becomes a single piece. Its run of -1 matches no entry of
    // infoText.runs, and it is not a link.
    if (row.infoText.runs.empty()) {
        if (!row.label.isEmpty())
            pieces.push_back({ -1, row.label, false, false });
    } else {
        for (size_t i = 0; i < row.infoText.runs.size(); ++i) {
            const InfoText::Run& run = row.infoText.runs[i];
            pieces.push_back({ static_cast<int>(i), run.text, run.highlighted, run.link != nullptr });
        }
    }

    const QFontMetricsF metrics(font);
    // The line is centred vertically and is no taller than its field. The height also sets the
    // capsule's rounding, so it goes into the width of highlighted pieces.
    const double height = std::min<double>(rect.height(), metrics.height() + 2);
    const double top = rect.top() + (rect.height() - height) / 2;
    // A highlighted piece gets half the height as padding on each side: with a height of 14, a
    // text 40 wide takes 54.
    auto widthOf = [&](const Piece& piece) {
        return metrics.horizontalAdvance(piece.text) + (piece.highlighted ? height : 0.0);
    };
    double total = 0;
    for (const Piece& piece : pieces)
        total += widthOf(piece);

    InfoLine line;
    // The whole line is measured first, because whether room must be kept for an ellipsis has to
    // be known before the first piece is placed.
    line.cut = total > rect.width();
    const double room = rect.width() - (line.cut ? metrics.horizontalAdvance(kEllipsis) : 0.0);
    double x = rect.left();
    for (const Piece& piece : pieces) {
        const double width = widthOf(piece);
        // Take a field 100 wide, an ellipsis of 10 and pieces of 50 and 60. The total of 110 is
        // too wide, so room is 90: the first piece stays whole, and the second would end at 110
        // and is cut to the 50 that are left.
        if (!line.cut || x + width - rect.left() <= room) {
            line.boxes.push_back({ piece.run, QRectF(x, top, width, height), piece.text, piece.highlighted, piece.link });
            x += width;
            continue;
        }
        const double padding = piece.highlighted ? height : 0.0;
        // QRect::right() is the last pixel inside, so the 1 gives the true right edge. The
        // ellipsis is part of the width measured, which is why the full remainder is passed and
        // not room.
        const QString start = startBeforeEllipsis(piece.text, metrics, rect.right() + 1 - x - padding);
        if (start.isEmpty()) {
            // A lone ellipsis is neither a link nor a token.
            line.boxes.push_back(
                { piece.run, QRectF(x, top, metrics.horizontalAdvance(kEllipsis), height), kEllipsis, false, false });
        } else {
            const QString text = start + kEllipsis;
            line.boxes.push_back({ piece.run, QRectF(x, top, metrics.horizontalAdvance(text) + padding, height), text,
                                   piece.highlighted, piece.link });
        }
        // A cut line ends here with its one shortened piece; the pieces after it get no box and so
        // can be neither drawn nor hit.
        break;
    }
    return line;
}

// The row's cell: its name and info line take the room of the buttons it
// does not show.
OutlineColumns::CellGeometry cellGeometry(LibraryCellType type, const QRect& rect, const RowState& row)
{
    return OutlineColumns::cell(type, rect, row.openInFinalCutButton, row.externalMediaButton);
}

// Asks the same elidedText that paintName draws with, so the tip with the full name appears just
// when the drawn name is short. It needs the font of the drawn name for that.
bool nameIsCut(const RowState& row, const QFont& font, const QRect& rect)
{
    return elidedText(row.name, font, rect.width()) != row.name;
}

// A hidden box gives a null rectangle, which the painting code skips as empty.
QRect visibleCheckbox(const RowState& row, GeneratedMediaKind kind, const OutlineColumns::CellGeometry& g)
{
    return row.checkboxes[kind].visible ? g.checkboxes[kind] : QRect();
}

} // namespace

// The digit is the kind's place in kBoxOrder, counted from 1, so the third kind gets Alt+3. The
// kind has to be in that list, and reordering the list moves the shortcuts.
QKeySequence boxKey(GeneratedMediaKind kind)
{
    const auto found = std::find(std::begin(kBoxOrder), std::end(kBoxOrder), kind);
    return QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + int(found - std::begin(kBoxOrder))));
}

LibraryCellDelegate::LibraryCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    // The clock runs for the delegate's whole life. A bar's start is a reading of it, and a start
    // of -1 marks a bar at rest.
    m_clock.start();
    m_animationTimer.setInterval(16);
    connect(&m_animationTimer, &QTimer::timeout, this, [this] {
        // Frames are computed in paintBar when a row is painted, so whoever receives this signal
        // has to repaint the rows for the bars to move.
        emit animationFrame();
        // Stops once every animation has ended and been drawn at its target.
        bool running = false;
        // The extra 16 ms is one timer interval. A bar started at 1000 counts as running until
        // 1116, which leaves time for a tick after its end at 1100 that draws it at its target.
        for (const BarAnimation& bar : std::as_const(m_bars))
            running = running || (bar.start >= 0 && m_clock.elapsed() - bar.start < kBarAnimationMs + 16);
        if (!running)
            m_animationTimer.stop();
    });
}

// An index without this role converts to 0 and so passes for the type with that value; callers
// check rowState for null before they trust the type.
LibraryCellType LibraryCellDelegate::cellType(const QModelIndex& index)
{
    return static_cast<LibraryCellType>(index.data(LibraryCellTypeRole).toInt());
}

// The pointer is borrowed from the model and is null when the index carries no row state, so each
// caller tests it first. paintBar also uses the address as the key of a row's animation.
const RowState* LibraryCellDelegate::rowState(const QModelIndex& index)
{
    return index.data(RowStateRole).value<const RowState*>();
}

// The height is the same for every row, whatever it shows; the width is handed back as given.
QSize LibraryCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), OutlineColumns::kRowHeight);
}

// Empty when the index has no row state. The editor is placed from this rectangle, so it follows
// the room that the name gains from buttons the row does not show.
QRect LibraryCellDelegate::nameRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const RowState* row = rowState(index);
    return row ? cellGeometry(cellType(index), option.rect, *row).name : QRect();
}

QWidget* LibraryCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const
{
    auto* editor = new EditableTextField(parent);
    editor->setObjectName(QStringLiteral("libraryNameEditor"));
    editor->setAccessibleName(tr("Library name"));
    editor->setAccessibleDescription(tr("Return renames the library on disk; Escape keeps its name."));
    // The same font as paintName uses, so the letters keep their size when editing starts.
    editor->setFont(nameFont(option.font));
    editor->setEditsFileName();
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, kEditorBackground);
    palette.setColor(QPalette::Highlight, platform::focusMarkColour().darker(160));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    editor->setPalette(palette);
    editor->setAutoFillBackground(true);
    editor->setTextColor(kLightGrey);
    return editor;
}

void LibraryCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* field = qobject_cast<QLineEdit*>(editor);
    if (!field)
        return;
    // Set once, when the editor opens: a refill of the row while the user
    // types must not undo the typing.
    if (field->property("filled").toBool())
        return;
    // The mark sits on the editor widget itself, so the next editor that createEditor makes starts
    // without it and is filled again.
    field->setProperty("filled", true);
    field->setText(index.data(Qt::EditRole).toString());
    field->selectAll();
}

// Writes only when the text differs from the model's, so closing the editor without a change does
// not ask the model for a rename.
void LibraryCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    const auto* field = qobject_cast<const QLineEdit*>(editor);
    if (field && field->text() != index.data(Qt::EditRole).toString())
        model->setData(index, field->text(), Qt::EditRole);
}

void LibraryCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    QRect rect = nameRect(option, index);
    // A little taller than the name and starting a little to its left, so
    // that the text stays where the name was drawn.
    const int height = std::max(rect.height(), QFontMetrics(editor->font()).height() + 6);
    // For a name at left 50, top 10, 200 wide and 18 high, with a font 16 high, the height becomes
    // 22 and the editor starts at left 47, top 8, and is 206 wide. The 3 px at each end make up
    // for the field's inner margin.
    rect = QRect(rect.left() - 3, rect.center().y() - height / 2 + 1, rect.width() + 6, height);
    editor->setGeometry(rect);
}

// This setter and the two after it only store the control; they request no repaint, so the caller
// has to update the rows that lose or gain the look.
void LibraryCellDelegate::setHover(const QModelIndex& index, const RowHit& hit)
{
    m_hoverIndex = index;
    m_hover = hit;
}

void LibraryCellDelegate::setPressed(const QModelIndex& index, const RowHit& hit)
{
    m_pressedIndex = index;
    m_pressed = hit;
}

void LibraryCellDelegate::setKeyboardFocus(const QModelIndex& index, const RowHit& hit)
{
    m_focusIndex = index;
    m_focus = hit;
}

// The valid check keeps a cleared index from matching another invalid one. The RowHit that the
// painting code builds for a control has to compare equal to the one stored from hitTest, or the
// control shows no hover. isPressed and isFocused work the same way.
bool LibraryCellDelegate::isHover(const QModelIndex& index, const RowHit& hit) const
{
    return m_hoverIndex.isValid() && m_hoverIndex == index && m_hover == hit;
}

bool LibraryCellDelegate::isPressed(const QModelIndex& index, const RowHit& hit) const
{
    return m_pressedIndex.isValid() && m_pressedIndex == index && m_pressed == hit;
}

bool LibraryCellDelegate::isFocused(const QModelIndex& index, const RowHit& hit) const
{
    return m_focusIndex.isValid() && m_focusIndex == index && m_focus == hit;
}

// The bars are not touched here. paintBar finds a new target the next time each row is painted and
// moves the bar there, or jumps when animation is off.
void LibraryCellDelegate::setProportionalBars(bool proportional)
{
    m_proportional = proportional;
}

void LibraryCellDelegate::setBiggestSize(uint64_t size)
{
    if (size == m_biggestSize)
        return;
    m_biggestSize = size;
    // Without proportional bars the size is just remembered, ready for when they are switched on.
    if (!m_proportional)
        return;
    // A new scale is shown at once: bars that are moving keep moving, towards
    // and from the new scale.
    for (BarAnimation& bar : m_bars) {
        // Both ends get the new scale. Changing the target alone would make the scale itself
        // glide, and leaving it to paintBar would make each bar differ from its target and start
        // an animation.
        bar.from.scaleSize = static_cast<double>(size);
        bar.to.scaleSize = static_cast<double>(size);
    }
}

// Returns the first control that matches, so the order of the tests decides where areas overlap.
// The disclosure comes before the progress area, which keeps the cancel button within reach of the
// pointer while a job runs. A null row, a point outside the cell or a spot without a control gives
// an empty hit.
RowHit LibraryCellDelegate::hitTest(const QStyleOptionViewItem& option, const QModelIndex& index,
                                    const QPoint& pos) const
{
    const RowState* row = rowState(index);
    if (!row || !option.rect.contains(pos))
        return {};
    const LibraryCellType type = cellType(index);
    const OutlineColumns::CellGeometry g = cellGeometry(type, option.rect, *row);
    // A busy library's disclosure is its cancel button, children or not.
    if ((option.state & QStyle::State_Children || !row->operation.isEmpty()) && g.disclosure.contains(pos))
        return { RowControl::Disclosure, GeneratedMediaKind::HQ, -1, g.disclosure };
    if (index.data(RowProgressRole).isValid() && g.progress.contains(pos))
        return { RowControl::Progress, GeneratedMediaKind::HQ, -1, g.progress };
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        // The point is tested against the box's hit area, but the hit carries the box as drawn,
        // which is what paintCheckbox compares with. Disabled boxes are reported too; isEnabled
        // tells them apart.
        if (row->checkboxes[kind].visible && g.checkboxHits[kind].contains(pos))
            return { RowControl::Checkbox, kind, -1, g.checkboxes[kind] };
    }
    struct Candidate {
        RowControl control;
        QRect rect;
        bool shown;
    };
    // The shown flags have to follow the conditions in paintLibraryCell, or a button could be
    // pressed where none is drawn. A greyed exports or menu button counts as not shown here and is
    // reported by disabledControls instead.
    const Candidate buttons[] = {
        { RowControl::OpenInFinalCut, g.openInFinalCut, row->openInFinalCutButton },
        { RowControl::ExternalMedia, g.externalMedia, row->externalMediaButton },
        { RowControl::Exports, g.exports, !row->exportsImage.isEmpty() && row->exportsImage != kNoExportsImage },
        { RowControl::Comments, g.comments,
          !row->commentImage.isEmpty() && type != LibraryCellType::Cache && type != LibraryCellType::CacheEvent
              && type != LibraryCellType::MediaFolder && type != LibraryCellType::MediaFolderEvent },
        { RowControl::Menu, g.menu, row->menuEnabled },
        { RowControl::BarGraph, g.barGraph, row->barGraph.has_value() },
    };
    for (const Candidate& candidate : buttons) {
        if (candidate.shown && candidate.rect.contains(pos))
            return { candidate.control, GeneratedMediaKind::HQ, -1, candidate.rect };
    }
    // Links are looked for last, with the layout and font the line is painted with, so a shortened
    // link is hit just where its shortened text stands. The rectangle is trimmed to the field
    // because rounding outwards can reach past it.
    if (!g.label.isEmpty() && g.label.contains(pos)) {
        for (const RunBox& box : layoutInfoText(*row, smallFont(option.font), g.label).boxes) {
            if (box.link && box.rect.contains(pos))
                return { RowControl::Link, GeneratedMediaKind::HQ, box.run, box.rect.toAlignedRect() & g.label };
        }
    }
    return {};
}

// Works from the hit test, so a tip belongs to the control that a click at the same spot would
// reach. Full texts of shortened lines come first, then the cancel button, then the tips for boxes
// and gain.
QString LibraryCellDelegate::toolTip(const QStyleOptionViewItem& option, const QModelIndex& index,
                                     const QPoint& pos) const
{
    const RowState* row = rowState(index);
    if (!row)
        return {};
    const LibraryCellType type = cellType(index);
    const OutlineColumns::CellGeometry g = cellGeometry(type, option.rect, *row);
    const RowHit hit = hitTest(option, index, pos);
    // A name or info line cut short shows itself whole.
    if (hit.control == RowControl::None || hit.control == RowControl::Link) {
        if (g.name.contains(pos) && nameIsCut(*row, nameFont(option.font), g.name))
            return row->name;
        if (g.label.contains(pos) && layoutInfoText(*row, smallFont(option.font), g.label).cut)
            return row->label;
    }
    if (hit.control == RowControl::Disclosure && !row->operation.isEmpty())
        return tr("Cancel %1").arg(row->operation);
    // This compares the numeric order of LibraryCellType: types declared after MediaFolderEvent
    // get no tips for boxes or gain. Inserting a type into that enum can therefore change which
    // rows have them.
    if (static_cast<int>(type) > static_cast<int>(LibraryCellType::MediaFolderEvent))
        return {};
    if (hit.control == RowControl::Checkbox)
        return checkboxTip(hit.kind) + QLatin1Char('\n')
            + tr("Keyboard: %1 on the row, then Space").arg(boxKey(hit.kind).toString(QKeySequence::NativeText));
    // The gain figure is text and not a control, so its tip is given when the hit test found
    // nothing at the point.
    if (hit.control == RowControl::None && g.gain.contains(pos))
        return tr("Amount of space that will be gained (compared to the maximum potential savings) if you delete "
                  "the marked files for this library.");
    return {};
}

// The empty text at the end covers a value outside the listed kinds; a new kind needs its own case
// here to get a tip.
QString LibraryCellDelegate::checkboxTip(GeneratedMediaKind kind)
{
    switch (kind) {
    case GeneratedMediaKind::HQ: return tr("Tick to mark generated Optimized Media files for deletion.");
    case GeneratedMediaKind::Proxy: return tr("Tick to mark generated Proxy Media files for deletion.");
    case GeneratedMediaKind::Render: return tr("Tick to mark generated Render files for deletion.");
    case GeneratedMediaKind::Shared:
        return tr("Tick to mark previously shared Media files (copies of videos sent to YouTube etc.) for "
                  "deletion.");
    case GeneratedMediaKind::Flow:
        return tr("Tick to mark optical flow data for deletion (be aware that this data can take a long time "
                  "to regenerate!).");
    }
    return {};
}

// Lists what the keyboard can step through, from left to right. It probes the centre of each
// candidate rectangle, so moving a control in the geometry needs no change here, but a new kind of
// control has to be probed to be reachable.
std::vector<RowHit> LibraryCellDelegate::pressableControls(const QStyleOptionViewItem& option,
                                                           const QModelIndex& index) const
{
    std::vector<RowHit> controls;
    const RowState* row = rowState(index);
    if (!row)
        return controls;
    const OutlineColumns::CellGeometry g = cellGeometry(cellType(index), option.rect, *row);
    // Every control is found again through the hit test, so that the keyboard
    // reaches exactly what the pointer can.
    auto probe = [&](const QRect& rect) {
        if (rect.isEmpty())
            return;
        // When another control covers the centre, the hit is that other control, which may already
        // be listed; the search keeps it from being added twice.
        const RowHit hit = hitTest(option, index, rect.center());
        if (hit.isPressable() && std::find(controls.begin(), controls.end(), hit) == controls.end())
            controls.push_back(hit);
    };
    // The cancel button of a copy or move stays reachable while it runs.
    if (!row->operation.isEmpty())
        probe(g.disclosure);
    // During a job the rest of the row is out of reach, which leaves at most the cancel button
    // found above.
    if (index.data(RowProgressRole).isValid())
        return controls;
    probe(g.openInFinalCut);
    probe(g.externalMedia);
    if (!g.label.isEmpty()) {
        for (const RunBox& box : layoutInfoText(*row, smallFont(option.font), g.label).boxes) {
            // A link whose middle lies outside the field is passed over. For the others the
            // trimmed rectangle is probed, so its centre is inside the visible part.
            if (box.link && g.label.contains(box.rect.center().toPoint()))
                probe(box.rect.toAlignedRect() & g.label);
        }
    }
    probe(g.exports);
    probe(g.comments);
    for (GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Flow,
                                     GeneratedMediaKind::Render, GeneratedMediaKind::Shared }) {
        // hitTest reports disabled boxes as well, so they are left out before probing;
        // disabledControls lists them.
        if (row->checkboxes[kind].visible && row->checkboxes[kind].enabled)
            probe(g.checkboxes[kind]);
    }
    probe(g.menu);
    // The order on screen decides, not the order of the probes above. Controls that start at the
    // same x are ordered from top to bottom.
    std::stable_sort(controls.begin(), controls.end(), [](const RowHit& a, const RowHit& b) {
        return a.rect.left() < b.rect.left() || (a.rect.left() == b.rect.left() && a.rect.top() < b.rect.top());
    });
    return controls;
}

// Lists the controls that are drawn greyed. It works from the geometry, because hitTest does not
// report a greyed exports or menu button. While a job has progress the list is empty.
std::vector<RowHit> LibraryCellDelegate::disabledControls(const QStyleOptionViewItem& option,
                                                          const QModelIndex& index) const
{
    std::vector<RowHit> controls;
    const RowState* row = rowState(index);
    if (!row || index.data(RowProgressRole).isValid())
        return controls;
    const LibraryCellType type = cellType(index);
    const OutlineColumns::CellGeometry g = cellGeometry(type, option.rect, *row);
    if (!g.exports.isEmpty() && row->exportsImage == kNoExportsImage)
        controls.push_back({ RowControl::Exports, GeneratedMediaKind::HQ, -1, g.exports });
    for (GeneratedMediaKind kind : { GeneratedMediaKind::HQ, GeneratedMediaKind::Proxy, GeneratedMediaKind::Flow,
                                     GeneratedMediaKind::Render, GeneratedMediaKind::Shared }) {
        if (row->checkboxes[kind].visible && !row->checkboxes[kind].enabled && !g.checkboxes[kind].isEmpty())
            controls.push_back({ RowControl::Checkbox, kind, -1, g.checkboxes[kind] });
    }
    // Other cell types draw no menu button at all when it is disabled, so the greyed one exists
    // for libraries alone, as in paintLibraryCell.
    if (!g.menu.isEmpty() && type == LibraryCellType::Library && !row->menuEnabled)
        controls.push_back({ RowControl::Menu, GeneratedMediaKind::HQ, -1, g.menu });
    return controls;
}

// Covers the three controls that can be shown greyed; anything else counts as enabled. It looks at
// the row's state only, not at whether the control is visible.
bool LibraryCellDelegate::isEnabled(const RowState& row, const RowHit& hit)
{
    switch (hit.control) {
    case RowControl::Checkbox: return row.checkboxes[hit.kind].enabled;
    case RowControl::Exports: return row.exportsImage != kNoExportsImage;
    case RowControl::Menu: return row.menuEnabled;
    default: return true;
    }
}

// Draws the normal cell first and, during a job, lays the progress over it. Both fills are
// translucent, so the row shows through, and the name is then drawn again on top to stay readable.
void LibraryCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const RowState* row = rowState(index);
    if (!row)
        return;
    const LibraryCellType type = cellType(index);
    const OutlineColumns::CellGeometry g = cellGeometry(type, option.rect, *row);
    painter->save();
    painter->setClipRect(option.rect);
    paintLibraryCell(*painter, option, index, *row, g);
    const QVariant progress = index.data(RowProgressRole);
    if (progress.isValid() && !g.progress.isEmpty()) {
        const double done = std::clamp(progress.toDouble(), 0.0, 1.0);
        // The second fill starts where the first ends, so the translucent colours neither overlap
        // nor leave a gap: at 0.25 of a width of 200, the first covers 50 and the second 150.
        const int doneWidth = static_cast<int>(std::round(done * g.progress.width()));
        painter->fillRect(QRect(g.progress.left(), g.progress.top(), doneWidth, g.progress.height()), kProgress);
        painter->fillRect(QRect(g.progress.left() + doneWidth, g.progress.top(), g.progress.width() - doneWidth,
                                g.progress.height()),
                          kProgressRest);
        painter->setFont(nameFont(option.font));
        painter->setPen(kLightGrey);
        painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter,
                          elidedText(row->name, nameFont(option.font), g.name.width()));
        painter->setFont(smallFont(option.font));
        painter->drawText(g.progressText, Qt::AlignLeft | Qt::AlignVCenter,
                          elidedText(index.data(RowProgressTextRole).toString(), smallFont(option.font),
                                     g.progressText.width()));
    }
    painter->restore();
}

// Draws the cell part by part, and a part whose rectangle is empty is left out. Parts that change
// opacity save and restore the painter around themselves, so a dimmed text does not dim what
// follows.
void LibraryCellDelegate::paintLibraryCell(QPainter& painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index, const RowState& row,
                                           const OutlineColumns::CellGeometry& g) const
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (!g.disclosure.isEmpty() && (option.state & QStyle::State_Children || !row.operation.isEmpty())) {
        const bool open = option.state & QStyle::State_Open;
        const QString image = open ? row.openedDisclosureImage : row.closedDisclosureImage;
        const QSize size(12, 12);
        // The 12 px image sits at the right of its area: in an area from 0 to 19 it covers 6 to
        // 17.
        const QRect target(g.disclosure.right() - size.width() - 1, g.disclosure.center().y() - size.height() / 2 + 1,
                           size.width(), size.height());
        const RowHit hit { RowControl::Disclosure, GeneratedMediaKind::HQ, -1, g.disclosure };
        painter.save();
        if (isHover(index, hit) || isPressed(index, hit))
            painter.setOpacity(isPressed(index, hit) ? 0.6 : 1.0);
        else
            painter.setOpacity(0.85);
        painter.drawPixmap(target, RowImages::pixmap(image, size, dpr));
        painter.restore();
        if (isFocused(index, hit)) {
            painter.setPen(platform::focusMarkColour());
            // The outline leaves a gap of one pixel around the image: drawRect with a 1 px pen
            // covers one pixel more than its width, so the right and bottom edges are moved out by
            // 1 and the left and top by 2.
            painter.drawRect(target.adjusted(-2, -2, 1, 1));
        }
    }
    if (!row.icon.isEmpty())
        painter.drawPixmap(g.icon, RowImages::pixmap(row.icon, g.icon.size(), dpr));
    paintName(painter, g.name, row, nameFont(option.font));
    if (!g.label.isEmpty())
        paintInfoText(painter, g.label, row, smallFont(option.font), index);

    const QFont columns = columnFont(option.font);
    if (!g.modified.isEmpty() && row.modified.isValid()) {
        painter.save();
        painter.setFont(columns);
        setTextColour(painter, kLightGrey, row.modifiedAccessible);
        painter.drawText(g.modified, Qt::AlignLeft | Qt::AlignVCenter, formatRelativeDate(row.modified));
        painter.restore();
    }
    if (!g.totalSize.isEmpty() && !row.totalSize.isEmpty()) {
        painter.save();
        painter.setFont(columns);
        setTextColour(painter, kLightGrey, row.totalSizeAccessible);
        painter.drawText(g.totalSize, Qt::AlignRight | Qt::AlignVCenter, row.totalSize);
        painter.restore();
    }
    if (!g.barGraph.isEmpty() && row.barGraph)
        paintBar(painter, g.barGraph, row);
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        const QRect box = visibleCheckbox(row, kind, g);
        if (!box.isEmpty())
            paintCheckbox(painter, row, kind, box, index);
    }
    if (!g.gain.isEmpty() && !row.gain.isEmpty()) {
        painter.save();
        painter.setFont(smallFont(option.font));
        setTextColour(painter, kLightGrey, row.gainAccessible);
        painter.drawText(g.gain, Qt::AlignHCenter | Qt::AlignVCenter, row.gain);
        painter.restore();
    }
    const LibraryCellType type = cellType(index);
    // hitTest decides this the other way round, by excluding the cache and media folder types, so
    // a new cell type has to be considered in both places.
    const bool hasComments = type == LibraryCellType::Library || type == LibraryCellType::Event
        || type == LibraryCellType::Project;
    if (row.openInFinalCutButton)
        paintButton(painter, g.openInFinalCut, QStringLiteral("picto-open"), index,
                    { RowControl::OpenInFinalCut, GeneratedMediaKind::HQ, -1, g.openInFinalCut }, true);
    if (row.externalMediaButton)
        paintButton(painter, g.externalMedia, row.externalMediaImage, index,
                    { RowControl::ExternalMedia, GeneratedMediaKind::HQ, -1, g.externalMedia }, true);
    if (!g.exports.isEmpty() && !row.exportsImage.isEmpty()) {
        const RowHit exports { RowControl::Exports, GeneratedMediaKind::HQ, -1, g.exports };
        // A greyed exports image is still drawn, but passing it as disabled keeps the hover and
        // press looks off it.
        paintButton(painter, g.exports, row.exportsImage, index, exports, isEnabled(row, exports));
    }
    if (hasComments && !g.comments.isEmpty() && !row.commentImage.isEmpty())
        paintButton(painter, g.comments, row.commentImage, index,
                    { RowControl::Comments, GeneratedMediaKind::HQ, -1, g.comments }, true);
    // A library keeps its menu button in a faint form when it is disabled; on other rows the
    // button disappears.
    if (!g.menu.isEmpty() && (row.menuEnabled || type == LibraryCellType::Library)) {
        const RowHit hit { RowControl::Menu, GeneratedMediaKind::HQ, -1, g.menu };
        // The empty image makes paintButton draw just the background and the focus ring; the three
        // dots are painted over them below, 5 px apart, so a centre at 100 gives 95, 100 and 105.
        paintButton(painter, g.menu, QString(), index, hit, row.menuEnabled);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(row.menuEnabled ? kLightGrey : kDarkGrey);
        if (!row.menuEnabled)
            painter.setOpacity(0.4);
        const QPointF centre = QRectF(g.menu).center();
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(QPointF(centre.x() + i * 5, centre.y()), 1.6, 1.6);
        painter.restore();
    }
}

// Draws the background, focus ring and image that the row's buttons share. The hit passed in has
// to describe the same control and rectangle as the one from hitTest, since the looks depend on
// comparing the two.
void LibraryCellDelegate::paintButton(QPainter& painter, const QRect& rect, const QString& image,
                                      const QModelIndex& index, const RowHit& hit, bool enabled) const
{
    const bool pressed = enabled && isPressed(index, hit);
    const bool hover = enabled && isHover(index, hit);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The buttons of an item that cannot be reached are drawn faint.
    const RowState* row = rowState(index);
    // Multiplying keeps an opacity the caller has already set. The faintness applies to the
    // background, ring and image alike.
    if (row && !row->nameAccessible)
        painter.setOpacity(painter.opacity() * 0.5);
    if (pressed || hover) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(pressed ? QColor(255, 255, 255, 70) : QColor(255, 255, 255, 36));
        painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    if (isFocused(index, hit)) {
        painter.setPen(QPen(platform::focusMarkColour(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    if (!image.isEmpty()) {
        // The image is a square with 2 px to spare on each side of the shorter edge, so a button
        // of 24 by 20 gets a 16 px image. While pressed it moves down a pixel.
        const int side = std::min(rect.width(), rect.height()) - 4;
        QRect target(0, 0, side, side);
        target.moveCenter(rect.center());
        if (pressed)
            target.translate(0, 1);
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(target, RowImages::pixmap(image, target.size(), dpr));
    }
    painter.restore();
}

void LibraryCellDelegate::paintCheckbox(QPainter& painter, const RowState& row, GeneratedMediaKind kind,
                                        const QRect& rect, const QModelIndex& index) const
{
    const RowState::Checkbox& box = row.checkboxes[kind];
    const RowHit hit { RowControl::Checkbox, kind, -1, rect };
    // Hover and press are dropped for a disabled box, but focus is passed on, so the keyboard's
    // position stays visible there.
    paintKindCheckbox(painter, rect, kind,
        { box.state, box.enabled, box.enabled && isHover(index, hit), box.enabled && isPressed(index, hit),
            isFocused(index, hit) });
}

void LibraryCellDelegate::paintName(QPainter& painter, const QRect& rect, const RowState& row, const QFont& font) const
{
    painter.save();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QString text = elidedText(row.name, font, rect.width());
    if (row.nameMatchesSearch) {
        // A yellow capsule behind the name, never wider than the field.
        const int margin = 4;
        // The capsule starts 4 px left of the text. A text 60 wide gets a capsule of 72; in a
        // field 200 wide it stops growing at 208, which is 4 px past each end.
        const int width = std::min(metrics.horizontalAdvance(text) + 2 * margin + 4, rect.width() + 2 * margin);
        const QRectF capsule(rect.left() - margin, rect.top(), width, rect.height());
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kHighlightYellow);
        // The opacity stays in force for the text below, so an unreachable item has both its
        // capsule and its name at half strength.
        if (!row.nameAccessible)
            painter.setOpacity(0.5);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setPen(kSearchName);
    } else {
        setTextColour(painter, kLightGrey, row.nameAccessible);
    }
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

void LibraryCellDelegate::paintInfoText(QPainter& painter, const QRect& rect, const RowState& row, const QFont& font,
                                        const QModelIndex& index) const
{
    painter.save();
    // Intersecting keeps the cell's clip from paint in force; replacing it could let the line draw
    // outside the cell.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<RunBox> boxes = layoutInfoText(row, font, rect).boxes;
    const double opacity = painter.opacity();
    for (const RunBox& box : boxes) {
        // The boxes run from left to right, so nothing after the first one past the edge can be
        // visible.
        if (box.rect.left() >= rect.right())
            break;
        QFont runFont = font;
        const RowHit hit { RowControl::Link, GeneratedMediaKind::HQ, box.run, box.rect.toAlignedRect() };
        if (box.link)
            runFont.setUnderline(true);
        painter.setFont(runFont);
        // Each box starts from the opacity found on entry, because the one before it may have
        // lowered it for an unreachable item.
        painter.setOpacity(opacity);
        if (box.highlighted) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kHighlightYellow);
            if (!row.labelAccessible)
                painter.setOpacity(opacity * 0.5);
            painter.drawRoundedRect(box.rect, box.rect.height() / 2, box.rect.height() / 2);
            painter.setPen(Qt::black);
        } else {
            QColor base = kDarkGrey;
            if (box.link && (isHover(index, hit) || isPressed(index, hit)))
                base = kLightGrey;
            setTextColour(painter, base, row.labelAccessible);
        }
        // Centring splits the padding of a highlighted box evenly, which puts the text in the
        // middle of its capsule. A plain box is as wide as its text, so centring changes nothing
        // there.
        painter.drawText(box.rect, Qt::AlignCenter, box.text);
        if (box.link && isFocused(index, hit)) {
            painter.setPen(QPen(platform::focusMarkColour(), 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.rect.adjusted(-1.5, 0.5, 1.5, -0.5), 3, 3);
        }
    }
    painter.restore();
}

// Needs a row whose barGraph is set, which the caller checks. It works out where the bar should
// end up, compares that with the target remembered for this row and draws either the target or a
// frame on the way to it. Painting thus also starts animations, though the method is const.
void LibraryCellDelegate::paintBar(QPainter& painter, const QRect& rect, const RowState& row) const
{
    const BarGraphFrame target = BarGraphFrame::of(*row.barGraph, m_biggestSize, m_proportional);
    BarGraphFrame shown = target;
    const qint64 now = m_clock.elapsed();
    // Bars are found by the address of their RowState, so a row whose state moves to another
    // address counts as new and is drawn without animation.
    auto found = m_bars.find(&row);
    if (found == m_bars.end()) {
        // Rows come and go; a cache grown past any outline's size starts afresh.
        if (m_bars.size() > 50000)
            m_bars.clear();
        // The first values a row shows are drawn at once.
        m_bars.insert(&row, BarAnimation { target, target, -1 });
    } else {
        BarAnimation& bar = *found;
        // A bar at rest counts as finished. One started at 1000 and painted at 1040 is at 0.4 of
        // its way.
        const double progress = bar.start < 0 ? 1.0 : double(now - bar.start) / kBarAnimationMs;
        const BarGraphFrame current = BarGraphFrame::interpolated(bar.from, bar.to, progress);
        if (!(bar.to == target)) {
            if (m_animated) {
                // A target that changes midway starts the new animation from the frame on screen,
                // so the bar does not jump back to its earlier start. The full duration begins
                // again.
                bar = BarAnimation { current, target, now };
                if (!m_animationTimer.isActive())
                    m_animationTimer.start();
                shown = current;
            } else {
                // With animation off the new target is stored as reached, and shown still holds
                // the target from above, so the bar jumps there at once.
                bar = BarAnimation { target, target, -1 };
            }
        } else {
            shown = current;
        }
    }
    paintBarGraph(painter, QRectF(rect), shown, row.barGraphAccessible);
}

} // namespace qy
