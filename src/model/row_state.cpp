/*
 * Holds one outline row as plain values. An item's update calls the setters, each overwriting its
 * own group of fields, and operator== then tells whether the result differs from an earlier row.
 * The setters do not reset one another's fields, except that the two label setters share theirs,
 * so whatever an update leaves unset keeps its former value. Nothing here locks.
 */
#include "model/row_state.h"

namespace qy {

BarGraphValues BarGraphValues::of(const BargraphDataSource& source)
{
    BarGraphValues values;
    values.totalSize = source.barGraphTotalSize();
    // Both percentages are read for each kind now, so the copy stays as it is when the source
    // changes later.
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        values.kept[kind] = source.barGraphKeptPercent(kind);
        values.deleted[kind] = source.barGraphDeletedPercent(kind);
    }
    return values;
}

void RowState::setIcon(const QString& imageName) { icon = imageName; }

void RowState::setName(const QString& text, bool editable, bool accessible)
{
    name = text;
    nameEditable = editable;
    nameAccessible = accessible;
}

void RowState::setNameMatchesSearch(bool matches) { nameMatchesSearch = matches; }

void RowState::setLabel(const QString& text, bool accessible)
{
    label = text;
    // Drops the runs of an earlier setInfoText(), which would otherwise remain beside the new
    // plain label. Of the two label setters, the last call wins.
    infoText = InfoText {};
    labelAccessible = accessible;
}

void RowState::setInfoText(const InfoText& text, bool accessible)
{
    infoText = text;
    // Keeps the plain label in step with the runs, so a reader of label alone sees the same words.
    label = text.plainText();
    labelAccessible = accessible;
}

void RowState::setModified(const QDateTime& date, bool accessible)
{
    modified = date;
    modifiedAccessible = accessible;
}

void RowState::setTotalSize(const QString& text, bool accessible)
{
    totalSize = text;
    totalSizeAccessible = accessible;
}

void RowState::setGain(const QString& text, bool accessible)
{
    gain = text;
    gainAccessible = accessible;
}

void RowState::setCommentImage(const QString& imageName) { commentImage = imageName; }

void RowState::setExportsImage(const QString& imageName) { exportsImage = imageName; }

void RowState::setDisclosureImages(const QString& closedImageName, const QString& openedImageName)
{
    closedDisclosureImage = closedImageName;
    openedDisclosureImage = openedImageName;
}

void RowState::setOperation(const QString& name) { operation = name; }

void RowState::setOpenInFinalCutButton(bool visible) { openInFinalCutButton = visible; }

void RowState::setExternalMediaButton(bool visible, const QString& imageName)
{
    externalMediaButton = visible;
    externalMediaImage = imageName;
}

void RowState::setMenuEnabled(bool enabled) { menuEnabled = enabled; }

void RowState::setCheckbox(GeneratedMediaKind kind, bool visible, bool enabled, int state)
{
    // Replaces the whole box of this kind and leaves the other kinds alone; state is stored as
    // given, without a range check.
    checkboxes[kind] = Checkbox { visible, enabled, state };
}

void RowState::setBarGraph(std::weak_ptr<const BargraphDataSource> source, bool accessible)
{
    barGraphAccessible = accessible;
    barGraphSource = source;
    // The lock keeps the source alive while its values are copied. A null or expired source clears
    // the graph, so values from an earlier fill do not linger.
    if (auto live = source.lock())
        barGraph = BarGraphValues::of(*live);
    else
        barGraph.reset();
}

// Compares field by field, so a field added to RowState must be added here too, or a change in it
// alone would count as the same row.
bool RowState::operator==(const RowState& other) const
{
    const auto sameSource = [](const std::weak_ptr<const BargraphDataSource>& a,
                                const std::weak_ptr<const BargraphDataSource>& b) {
        // Weak pointers have no equality operator. Neither ordering before the other means the
        // same owner, which also works without locking once the source has expired; two empty
        // pointers count as equal.
        return !a.owner_before(b) && !b.owner_before(a);
    };
    // Rows with equal bar values but different sources still differ: two items both at total size
    // 0 with the same percentages are unequal, since barGraphSource must follow the item.
    return icon == other.icon && name == other.name && nameEditable == other.nameEditable
        && nameAccessible == other.nameAccessible && nameMatchesSearch == other.nameMatchesSearch
        && label == other.label && infoText == other.infoText && labelAccessible == other.labelAccessible
        && modified == other.modified && modifiedAccessible == other.modifiedAccessible
        && totalSize == other.totalSize && totalSizeAccessible == other.totalSizeAccessible && gain == other.gain
        && gainAccessible == other.gainAccessible && commentImage == other.commentImage
        && exportsImage == other.exportsImage && closedDisclosureImage == other.closedDisclosureImage
        && openedDisclosureImage == other.openedDisclosureImage && operation == other.operation
        && openInFinalCutButton == other.openInFinalCutButton && externalMediaButton == other.externalMediaButton
        && externalMediaImage == other.externalMediaImage && menuEnabled == other.menuEnabled
        && checkboxes == other.checkboxes && barGraph == other.barGraph
        && sameSource(barGraphSource, other.barGraphSource) && barGraphAccessible == other.barGraphAccessible;
}

} // namespace qy
