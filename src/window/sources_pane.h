#pragma once

#include "ui/non_rectangular_button.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;


namespace qy {

class Catalogue;
class SourceCellDelegate;
class SourceInstance;
class SourcesController;
class SourcesModel;
class ThreeStateTableView;

// The left-hand pane of the main window: the sources list under its header.
// It ties the list's model, view and cells to the catalogue: the scan
// buttons scan or stop scanning their source, the check boxes (and Return)
// turn sources on and off, a row dragged within the list moves its source
// (the new order is saved), and a row dragged out of every window removes
// its source.
class SourcesPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int MarksDelayMs = 100;

    SourcesPane(std::shared_ptr<Catalogue> catalogue, SourcesController* controller, QWidget* parent = nullptr);

    SourcesModel* model() const { return m_model; }
    ThreeStateTableView* view() const { return m_view; }
    SourceCellDelegate* delegate() const { return m_delegate; }
    // The "+" in the header, which asks for a folder or library to add.
    NonRectangularButton* addSourceButton() const { return m_addSourceButton; }

    // Lines the header up with the outline's headers beside it.
    void setHeaderHeight(int height);

    // The sources at these rows of the list, in order.
    std::vector<std::shared_ptr<SourceInstance>> sourcesAt(const QList<int>& rows) const;

signals:
    // A row is being dragged: popups over the window are to close.
    void dragStarted();
    // These sources are about to be removed by a drag out of the window:
    // their rows leave the outline's selection.
    void sourcesAboutToBeRemoved(const std::vector<std::shared_ptr<qy::SourceInstance>>& sources);
    // The rows of the list moved or went: the marks are to be computed again.
    void marksShouldUpdate();
    // The add-source button was clicked: the panel that adds libraries and
    // folders is to open.
    void addSourceRequested();

private:
    void updateMarksSoon();

    std::shared_ptr<Catalogue> m_catalogue;
    SourcesController* m_controller;
    SourcesModel* m_model;
    ThreeStateTableView* m_view;
    SourceCellDelegate* m_delegate;
    QWidget* m_header;
    NonRectangularButton* m_addSourceButton;
};

} // namespace qy
