/*
 * Shows an introduction that has to be acknowledged before the user can go on. The tick box alone
 * decides whether Continue is enabled; Continue stores the agreement in the preferences, closes
 * the sheet and emits agreed. Leaving in another way goes through reject, which stores nothing and
 * emits quitRequested. The free functions at the top build the labels and the rich text that the
 * constructor lays out.
 */
#include "window/welcome_sheet.h"

#include "catalogue/preferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qy {
namespace {

// The text is escaped, so a "<" or "&" in a translation shows as itself. The colour is written as
// "#rrggbb": 42, 137, 254 becomes "#2a89fe".
QString coloured(const QString& text, const QColor& colour)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour.name(), text.toHtmlEscaped());
}

// Plain text is set outright because a label otherwise guesses the format and might read a
// translation as markup. The label has no parent until a layout takes it in.
QLabel* paragraph(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The size is relative to the label's own font, so headings follow the desktop's setting: at 10
// points, a scale of 1.5 gives 15.
QLabel* heading(const QString& text, double scale)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// "Original Files", "Optimized Files", "Proxies", "Render Files", four spaces
// apart, in the colours of the column headers.
QString graphicText()
{
    // Rich text folds a run of ordinary spaces into one, so the gap is made of non-breaking ones.
    const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
    return coloured(WelcomeSheet::tr("Original Files"), QColor(191, 191, 191)) + gap
        + coloured(WelcomeSheet::tr("Optimized Files"), QColor(42, 137, 254)) + gap
        + coloured(WelcomeSheet::tr("Proxies"), QColor(141, 112, 249)) + gap
        + coloured(WelcomeSheet::tr("Render Files"), QColor(55, 177, 31));
}

QString introductionText()
{
    const QString link = QStringLiteral("<a style=\"color:#2a89fe\" href=\"%1\">%2</a>")
                             .arg(WelcomeSheet::ProductPage, WelcomeSheet::ProductPage.toHtmlEscaped());
    // The sentence is escaped before the link goes in; the other way round, the link's own tags
    // would be shown as text. Escaping leaves "^1" untouched, so the mark is still found, and a
    // translation has to keep it.
    QString text = WelcomeSheet::tr("To discover how to use Quillory visit ^1 and discover our getting started video.")
                       .toHtmlEscaped();
    return text.replace(QLatin1String("^1"), link);
}

} // namespace

WelcomeSheet::WelcomeSheet(Preferences& preferences, QWidget* window)
    : QDialog(window), m_preferences(preferences), m_checkbox(new QCheckBox(tr("I have read these explanations"))),
      m_continueButton(new QPushButton(tr("Continue"))), m_quitButton(new QPushButton(tr("Quit")))
{
    setObjectName(QStringLiteral("WelcomePanel"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("A Brief Introduction"));

    auto* introduction = new QLabel(introductionText());
    introduction->setWordWrap(true);
    introduction->setTextFormat(Qt::RichText);
    // The label hands the link to the desktop itself, so no handler for it is connected here.
    introduction->setOpenExternalLinks(true);
    introduction->setTextInteractionFlags(Qt::TextBrowserInteraction);

    auto* graphic = new QLabel(graphicText());
    graphic->setTextFormat(Qt::RichText);
    graphic->setAlignment(Qt::AlignCenter);
    QFont graphicFont = graphic->font();
    graphicFont.setBold(true);
    graphic->setFont(graphicFont);
    graphic->setContentsMargins(0, 8, 0, 8);

    QLabel* disclaimer = paragraph(
        tr("Quillory has been designed to take the utmost care of your data and has been tested on many systems. "
           "Nevertheless its maker assumes no responsibility for its performance or its use."));
    // A copy of the palette is changed and set back, which dims this one label only.
    QPalette dim = disclaimer->palette();
    dim.setColor(QPalette::WindowText, QColor(140, 140, 140));
    disclaimer->setPalette(dim);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_continueButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_quitButton, QDialogButtonBox::RejectRole);
    // Matches the tick box, which starts unticked; toggled is not emitted for that first state, so
    // the button has to be disabled by hand.
    m_continueButton->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 18);
    layout->setSpacing(10);
    layout->addWidget(heading(tr("A Brief Introduction"), 1.5));
    layout->addWidget(introduction);
    layout->addWidget(graphic);
    layout->addWidget(heading(tr("Will your data be safe?"), 1.15));
    layout->addWidget(paragraph(tr("Foremost among Quillory's features is the ability to clean one or more Final Cut "
                                   "libraries at a time. You can choose to trash Optimized media files, Proxy files or "
                                   "Render files.")));
    layout->addWidget(paragraph(
        tr("Deleting these files takes no risk. Render files are generated again by Final Cut Pro when they are next "
           "needed, and proxy and optimized media can be recreated on demand. Before it deletes optimized media, "
           "Quillory checks that the original media file of each one exists.")));
    layout->addWidget(disclaimer);
    layout->addSpacing(6);
    layout->addWidget(m_checkbox);
    layout->addWidget(buttons);
    // Made the default once in the sheet, so that the sheet keeps it as such:
    // else the first button the keyboard passes (Quit) stays the default
    // after the keyboard has left it, and Return presses it.
    m_continueButton->setDefault(true);
    // The keyboard starts on the tick box, the one thing to do here: else
    // it starts on the introduction's link, and Return there opens a browser.
    m_checkbox->setFocus();
    setFixedWidth(560);

    // The signal carries the new state, so taking the tick away disables Continue again.
    connect(m_checkbox, &QCheckBox::toggled, m_continueButton, &QPushButton::setEnabled);
    connect(m_continueButton, &QPushButton::clicked, this, &WelcomeSheet::agree);
    connect(m_quitButton, &QPushButton::clicked, this, &WelcomeSheet::reject);
}

// The tick is tested again here, so a call that doesn't come from the enabled button records
// nothing.
void WelcomeSheet::agree()
{
    if (!m_checkbox->isChecked())
        return;
    // The agreement is stored before the sheet closes and before agreed goes out, so a receiver
    // that reads the preference finds it set.
    m_preferences.setWelcomeAgreed(true);
    QDialog::accept();
    emit agreed();
}

// Qt also calls this for Escape and when the sheet's window is closed, so those count as Quit too.
// The base class is named in the call because a plain reject() would call this method again
// without end.
void WelcomeSheet::reject()
{
    QDialog::reject();
    emit quitRequested();
}

} // namespace qy
