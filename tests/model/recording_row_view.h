/*
 * Stands in for a real row in tests: the setters store their arguments in public fields, which a
 * test reads after an item has filled the row. Nothing is drawn or checked, and a later call
 * replaces what an earlier one stored. The flags start as false, so a false flag can mean either
 * that the item passed false or that its setter was never called.
 */
#pragma once

#include "model/row_view.h"

#include <map>

namespace qy::test {

// A row that keeps what the item put in it.
class RecordingRowView : public RowView {
public:
    struct Checkbox {
        bool visible = false;
        bool enabled = false;
        int state = 0;
    };

    void setIcon(const QString& name) override { icon = name; }
    void setName(const QString& text, bool isEditable, bool isAccessible) override
    {
        name = text;
        editable = isEditable;
        nameAccessible = isAccessible;
    }
    void setNameMatchesSearch(bool matches) override { nameMatches = matches; }
    void setLabel(const QString& text, bool accessible) override
    {
        label = text;
        labelAccessible = accessible;
    }
    // Fills label with the plain text as well, so a test can compare label whether the item used
    // this call or setLabel(). The reverse does not hold: setLabel() leaves infoText as it was, so
    // infoText may be older than label.
    void setInfoText(const InfoText& text, bool accessible) override
    {
        infoText = text;
        label = text.plainText();
        labelAccessible = accessible;
    }
    void setModified(const QDateTime& date, bool accessible) override
    {
        modified = date;
        modifiedAccessible = accessible;
    }
    void setTotalSize(const QString& text, bool accessible) override
    {
        totalSize = text;
        totalSizeAccessible = accessible;
    }
    void setGain(const QString& text, bool accessible) override
    {
        gain = text;
        gainAccessible = accessible;
    }
    void setCommentImage(const QString& name) override { commentImage = name; }
    void setExportsImage(const QString& name) override { exportsImage = name; }
    void setDisclosureImages(const QString& closed, const QString& opened) override
    {
        closedImage = closed;
        openedImage = opened;
    }
    void setOperation(const QString& name) override { operation = name; }
    void setOpenInFinalCutButton(bool visible) override { openButton = visible; }
    void setExternalMediaButton(bool visible, const QString& name) override
    {
        externalMediaButton = visible;
        externalMediaImage = name;
    }
    void setMenuEnabled(bool enabled) override { menuEnabled = enabled; }
    void setCheckbox(GeneratedMediaKind kind, bool visible, bool enabled, int state) override
    {
        // The first call for a kind makes its entry and later calls overwrite it, so a kind absent
        // from the map was never set. Look kinds up with find() or at(), since operator[] would
        // add an entry of defaults.
        checkboxes[kind] = Checkbox { visible, enabled, state };
    }
    void setBarGraph(std::weak_ptr<const BargraphDataSource> source, bool accessible) override
    {
        barGraph = std::move(source);
        barGraphAccessible = accessible;
    }

    QString icon, name, label, totalSize, gain, commentImage, exportsImage, closedImage, openedImage, externalMediaImage,
        operation;
    InfoText infoText;
    QDateTime modified;
    bool editable = false, nameAccessible = false, nameMatches = false, labelAccessible = false;
    bool modifiedAccessible = false, totalSizeAccessible = false, gainAccessible = false;
    bool openButton = false, externalMediaButton = false, menuEnabled = false, barGraphAccessible = false;
    std::map<GeneratedMediaKind, Checkbox> checkboxes;
    // Held weakly, so the row does not keep the source alive; lock() gives null once its owners
    // have let go.
    std::weak_ptr<const BargraphDataSource> barGraph;
};

} // namespace qy::test
