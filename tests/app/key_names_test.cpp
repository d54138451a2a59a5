#include "app/preference_panes.h"
#include "catalogue/catalogue.h"
#include "catalogue/preferences.h"
#include "platform/user_defaults.h"
#include "ui/search_field.h"
#include "window/exports_popup.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy {
namespace {

// Every text and tip a widget and its children show.
QStringList textsOf(const QWidget& widget)
{
    QStringList texts { widget.toolTip() };
    for (const QWidget* child : widget.findChildren<QWidget*>()) {
        texts << child->toolTip() << child->accessibleName();
        if (const auto* label = qobject_cast<const QLabel*>(child))
            texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(child))
            texts << button->text();
    }
    texts.removeAll(QString());
    return texts;
}

// The texts that tell the user to hold a key, or name the desktop's file
// manager, name what a Linux desktop has: Alt and Ctrl, not Option and
// Command, the file manager, not the Finder.
TEST(KeyNamesTest, TextsNameTheKeysOfALinuxKeyboard)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::UserDefaults::standard().useFile(dir.filePath(QStringLiteral("defaults.ini")));
    Preferences preferences;
    preferences.registerDefaults();
    GeneralPreferencesPane general(preferences);
    SearchField search;
    ExportsPopupView noExports({});

    struct Place {
        const char* what;
        QStringList texts;
        QStringList keys; // the keys it must name
    };
    const Place places[] = {
        { "general preferences", textsOf(general), { QStringLiteral("Alt") } },
        { "search scopes", textsOf(search), {} },
        { "exports list with nothing reachable", textsOf(noExports), { QStringLiteral("Alt") } },
        { "catalogue load failure", { Catalogue::LoadFailureInformativeText },
          { QStringLiteral("Alt"), QStringLiteral("Ctrl") } },
    };
    const QRegularExpression macNames(QStringLiteral("\\b(Option|option|Command|Cmd|Finder)\\b|[\u2318\u2325]"));
    for (const Place& place : places) {
        ASSERT_FALSE(place.texts.isEmpty()) << place.what;
        const QString all = place.texts.join(QLatin1Char('\n'));
        const QRegularExpressionMatch found = macNames.match(all);
        EXPECT_FALSE(found.hasMatch()) << place.what << ": \"" << found.captured().toStdString() << "\" in\n"
                                       << all.toStdString();
        for (const QString& key : place.keys)
            EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(key))))
                << place.what << " names " << key.toStdString();
    }
}

} // namespace
} // namespace qy
