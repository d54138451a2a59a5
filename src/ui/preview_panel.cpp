/*
 * Shows the files of a PreviewList one at a time. The list's signal reaches follow(), which loads
 * and shows the window or hides it; opening, reloading and the arrow keys all lead to showItem().
 * That method updates the title and buttons at once, reads the file in the background and passes
 * the result to present(), which chooses a page through setShowing(). The counter m_reads ties an
 * answer to its request, so a read overtaken by a later file or by closing is dropped. Closing
 * ends in hideEvent(), which resets the panel and tells the list.
 */
#include "ui/preview_panel.h"

#include "model/byte_count_format.h"
#include "platform/dispatch.h"
#include "platform/path_bytes.h"
#include "ui/media_preview.h"
#include "ui/picture_view.h"
#include "ui/preview_content.h"
#include "ui/preview_list.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qy {

namespace {

const QColor ContentBackground(32, 32, 32);

QString fileName(const QString& path)
{
    // For "/a/b.mov" the last slash is at 2, so the name starts at 3. Without a slash
    // lastIndexOf() gives -1 and the whole path is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

PreviewPanel::PreviewPanel(PreviewList* list)
    : QDialog(nullptr)
    , m_list(list)
    , m_title(new QLabel)
    , m_counter(new QLabel)
    , m_previous(new QToolButton)
    , m_next(new QToolButton)
    , m_open(new QPushButton(tr("Open with Default Application")))
    , m_pages(new QStackedWidget)
    , m_blank(new QWidget)
    , m_picture(new PictureView)
    , m_media(new MediaPreview)
    , m_filePage(new QWidget)
    , m_fileIcon(new QLabel)
    , m_fileText(new QLabel)
{
    setObjectName(QStringLiteral("previewPanel"));
    setAccessibleName(tr("Preview"));
    setWindowTitle(tr("Preview"));
    // Not a window that keeps the application running.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(640, 480);

    m_previous->setArrowType(Qt::LeftArrow);
    m_previous->setAccessibleName(tr("Previous"));
    m_previous->setToolTip(tr("Previous (Left Arrow)"));
    m_next->setArrowType(Qt::RightArrow);
    m_next->setAccessibleName(tr("Next"));
    m_next->setToolTip(tr("Next (Right Arrow)"));
    connect(m_previous, &QToolButton::clicked, this, &PreviewPanel::showPrevious);
    connect(m_next, &QToolButton::clicked, this, &PreviewPanel::showNext);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("previewTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setMinimumWidth(80);
    m_counter->setObjectName(QStringLiteral("previewCounter"));
    m_open->setAutoDefault(false); // Return opens nothing by surprise
    connect(m_open, &QPushButton::clicked, this, &PreviewPanel::openWithDefaultApplication);

    m_picture->setObjectName(QStringLiteral("previewPicture"));
    m_fileIcon->setAlignment(Qt::AlignCenter);
    m_fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(96));
    m_fileText->setAlignment(Qt::AlignCenter);
    m_fileText->setTextFormat(Qt::PlainText);
    m_fileText->setWordWrap(true);
    auto* fileLayout = new QVBoxLayout(m_filePage);
    fileLayout->addStretch();
    fileLayout->addWidget(m_fileIcon);
    fileLayout->addWidget(m_fileText);
    fileLayout->addStretch();
    // The stack takes ownership of the pages as they are added, and the first one added, the blank
    // page, is the one current at the start.
    for (QWidget* page : { m_blank, static_cast<QWidget*>(m_picture), static_cast<QWidget*>(m_media), m_filePage })
        m_pages->addWidget(page);
    m_pages->setObjectName(QStringLiteral("previewContent"));
    m_pages->setFocusPolicy(Qt::StrongFocus);
    m_pages->setAutoFillBackground(true);
    QPalette dark = m_pages->palette();
    dark.setColor(QPalette::Window, ContentBackground);
    m_pages->setPalette(dark);
    // The media view can change what it shows after its file was loaded, so the description is
    // taken from it again. The test keeps a late signal from bringing the media page back over
    // another file.
    connect(m_media, &MediaPreview::showingChanged, this, [this] {
        if (m_showing == Showing::Media)
            setShowing(Showing::Media, m_media->descriptionLabel()->text());
    });

    // Shortcuts, so that the arrows move through the files even on a button.
    const auto addKey = [this](const QKeySequence& key, void (PreviewPanel::*move)()) {
        // An action's shortcut works across the window once addAction() has attached it, so a
        // focused button does not swallow the arrow.
        auto* action = new QAction(this);
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, move);
        addAction(action);
    };
    addKey(Qt::Key_Left, &PreviewPanel::showPrevious);
    addKey(Qt::Key_Up, &PreviewPanel::showPrevious);
    addKey(Qt::Key_Right, &PreviewPanel::showNext);
    addKey(Qt::Key_Down, &PreviewPanel::showNext);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_previous);
    bar->addWidget(m_next);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_counter);
    bar->addWidget(m_open);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);
    setTabOrder(m_pages, m_previous);

    if (m_list) {
        connect(m_list, &PreviewList::panelOpenChanged, this, &PreviewPanel::follow);
        // A closed panel ignores the signal and reads no file; follow() reloads at the next
        // opening, so it misses nothing.
        connect(m_list, &PreviewList::reloaded, this, [this] {
            if (isVisible())
                reload();
        });
    }
    // Runs last because it writes to the widgets made above; it leaves the panel blank with its
    // buttons disabled until follow() loads a file.
    showItem(-1);
}

