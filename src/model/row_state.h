#pragma once

#include "model/bargraph_data_source.h"
#include "model/row_view.h"

#include <QDateTime>
#include <QString>

namespace qy {

// What a bar graph draws, copied from its data source when the row is filled,
// so that painting never reads the live catalogue.
struct BarGraphValues {
    uint64_t totalSize = 0;
    PerKind<double> kept;
    PerKind<double> deleted;

    static BarGraphValues of(const BargraphDataSource& source);
    bool operator==(const BarGraphValues&) const = default;
};

// An outline row as a plain value: the item's row update writes into it on
// the main thread, the outline model keeps it per node and the delegates
// paint it.
class RowState : public RowView {
public:
    struct Checkbox {
        bool visible = false;
        bool enabled = false;
        int state = 0; // 1, 0 or -1 (mixed)
        bool operator==(const Checkbox&) const = default;
    };

    void setIcon(const QString& imageName) override;
    void setName(const QString& text, bool editable, bool accessible) override;
    void setNameMatchesSearch(bool matches) override;
    void setLabel(const QString& text, bool accessible) override;
    void setInfoText(const InfoText& text, bool accessible) override;
    void setModified(const QDateTime& date, bool accessible) override;
    void setTotalSize(const QString& text, bool accessible) override;
    void setGain(const QString& text, bool accessible) override;
    void setCommentImage(const QString& imageName) override;
    void setExportsImage(const QString& imageName) override;
    void setDisclosureImages(const QString& closedImageName, const QString& openedImageName) override;
    void setOperation(const QString& name) override;
    void setOpenInFinalCutButton(bool visible) override;
    void setExternalMediaButton(bool visible, const QString& imageName) override;
    void setMenuEnabled(bool enabled) override;
    void setCheckbox(GeneratedMediaKind kind, bool visible, bool enabled, int state) override;
    void setBarGraph(std::weak_ptr<const BargraphDataSource> source, bool accessible) override;

    QString icon;
    QString name;
    bool nameEditable = false;
    bool nameAccessible = true;
    bool nameMatchesSearch = false;
    // The label as plain text; infoText holds its runs when it has links or tokens.
    QString label;
    InfoText infoText;
    bool labelAccessible = true;
    QDateTime modified;
    bool modifiedAccessible = true;
    QString totalSize;
    bool totalSizeAccessible = true;
    QString gain;
    bool gainAccessible = true;
    QString commentImage;
    QString exportsImage;
    QString closedDisclosureImage;
    QString openedDisclosureImage;
    // The copy or move that the disclosure cancels; empty when none.
    QString operation;
    bool openInFinalCutButton = false;
    bool externalMediaButton = false;
    QString externalMediaImage;
    bool menuEnabled = false;
    PerKind<Checkbox> checkboxes;
    // Empty when the row has no bar graph.
    std::optional<BarGraphValues> barGraph;
    // Where the values came from, for what a click on the bar shows now.
    std::weak_ptr<const BargraphDataSource> barGraphSource;
    bool barGraphAccessible = true;

    // Whether the row shows the same: a row filled again alike is not drawn again.
    bool operator==(const RowState& other) const;
};

} // namespace qy
