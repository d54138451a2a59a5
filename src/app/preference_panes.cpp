/*
 * Builds two preference panes whose controls write each change at once, with no step to apply
 * them. The general pane works both ways: its controls write to the preferences, and observers on
 * the same keys refresh the controls when a value changes. The updates pane reads the updater
 * once, when it is built, and from then on only writes to it. In both, the controls are filled
 * before their signals are connected, so that showing a value does not store it again.
 */
#include "app/preference_panes.h"

#include "catalogue/preferences.h"
#include "platform/updater.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qy {
namespace {

// Explanatory text under a control; disabling the label only greys it.
QLabel* detail(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setEnabled(false);
    return label;
}

// Stacks the widgets as one form field. The layout makes the box their parent, so they are deleted
// with it; the zero margins keep them in line with the row's label.
QWidget* column(std::initializer_list<QWidget*> widgets)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    return box;
}

} // namespace

GeneralPreferencesPane::GeneralPreferencesPane(Preferences& preferences, QWidget* parent)
    : PreferencesPane(parent), m_preferences(preferences)
{
    m_alongside = new QRadioButton(tr("By default, open libraries alongside those already open in Final Cut Pro"));
    m_alone = new QRadioButton(tr("By default, open libraries alone in Final Cut Pro"));
    // Each pair gets a group of its own, so checking one button unchecks its partner and leaves
    // the other pair alone.
    auto* openGroup = new QButtonGroup(this);
    openGroup->addButton(m_alongside);
    openGroup->addButton(m_alone);
    m_deleteThumbs = new QCheckBox(tr("Delete Thumbnails and Peak Data when cleaning Render files"));
    m_yellow = new QRadioButton(tr("Display a prominent yellow warning icon when there's missing external media"));
    m_white = new QRadioButton(tr("Display a less prominent white warning icon when there's missing external media"));
    auto* displayGroup = new QButtonGroup(this);
    displayGroup->addButton(m_yellow);
    displayGroup->addButton(m_white);

    auto* form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    form->setVerticalSpacing(14);
    form->setContentsMargins(20, 16, 20, 20);
    form->addRow(tr("Opening libraries:"),
        column({ m_alongside, m_alone,
            detail(tr("The alternative action can be chosen by holding down the Alt key when opening libraries.")) }));
    form->addRow(tr("Cleaning:"),
        column({ m_deleteThumbs,
            detail(tr("Deleting the thumbnails and peaks data will slow down the opening of this project in Final Cut "
                      "Pro, however the space savings might be significant for very large collections of libraries.")) }));
    form->addRow(tr("Display:"),
        column({ m_yellow, m_white,
            detail(tr("This warning will only be displayed if there are no Optimized Media files for FCP to use "
                      "instead.")) }));

    showPreferences();
    // One button of each pair is enough: it toggles both when it is chosen and when its partner
    // is, so true and false are both stored.
    connect(m_alone, &QRadioButton::toggled, this, [this](bool alone) { m_preferences.setOpenAloneByDefault(alone); });
    connect(m_deleteThumbs, &QCheckBox::toggled, this,
        [this](bool on) { m_preferences.setDeleteRenderThumbs(on); });
    connect(m_yellow, &QRadioButton::toggled, this,
        [this](bool yellow) { m_preferences.setDisplayYellowTriangle(yellow); });
    // Keeps the pane right when a preference is changed elsewhere while it is open. A change made
    // here comes back through the same path, and showPreferences() ends it there by blocking
    // signals.
    for (const QString& key : { Preferences::OpenAloneByDefault, Preferences::DeleteRenderThumbs,
             Preferences::DisplayYellowTriangle })
        m_preferences.observe(key, this, [this] { showPreferences(); });
}

QIcon GeneralPreferencesPane::toolbarItemImage() const
{
    // The desktop theme's icon comes first, with the built-in image for themes that lack it.
    return QIcon::fromTheme(QStringLiteral("preferences-system"), QIcon(QStringLiteral(":/images/PreferencesGeneral.svg")));
}

void GeneralPreferencesPane::showPreferences()
{
    // Just the three controls with a connected handler are blocked. Without this, checking
    // m_alongside would uncheck m_alone, whose handler would write the preference again.
    const QSignalBlocker blockAlone(m_alone), blockThumbs(m_deleteThumbs), blockYellow(m_yellow);
    (m_preferences.openAloneByDefault() ? m_alone : m_alongside)->setChecked(true);
    m_deleteThumbs->setChecked(m_preferences.deleteRenderThumbs());
    (m_preferences.displayYellowTriangle() ? m_yellow : m_white)->setChecked(true);
}

SoftwareUpdatesPane::SoftwareUpdatesPane(platform::Updater& updater, QWidget* parent)
    : PreferencesPane(parent), m_updater(updater)
{
    m_automatic = new QCheckBox(tr("Automatically check for updates"));
    m_automatic->setChecked(updater.automaticallyChecksForUpdates());
    m_interval = new QComboBox;
    // Named by what it sets: a reader would else name it by the interval shown.
    m_interval->setAccessibleName(tr("How often to check for updates"));
    // In seconds. The monthly value is a twelfth of 365.25 days: 30.4375 times 86400 is 2629800.
    const std::pair<QString, qint64> intervals[] = { { tr("Hourly"), 3600 }, { tr("Daily"), 86400 },
        { tr("Weekly"), 604800 }, { tr("Monthly"), 2629800 } };
    for (const auto& [label, seconds] : intervals)
        m_interval->addItem(label, seconds);
    // findData() gives -1 for an interval that is not listed, such as 7200; the list then shows
    // its first entry, Hourly. The updater keeps its own value until another entry is picked, as
    // the signal is connected further down.
    m_interval->setCurrentIndex(std::max(0, m_interval->findData(updater.updateCheckInterval())));
    m_interval->setEnabled(m_automatic->isChecked());
    m_checkNow = new QPushButton(tr("Check Now"));

    auto* row = new QHBoxLayout;
    row->addWidget(m_automatic);
    row->addWidget(m_interval);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_checkNow, 0, Qt::AlignLeft);
    layout->setContentsMargins(20, 16, 20, 20);

    // The interval has no effect without automatic checks, so its list follows the box.
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        m_updater.setAutomaticallyChecksForUpdates(on);
        m_interval->setEnabled(on);
    });
    connect(m_interval, &QComboBox::currentIndexChanged, this,
        [this] { m_updater.setUpdateCheckInterval(m_interval->currentData().toLongLong()); });
    // Works whether or not automatic checks are on.
    connect(m_checkNow, &QPushButton::clicked, &m_updater, &platform::Updater::checkForUpdates);
}

QIcon SoftwareUpdatesPane::toolbarItemImage() const
{
    return QIcon::fromTheme(QStringLiteral("system-software-update"), QIcon(QStringLiteral(":/images/SoftwareUpdate.svg")));
}

} // namespace qy
