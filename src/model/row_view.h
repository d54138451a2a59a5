#pragma once

#include "model/generated_media_kind.h"
#include "model/media_link_info.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace qy {

class BargraphDataSource;

// The outline row that an item fills in its row update: the interface
// components implement it with widgets, tests with a recording fake. Images
// are named by the application's image names; an empty name shows none.
// Fields marked accessible are drawn normally, others greyed (the item is
// offline or missing).
class RowView {
public:
    virtual ~RowView() = default;

    virtual void setIcon(const QString& imageName) = 0;
    virtual void setName(const QString& text, bool editable, bool accessible) = 0;
    // The name is highlighted while it matches the search.
    virtual void setNameMatchesSearch(bool matches) = 0;
    virtual void setLabel(const QString& text, bool accessible) = 0;
    // A label with clickable links and highlighted tokens.
    virtual void setInfoText(const InfoText& text, bool accessible) = 0;
    // The widget writes the date in the modified column's style; an invalid
    // date shows nothing.
    virtual void setModified(const QDateTime& date, bool accessible) = 0;
    virtual void setTotalSize(const QString& text, bool accessible) = 0;
    virtual void setGain(const QString& text, bool accessible) = 0;
    virtual void setCommentImage(const QString& imageName) = 0;
    virtual void setExportsImage(const QString& imageName) = 0;
    virtual void setDisclosureImages(const QString& closedImageName, const QString& openedImageName) = 0;
    // The copy or move under way on the item, by its name (empty when none):
    // the row's disclosure then cancels it instead of opening the row.
    virtual void setOperation(const QString& name) = 0;
    virtual void setOpenInFinalCutButton(bool visible) = 0;
    virtual void setExternalMediaButton(bool visible, const QString& imageName) = 0;
    virtual void setMenuEnabled(bool enabled) = 0;

    // One clean check box: hidden when the kind is not offered, disabled when
    // it cannot be cleaned now, state 1, 0 or -1 (mixed).
    virtual void setCheckbox(GeneratedMediaKind kind, bool visible, bool enabled, int state) = 0;

    // The bar graph keeps the source weakly and redraws from it.
    virtual void setBarGraph(std::weak_ptr<const BargraphDataSource> source, bool accessible) = 0;
};

} // namespace qy
