#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace qy {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

// Called with the index of the pressed button among `otherButtonTitles` (0 for the first) and
// the state of the "do not show again" box (false when it is not shown).
using AlertDismissHandler = std::function<void(int buttonIndex, bool suppressed)>;
// Called when the cancel button is pressed or the alert ends without a button.
using AlertCancelHandler = std::function<void(bool suppressed)>;

// Shows an alert as a window-modal sheet on `window` and returns at once. The other buttons come
// in the given order (the first is the default), then the cancel button when a title is given;
// with no title at all the alert gets a single "OK" button. Each alert keeps its own handlers, so
// alerts may overlap. The returned box is deleted after its handler has run.
QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     AlertStyle style, bool showsSuppressionButton,
                                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles,
                                     AlertDismissHandler onDismiss, AlertCancelHandler onCancel);

// The same with an accessory widget, placed below the texts and above the buttons; the alert
// takes ownership of it.
QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     QWidget* accessoryView, AlertStyle style, bool showsSuppressionButton,
                                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles,
                                     AlertDismissHandler onDismiss, AlertCancelHandler onCancel);

// Keeps the alert's title (set before) in its title bar only where the bar
// holds it whole beside a window manager's buttons, at the width the alert
// takes for its texts: a longer title would be cut in the middle there, and
// would widen the alert. Otherwise the application's name stands in, and
// screen readers still name the alert by the title. Call before showing it.
void fitAlertTitle(QMessageBox* box);
// Room the window manager's icon and buttons take in a title bar.
inline constexpr int TitleBarButtonsWidth = 120;
// The width of title in a window manager's title bar (bold, mostly).
int titleBarTextWidth(const QString& title);

} // namespace qy
