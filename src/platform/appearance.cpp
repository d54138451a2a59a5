#include "platform/appearance.h"

#include "platform/accessible_tree.h"
#include "platform/keyboard_focus.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace qy::platform {

void useDarkAppearance(QApplication& app)
{
    app.setStyle(withFocusMarks(QStyleFactory::create(QStringLiteral("Fusion"))));
    QPalette dark;
    const QColor window(55, 55, 55);
    const QColor base(32, 32, 32);
    const QColor text(191, 191, 191);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, QColor(204, 204, 204));
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, QColor(46, 46, 46));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(46, 46, 46));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::ToolTipBase, QColor(46, 46, 46));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Highlight, QColor(80, 99, 242));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    // Qt's default link blue is unreadable on the dark greys: a light blue
    // that reads on grey 55 and grey 32 alike.
    dark.setColor(QPalette::Link, QColor(138, 180, 255));
    dark.setColor(QPalette::LinkVisited, QColor(190, 160, 255));
    dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(140, 140, 140));
    // Disabled menu items are etched with the light colour: kept dark, the etching would
    // outshine the enabled items.
    dark.setColor(QPalette::Disabled, QPalette::Light, base);
    app.setPalette(dark);
    useKeyboardFocusMarks(app);
    keepHiddenWidgetsOutOfAccessibleTree();
}

} // namespace qy::platform
