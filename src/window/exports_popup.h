#pragma once

#include "ui/row_popups.h"
#include "ui/popup_window.h"
#include "ui/preview_list.h"
#include "window/export_list.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QModelIndex;
class QScrollArea;

namespace qy {

class LibraryOutlineView;

// The table of an exports popup: per line the kind's icon, the date, the
// title and two buttons (mail or preview; web page, reveal or re-link), or a
// message when no line is shown.
class ExportsPopupView : public QWidget {
    Q_OBJECT

public:
    explicit ExportsPopupView(const QList<ExportLine>& lines, QWidget* parent = nullptr);

    QScrollArea* table() const { return m_table; }
    QLabel* message() const { return m_message; }

signals:
    void actionPressed(int line);
    void revealPressed(int line);

private:
    QScrollArea* m_table = nullptr;
    QLabel* m_message = nullptr;
};

// The exports popup of the library outline: the exports button of a library,
// event or project row opens the list of its exports beside the button. A missing
// exported file is listed only when Alt is held while opening, and can then
// be pointed at again (re-linked): the choice goes into its re-link file and
// the catalogue. A preview makes the file the previews and opens the preview
// panel on it; reveal shows it in the file manager.
class ExportsPopup : public QObject {
    Q_OBJECT

public:
    using ItemResolver = std::function<RowItem(const QModelIndex&)>;

    // saveCatalogue is called after a re-link stored a new re-link file.
    ExportsPopup(LibraryOutlineView* outline, QWidget* host, RowPopups& popups, ItemResolver resolver,
                 std::function<void()> saveCatalogue, QString aliasesFolder = QString());

    // Opens the item's list beside button (host coordinates); showMissing
    // lists the missing files as well. Nothing for an item without exports;
    // an open list for the same item and state stays as it is.
    void show(const RowItem& item, const QRect& button, bool showMissing);

    PopupWindow* window() const { return m_window; }
    ExportsPopupView* view() const;
    const QList<ExportLine>& lines() const { return m_lines; }

    void actionPressed(int line);
    void revealPressed(int line);
    // The list a previewed file goes to; the popup's own unless set.
    void setPreviews(PreviewList* previews) { m_previews = previews; }
    // Stores target as the new place of a missing line's file; tells the user
    // when it could not be stored.
    Status relink(int line, const QString& target);

private:
    void openRelinkDialog(const ExportLine& line);
    Status relinkLine(const ExportLine& line, const QString& target);
    void hide();

    QPointer<QWidget> m_host;
    RowPopups& m_popups;
    std::function<void()> m_saveCatalogue;
    QPointer<PreviewList> m_previews { new PreviewList(this) };
    QString m_aliasesFolder;
    QPointer<PopupWindow> m_window;
    RowItem m_item;
    bool m_showMissing = false;
    QList<ExportLine> m_lines;
};

} // namespace qy