PreviewPanel::~PreviewPanel() = default;

void PreviewPanel::follow(bool open)
{
    if (!open) {
        hide();
        return;
    }
    // Keeps the last window it was opened from while none is active yet
    // (the activation that closing it handed back may still be on its way).
    if (QWidget* active = QApplication::activeWindow(); active && active != this)
        m_returnTo = active;
    // Loads before showing, so the window appears with the new title and never with the state of
    // the last opening.
    reload();
    show();
    raise();
    activateWindow();
    // With the focus on the content rather than on a button, the space bar reaches keyPressEvent()
    // and closes the panel.
    m_pages->setFocus();
}

void PreviewPanel::reload()
{
    const QList<QUrl> items = m_list ? m_list->items() : QList<QUrl>();
    // The file shown stays while it is still among the files.
    const int stays = items.indexOf(m_item);
    // With b shown from [a, b, c], a reload to [b, d] gives 0 and keeps b; a reload to [c, d]
    // finds no b and starts at c. When a file is listed twice, the first place wins.
    showItem(stays >= 0 ? stays : (items.isEmpty() ? -1 : 0));
}

void PreviewPanel::showItem(int index)
{
    const QList<QUrl> items = m_list ? m_list->items() : QList<QUrl>();
    if (index < 0 || index >= items.size())
        index = -1;
    // Must be worked out before m_item is overwritten below. The index may differ while the file
    // is the same, so the buttons and counter are still refreshed before the early return.
    const bool same = index >= 0 && items.at(index) == m_item && m_showing != Showing::Nothing;
    m_index = index;
    m_item = index >= 0 ? items.at(index) : QUrl();
    m_previous->setEnabled(index > 0);
    m_next->setEnabled(index >= 0 && index + 1 < items.size());
    m_open->setEnabled(index >= 0);
    m_counter->setText(items.size() > 1 ? tr("%1 of %2").arg(index + 1).arg(items.size()) : QString());
    if (same)
        return; // a reload that kept the file keeps it as it plays
    // Makes any read still running out of date, also when there is no new file to read.
    ++m_reads;
    m_media->clear();
    m_picture->setPicture({});
    if (index < 0) {
        m_title->clear();
        setWindowTitle(tr("Preview"));
        setShowing(Showing::Nothing, {});
        return;
    }
    const QString path = platform::pathFromUrl(m_item);
    const QString name = fileName(path);
    m_title->setText(name);
    setWindowTitle(name);
    // Comes after the title and m_index are set, since setShowing() builds the accessible names
    // from them.
    setShowing(Showing::Loading, {});
    const int read = m_reads;
    QPointer<PreviewPanel> self(this);
    // The background work touches no widget. The panel may be deleted or move to another file
    // meanwhile, so both are tested back on the main thread, just before present() is called.
    platform::onBackground([self, read, path] {
        auto content = std::make_shared<PreviewContent>(PreviewContent::read(path));
        platform::onMain([self, read, path, content] {
            if (self && self->m_reads == read)
                self->present(path, *content);
        });
    });
}

