#pragma once

#include "model/generated_media_kind.h"

#include <QString>

#include <memory>

namespace qy {

class BargraphDataSource;

// The outline row that an item fills in its row update: the interface
// components implement it with widgets, tests with a recording fake. Texts
// marked accessible are drawn normally, others greyed (the item is offline).
class RowView {
public:
    virtual ~RowView() = default;

    virtual void setIcon(const QString& imageName) = 0;
    virtual void setName(const QString& text, bool editable, bool matchesSearch) = 0;
    virtual void setLabel(const QString& text, bool accessible) = 0;
    virtual void setModified(const QString& text, bool accessible) = 0;
    virtual void setTotalSize(const QString& text, bool accessible) = 0;
    virtual void setGain(const QString& text, bool accessible) = 0;
    virtual void setCommentImage(const QString& imageName) = 0;
    virtual void setExportsImage(const QString& imageName) = 0;
    virtual void setExternalMediaImage(const QString& imageName) = 0;
    virtual void setDisclosureImages(const QString& closedImageName, const QString& openedImageName) = 0;

    // One clean check box: hidden when the kind is not offered, disabled when
    // it cannot be cleaned now, state 1, 0 or -1 (mixed).
    virtual void setCheckbox(GeneratedMediaKind kind, bool visible, bool enabled, int state) = 0;

    // The bar graph keeps the source weakly and redraws from it.
    virtual void setBarGraph(std::weak_ptr<const BargraphDataSource> source, bool accessible) = 0;
};

} // namespace qy
