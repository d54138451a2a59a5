/*
 * Opens, replaces and closes the popups of the outline's rows: comments, sizes and media problems,
 * with one slot for each. Presses and hovers reported by the outline lead to a show method, which
 * leaves a visible popup for the same row alone, or else empties the slot and builds a new view
 * through openPopup(). Leaving the trigger or the popup closes it again, unless the pointer went
 * from one to the other or a comment is being edited. Comments are read and written away from the
 * main thread, and m_commentRead numbers the reads so that an outdated answer is ignored.
 */
#include "ui/row_popups.h"

#include "foundation/block_alert.h"
#include "model/bargraph_data_source.h"
#include "model/event_instance.h"
#include "model/event_presentation.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "platform/dispatch.h"
#include "ui/bar_graph.h"
#include "ui/clickable_text_field.h"
#include "ui/external_media_problems.h"
#include "ui/popup_window.h"
#include "ui/row_popup_views.h"
#include "ui/text_fields.h"

#include <QCursor>
#include <QShortcut>
#include <QWidget>

namespace qy {

namespace {

// The look of every row popup.
constexpr qreal PopupDistance = 5;

// The trigger a popup was opened from, in host coordinates.
const char* const TriggerProperty = "qyPopupTrigger";

} // namespace

// RowItem

bool RowItem::operator==(const RowItem& other) const
{
    // Compares ownership without locking, so two items still compare correctly after their objects
    // are gone, and two empty pointers count as equal.
    const auto same = [](const auto& a, const auto& b) { return !a.owner_before(b) && !b.owner_before(a); };
    return same(library, other.library) && same(event, other.event) && same(project, other.project);
}

bool RowItem::online() const
{
    // The first object still alive answers, in the order library, event, project; an item with
    // none left counts as offline, which also makes it read-only.
    if (const auto l = library.lock())
        return l->onlineState();
    if (const auto e = event.lock())
        return EventPresentation::onlineState(*e);
    if (const auto p = project.lock())
        return p->onlineState();
    return false;
}

QString RowItem::notes() const
{
    if (const auto l = library.lock())
        return l->notes();
    if (const auto e = event.lock())
        return e->notes();
    if (const auto p = project.lock())
        return p->notes();
    return {};
}

QString RowItem::commentPath() const
{
    if (const auto l = library.lock())
        return l->fullPath();
    if (const auto e = event.lock())
        return e->fullPath();
    // A project has no path here, which is how readComment() comes to skip it.
    return {};
}

// RowPopups

RowPopups::RowPopups(QWidget* host)
    : QObject(host)
    , m_host(host)
{
    m_hoverTimer.setSingleShot(true);
    m_reopenTimer.setSingleShot(true);
    // The shortcut for opening at once lapses when this timer runs out; closeFromTrigger() starts
    // it.
    connect(&m_reopenTimer, &QTimer::timeout, this, [this] { m_openImmediately = false; });
}

RowPopups::~RowPopups()
{
    closeAll();
}

QWidget* RowPopups::host() const
{
    return m_host;
}

PopupWindow* RowPopups::commentWindow() const
{
    // A popup that was hidden counts as none, even while its deletion is still pending.
    return m_commentWindow && m_commentWindow->isVisible() ? m_commentWindow.data() : nullptr;
}

PopupWindow* RowPopups::sizeWindow() const
{
    return m_sizeWindow && m_sizeWindow->isVisible() ? m_sizeWindow.data() : nullptr;
}

PopupWindow* RowPopups::externalMediaWindow() const
{
    return m_externalMediaWindow && m_externalMediaWindow->isVisible() ? m_externalMediaWindow.data() : nullptr;
}

CommentPopupView* RowPopups::commentView() const
{
    return m_commentWindow ? qobject_cast<CommentPopupView*>(m_commentWindow->content()) : nullptr;
}

SizePopupView* RowPopups::sizeView() const
{
    return m_sizeWindow ? qobject_cast<SizePopupView*>(m_sizeWindow->content()) : nullptr;
}

ExternalMediaProblemsView* RowPopups::externalMediaView() const
{
    return m_externalMediaWindow ? qobject_cast<ExternalMediaProblemsView*>(m_externalMediaWindow->content()) : nullptr;
}

PopupWindow* RowPopups::openPopup(QWidget* view, const QPoint& point, const QRect& trigger)
{
    // The view has no parent yet, so it must be deleted here when there is no window to carry it.
    if (!m_host) {
        delete view;
        return nullptr;
    }
    PopupWindow* popup = PopupWindow::create(view, point, m_host, PopupDistance);
    if (!popup)
        return nullptr;
    // Colours and border first: the setters that follow lay the popup out.
    popup->setBorderColor(Qt::black);
    popup->setBorderWidth(0);
    popup->setPopupColor(QColor(18, 18, 18, 242));
    popup->setViewMargin(5);
    popup->setCornerRadius(4);
    popup->setHasArrow(true);
    popup->setArrowBaseWidth(20);
    popup->setArrowHeight(10);
    // Remembered on the popup itself, so popupExited() can tell whether the pointer went back to
    // the trigger.
    popup->setProperty(TriggerProperty, trigger);
    connect(popup, &PopupWindow::mouseExited, this, &RowPopups::popupExited);
    popup->showPopup();
    return popup;
}

void RowPopups::hidePopup(PopupWindow* popup)
{
    if (!popup || !popup->isVisible())
        return;
    // Deletion waits for the event loop, because this may run inside a signal sent by the popup
    // itself.
    popup->hide();
    popup->deleteLater();
}

void RowPopups::replace(QPointer<PopupWindow>& slot, PopupWindow* popup)
{
    // The slot changes before the old popup is hidden. Hiding can take the focus from a comment,
    // whose focusLost handler calls replace() again; it then finds the slot already empty and does
    // nothing.
    PopupWindow* old = slot;
    slot = popup;
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

void RowPopups::closeAll()
{
    m_hoverTimer.stop();
    for (QPointer<PopupWindow>* slot : { &m_commentWindow, &m_sizeWindow, &m_externalMediaWindow })
        replace(*slot, nullptr);
    // And those of the window's own making.
    if (m_host) {
        // Popups just taken out of the slots can still be children of the host until their
        // deletion runs; hidePopup() passes over them because they are hidden.
        for (PopupWindow* popup : m_host->findChildren<PopupWindow*>(Qt::FindDirectChildrenOnly))
            hidePopup(popup);
    }
}

bool RowPopups::pointerIn(const QWidget* widget) const
{
    return widget && widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

bool RowPopups::pointerInHostRect(const QRect& rect) const
{
    return m_host && rect.contains(m_host->mapFromGlobal(QCursor::pos()));
}

void RowPopups::leaveTrigger(QPointer<PopupWindow>& popup, bool exempt)
{
    // Stops a pending hover first, so a pointer that merely crosses the trigger opens nothing. If
    // the pointer has moved into the popup, the popup stays and popupExited() decides later.
    m_hoverTimer.stop();
    if (!popup || !popup->isVisible() || exempt || pointerIn(popup->contentView()))
        return;
    closeFromTrigger(popup);
}

void RowPopups::closeFromTrigger(QPointer<PopupWindow>& popup)
{
    replace(popup, nullptr);
    // Moving onto a trigger soon after opens its popup at once.
    m_openImmediately = true;
    m_reopenTimer.start(ReopenWindowMs);
}

void RowPopups::popupExited(PopupWindow* popup)
{
    // Leaving the size popup does not close it; that is left to barGraphExited(), Escape and
    // closeAll().
    if (popup == m_sizeWindow)
        return;
    // Moving the mouse away must not end an edit while the editor has the keyboard.
    if (popup == m_commentWindow && commentIsBeingEdited())
        return;
    // Back on the button that opened it: it stays.
    if (pointerInHostRect(popup->property(TriggerProperty).toRect()))
        return;
    // A popup that sits in a slot has to be cleared from it as well; others are just hidden and
    // deleted.
    if (popup == m_commentWindow)
        replace(m_commentWindow, nullptr);
    else if (popup == m_externalMediaWindow)
        replace(m_externalMediaWindow, nullptr);
    else
        hidePopup(popup);
}

// Comments

bool RowPopups::commentIsBeingEdited() const
{
    const CommentPopupView* view = commentView();
    // An item that went offline no longer counts as being edited, since its text could not be
    // written, and its popup may close like any other.
    return view && m_commentWindow->isVisible() && view->field()->hasFocus() && m_commentItem.online();
}

void RowPopups::showComment(const RowItem& item, const QRect& button)
{
    if (item.expired())
        return;
    // Showing the same row again would throw away the text being typed, so the popup is left as it
    // is.
    if (m_commentWindow && m_commentWindow->isVisible() && m_commentItem == item)
        return;
    // Comes before m_commentItem changes, so the old popup is closed while the item still matches
    // its own view.
    replace(m_commentWindow, nullptr);
    m_commentItem = item;

    auto* view = new CommentPopupView;
    view->setTitle(item.isProject() ? tr("Project Notes (read only)") : tr("Comments"));
    // Shows the notes already in memory at once; readComment() below replaces them if the file
    // says otherwise.
    view->setComment(item.notes());
    view->setEditable(!item.isProject() && item.online());
    // The item is captured rather than read from m_commentItem, so a late commit goes to the row
    // it was typed for. The view connected its own commit to focusLost in its constructor, ahead
    // of the handler below, and Qt calls slots in the order of connection, so the text is sent
    // before the popup closes.
    connect(view, &CommentPopupView::committed, this, [this, item](const QString& text) { writeComment(item, text); });
    connect(view, &CommentPopupView::closeRequested, this, [this] { replace(m_commentWindow, nullptr); });
    // Leaving the comment (the focus goes elsewhere) closes it, written.
    connect(view->field(), &CommentsTextField::focusLost, this, [this, item] {
        // A view already replaced may lose the focus late; the comparison keeps it from closing
        // the popup of another row.
        if (m_commentItem == item && item.online())
            replace(m_commentWindow, nullptr);
    });
    m_commentWindow = openPopup(view, button.center(), button);
    // Comes after the slot is filled, because the answer looks for its view through commentView().
    readComment(item);
}

void RowPopups::commentsPressed(const RowItem& item, const QRect& button)
{
    m_hoverTimer.stop();
    // Opens the popup unless it already shows this item; in both cases the press then moves on to
    // editing, where the item allows it.
    if (!m_commentWindow || !m_commentWindow->isVisible() || !(m_commentItem == item))
        showComment(item, button);
    if (CommentPopupView* view = commentView(); view && !item.isProject() && item.online())
        view->startEditing();
}

void RowPopups::commentsButtonExited()
{
    leaveTrigger(m_commentWindow, commentIsBeingEdited());
}

void RowPopups::readComment(const RowItem& item)
{
    const QString path = item.commentPath();
    if (path.isEmpty() || !item.online())
        return;
    // With read 4 under way, a second read or a write raises the counter to 5, and the answer to 4
    // is ignored when it arrives.
    const uint64_t read = ++m_commentRead;
    QPointer<RowPopups> self(this);
    FinderComments::commentForFile(path, [self, item, read](const Result<QString>& comment) {
        // A failed read leaves the notes already shown in place.
        if (!self || !comment || self->m_commentRead != read)
            return;
        // The comment on disk may have changed since the catalogue read it:
        // show it, unless the user has started typing.
        CommentPopupView* view = self->commentView();
        if (view && self->m_commentItem == item && !view->isEdited() && *comment != view->comment())
            view->setComment(*comment);
        // Independent of the popup: even if it was closed or the user is typing, a comment that
        // differs from the stored notes has them refreshed.
        if (*comment != item.notes()) {
            if (const auto library = item.library.lock())
                library->recacheFinderCommentBackground(true);
            else if (const auto event = item.event.lock())
                EventPresentation::recacheFinderCommentBackground(event, true);
        }
    });
}

void RowPopups::writeComment(const RowItem& item, const QString& text)
{
    if (item.isProject() || !item.online())
        return;
    ++m_commentRead; // an answer still on its way is older than this text
    // These shared pointers travel into the background work and keep the object alive until the
    // write is done, even if its row goes away.
    const std::shared_ptr<LibraryInstance> library = item.library.lock();
    const std::shared_ptr<EventInstance> event = item.event.lock();
    if (!library && !event)
        return;
    // Taken here on the main thread, ready for the message that a failed write may need.
    const QString name = library ? library->displayName() : event->displayName();
    QPointer<RowPopups> self(this);
    platform::onBackground([self, library, event, text, name] {
        const bool written
            = library ? library->changeFinderComment(text) : EventPresentation::changeFinderComment(event, text);
        platform::onMain([self, written, name] {
            if (!self)
                return;
            // Sent for a failure as well as a success; the alert below is extra and needs a host
            // window.
            emit self->commentWritten(written);
            if (!written && self->m_host) {
                showSheetModalForWindow(
                    self->m_host->window(), tr("The comment could not be saved."),
                    tr("\"%1\" keeps its previous comment. Its disk may be read-only, or may not keep comments.")
                        .arg(name),
                    AlertStyle::Warning, false, QString(), {}, nullptr, nullptr);
            }
        });
    });
}

// Sizes

void RowPopups::showSizes(const std::shared_ptr<const BargraphDataSource>& source, const QRect& barGraph)
{
    if (!source)
        return;
    const uint64_t total = source->barGraphTotalSize();
    // Without a total there is nothing to share out, so no popup is opened.
    if (total == 0)
        return;
    // Neither owner sorting before the other means the same object, the same test as in
    // RowItem::operator==.
    const bool same = !m_sizeSource.owner_before(source) && !source.owner_before(m_sizeSource);
    if (m_sizeWindow && m_sizeWindow->isVisible() && same)
        return;
    replace(m_sizeWindow, nullptr);
    m_sizeSource = source;
    PerKind<double> shares;
    // Kept and deleted media both take up disk space, so 0.2 kept and 0.1 deleted make a share of
    // 0.3. In spite of the word percent in the names, lineSizes() multiplies the result by the
    // total, so these are fractions of 1.
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        shares[kind] = source->barGraphKeptPercent(kind) + source->barGraphDeletedPercent(kind);
    auto* view = new SizePopupView;
    view->setSizes(total, shares);
    // The arrow aims at the bar's top edge, where the marker stands on it.
    const QPoint aim(barGraph.right(), qRound(barGraphMidY(QRectF(barGraph))));
    m_sizeWindow = openPopup(view, aim, barGraph);
    if (!m_sizeWindow)
        return;
    // The popup never takes the keyboard: Escape in its window closes it,
    // for as long as it is up.
    PopupWindow* popup = m_sizeWindow;
    // The shortcut is a child of the popup and goes away with it. The popup may already have been
    // replaced while it waits for deletion, so the slot is compared before it is cleared.
    new QShortcut(QKeySequence(Qt::Key_Escape), popup, this, [this, popup] {
        if (m_sizeWindow == popup)
            replace(m_sizeWindow, nullptr);
    });
}

void RowPopups::barGraphClicked(const std::shared_ptr<const BargraphDataSource>& source, const QRect& barGraph)
{
    showSizes(source, barGraph);
}

void RowPopups::barGraphExited()
{
    // Unlike leaveTrigger(), this closes the popup even when the pointer has moved into it.
    m_hoverTimer.stop();
    if (m_sizeWindow && m_sizeWindow->isVisible())
        closeFromTrigger(m_sizeWindow);
}

// Media problems

void RowPopups::showExternalMedia(const RowItem& item, const QRect& button)
{
    // Projects have no media problems view; what remains is a library or an event, and the view is
    // built for the library first.
    if (item.expired() || item.isProject())
        return;
    if (m_externalMediaWindow && m_externalMediaWindow->isVisible() && m_externalMediaItem == item)
        return;
    replace(m_externalMediaWindow, nullptr);
    m_externalMediaItem = item;
    ExternalMediaProblemsView* view = nullptr;
    if (const auto library = item.library.lock())
        view = new ExternalMediaProblemsView(library);
    else
        view = new ExternalMediaProblemsView(item.event.lock());
    connect(view, &ExternalMediaProblemsView::fileListRequested, this, &RowPopups::fileListRequested);
    connect(view, &ExternalMediaProblemsView::openProposed, this, &RowPopups::openProposed);
    connect(view, &ExternalMediaProblemsView::helpRequested, this, &RowPopups::helpRequested);
    connect(view, &ExternalMediaProblemsView::legacyRescanRequested, this, &RowPopups::legacyRescanRequested);
    // Aims 2 pixels inside the right edge at half height: for a button from 100 to 115 across, the
    // arrow points at 113.
    m_externalMediaWindow = openPopup(view, QPoint(button.right() - 2, button.center().y()), button);
}

void RowPopups::externalMediaEntered(const RowItem& item, const QRect& button)
{
    // Within the short time after a popup closed, moving along the rows shows the next one without
    // the delay.
    if (m_openImmediately) {
        showExternalMedia(item, button);
        return;
    }
    m_hoverTimer.stop();
    // Removes the connection made for the row entered before; otherwise the timeout would also run
    // for that row, with its old item and position.
    m_hoverTimer.disconnect();
    connect(&m_hoverTimer, &QTimer::timeout, this, [this, item, button] { showExternalMedia(item, button); });
    m_hoverTimer.start(HoverDelayMs);
}

void RowPopups::externalMediaExited()
{
    // There is no exemption here, as this popup holds no text that could be lost.
    leaveTrigger(m_externalMediaWindow, false);
}

void RowPopups::externalMediaPressed(const RowItem& item, const QRect& button)
{
    // A press does not wait for the hover delay, and stopping the timer keeps the pending hover
    // from firing after it.
    m_hoverTimer.stop();
    if (m_externalMediaWindow && m_externalMediaWindow->isVisible() && m_externalMediaItem == item) {
        // Ready for the keyboard: on the first link.
        const QList<ClickableTextField*> lines = m_externalMediaWindow->findChildren<ClickableTextField*>();
        if (item.online() && !lines.isEmpty())
            lines.first()->setFocus(Qt::TabFocusReason);
        return;
    }
    showExternalMedia(item, button);
}

} // namespace qy
