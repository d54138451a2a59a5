/*
 * Lays out a fixed-size dialog with two stacked pages, the main view and the acknowledgements,
 * above one button. The constructor builds everything, and the button leads one way only, from the
 * first page to the second. The order in which the pages join the stack therefore matters, since
 * both the test and the switch go by index.
 */
#include "app/about_window.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qy {
namespace {

const QColor kGrey(191, 191, 191);

// The alpha is written as a fraction: kGrey gives "rgba(191,191,191,1)".
QString cssColour(const QColor& colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF());
}

// One translatable text, whose %1 takes the version of Qt running now, not the one built against.
// A free function has no tr(), so the context is named by hand.
QString acknowledgementsText()
{
    return QApplication::translate("AboutWindow",
        "<h3>Acknowledgements</h3>"
        "<p>Quillory is built on these libraries, each under its own licence:</p>"
        "<p><b>Qt</b> %1 &mdash; The Qt Company Ltd. and other contributors, under the GNU Lesser General Public "
        "License version 3.</p>"
        "<p><b>FFmpeg</b> (libavformat, libavcodec, libavutil) &mdash; the FFmpeg developers, under the GNU Lesser "
        "General Public License version 2.1 or later.</p>"
        "<p><b>libplist</b> &mdash; the libimobiledevice project, under the GNU Lesser General Public License "
        "version 2.1 or later.</p>"
        "<p><b>SQLite</b> &mdash; dedicated to the public domain by its authors.</p>"
        "<p><b>libblkid</b> (util-linux) &mdash; Karel Zak and contributors, under the GNU Lesser General Public "
        "License version 2.1 or later.</p>"
        "<p>The full licence texts come with these libraries on your system, under /usr/share/doc.</p>")
        .arg(QString::fromLatin1(qVersion()));
}

} // namespace

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About Quillory"));
    // Closing deletes the window, so it must be created with new and no plain pointer to it kept
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* icon = new QLabel;
    icon->setPixmap(QIcon(QStringLiteral(":/images/quillory.svg")).pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Quillory"));
    QFont titleFont = title->font();
    // Relative to the label's default font: 10 points become 16.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    m_version = new QLabel(tr("Version: ") + QApplication::applicationVersion());
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setStyleSheet(QStringLiteral("color: %1").arg(cssColour(kGrey)));
    auto* copyright = new QLabel(tr("Copyright \u00A9 2026 the Quillory developers. All rights reserved."));
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setStyleSheet(QStringLiteral("color: %1").arg(cssColour(kGrey)));
    // Works on a copy, as remove() changes the string in place; the link below keeps the full
    // address.
    const QString shownAddress = QString(SupportUrl).remove(QStringLiteral("https://"));
    // One arg() call fills all five markers at once, so a percent sign in an inserted text is not
    // taken for a marker. The visible texts are escaped because the label shows rich text.
    m_url = new QLabel(QStringLiteral("<span style=\"color:%1\">%2</span><a href=\"%3\" style=\"color:%4\">%5</a>")
                           .arg(cssColour(kGrey), tr("Support: ").toHtmlEscaped(), SupportUrl, cssColour(palette().color(QPalette::Link)),
                               shownAddress.toHtmlEscaped()));
    m_url->setAlignment(Qt::AlignCenter);
    m_url->setTextFormat(Qt::RichText);
    m_url->setOpenExternalLinks(true);

    auto* mainView = new QWidget;
    auto* mainLayout = new QVBoxLayout(mainView);
    // This is the order from top to bottom; the layout also gives the labels their parent.
    for (QWidget* widget : { static_cast<QWidget*>(icon), static_cast<QWidget*>(title), static_cast<QWidget*>(m_version),
             static_cast<QWidget*>(copyright), static_cast<QWidget*>(m_url) })
        mainLayout->addWidget(widget);
    auto* acknowledgements = new QTextBrowser;
    acknowledgements->setHtml(acknowledgementsText());
    acknowledgements->setFrameShape(QFrame::NoFrame);

    // The first page added becomes the current one, so the window opens on the main view at index
    // 0.
    m_views = new QStackedWidget;
    m_views->addWidget(mainView);
    m_views->addWidget(acknowledgements);
    m_acknowledgements = new QPushButton(tr("Acknowledgements"));
    connect(m_acknowledgements, &QPushButton::clicked, this, &AboutWindow::showAcknowledgements);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_views);
    layout->addWidget(m_acknowledgements, 0, Qt::AlignCenter);
    // The longer acknowledgements scroll inside their text browser.
    setFixedSize(420, 360);
}

bool AboutWindow::showingAcknowledgements() const { return m_views->currentIndex() == 1; }

// Hides the button as well, since nothing leads back to the main view; a second call changes
// nothing.
void AboutWindow::showAcknowledgements()
{
    m_views->setCurrentIndex(1);
    m_acknowledgements->hide();
}

} // namespace qy