void PreviewPanel::showNext()
{
    // The enabled state set by showItem() doubles as the range check, so the last file does not
    // wrap round to the first.
    if (m_next->isEnabled())
        showItem(m_index + 1);
}

void PreviewPanel::showPrevious()
{
    if (m_previous->isEnabled())
        showItem(m_index - 1);
}

void PreviewPanel::openWithDefaultApplication() const
{
    if (m_index >= 0)
        QDesktopServices::openUrl(m_item);
}

void PreviewPanel::present(const QString& path, const PreviewContent& content)
{
    // Fills the page before setShowing() brings it to the front, so listeners of showingChanged
    // find the content in place.
    switch (content.kind) {
    case PreviewContent::Kind::Picture:
        m_picture->setPicture(content.picture);
        setShowing(Showing::Picture,
            tr("Picture, %1 \u00d7 %2").arg(content.picture.width()).arg(content.picture.height()));
        break;
    case PreviewContent::Kind::Media:
        m_media->setMedia(path, content.media, content.description);
        setShowing(Showing::Media, content.description);
        break;
    case PreviewContent::Kind::File: {
        QString text = fileName(path);
        // A negative size stands for none known, and then the name is shown alone.
        if (content.size >= 0)
            text += QLatin1Char('\n') + formatFileByteCount(uint64_t(content.size));
        m_fileText->setText(text);
        setShowing(Showing::File, text);
        break;
    }
    }
}

void PreviewPanel::setShowing(Showing showing, const QString& description)
{
    switch (showing) {
    case Showing::Picture: m_pages->setCurrentWidget(m_picture); break;
    case Showing::Media: m_pages->setCurrentWidget(m_media); break;
    case Showing::File: m_pages->setCurrentWidget(m_filePage); break;
    // Loading shares the blank page with Nothing, so no part of the previous file stays in view
    // during a read.
    default: m_pages->setCurrentWidget(m_blank); break;
    }
    m_pages->setAccessibleName(m_index >= 0 ? m_title->text() : tr("No file to preview"));
    m_pages->setAccessibleDescription(description);
    m_picture->setAccessibleName(m_title->text());
    const bool changed = showing != m_showing;
    // Stored before the signal goes out, so that a listener calling showing() gets the new value.
    m_showing = showing;
    // Media is announced even when it was showing already, because its description can change or
    // another media file can take its place.
    if (changed || showing == Showing::Media)
        emit showingChanged(showing);
}

void PreviewPanel::keyPressEvent(QKeyEvent* event)
{
    // Reaches the panel when no button took it.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // Closing hides the window, and so does the Escape that QDialog handles below; both come
        // to hideEvent(), which does the clean-up.
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PreviewPanel::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // A window manager's minimising keeps it open.
    if (event->spontaneous())
        return;
    // Drops the answer of a read still running, which would otherwise fill a hidden panel and
    // could start loading its media.
    ++m_reads;
    m_media->clear();
    m_picture->setPicture({});
    m_showing = Showing::Nothing;
    // Forgetting the file makes the next opening start from the first one and read it afresh.
    m_item = QUrl();
    m_index = -1;
    // When the list itself asked for the closing, its state is already false and this call does
    // nothing. Otherwise it brings the list, and whoever listens to it, into step with the window.
    if (m_list)
        m_list->setPanelOpen(false);
    if (m_returnTo)
        m_returnTo->activateWindow();
}

} // namespace qy
