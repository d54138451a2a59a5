#include "foundation/block_alert.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace qy {

namespace {

QMessageBox::Icon iconFor(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// QMessageBox has no accessory slot. Its grid holds the icon and texts, then the check box and the
// buttons; those last rows move one row down so the accessory sits between the texts and them.
void addAccessory(QMessageBox* box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    QWidget* below = box->checkBox();
    if (!below)
        below = box->findChild<QDialogButtonBox*>();
    const int at = grid && below ? grid->indexOf(below) : -1;
    if (at < 0) {
        box->layout()->addWidget(accessory);
        return;
    }
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> moved;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p {};
        grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        if (p.row >= row) {
            p.item = grid->takeAt(i);
            moved << p;
        }
    }
    for (const Placed& p : std::as_const(moved))
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan, p.item->alignment());
    // Under the texts, in their column (the icon's column is followed by a spacing one).
    int textColumn = 1, textSpan = std::max(1, grid->columnCount() - 1);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && grid->indexOf(label) >= 0) {
        int textRow = 0, textRowSpan = 0;
        grid->getItemPosition(grid->indexOf(label), &textRow, &textColumn, &textRowSpan, &textSpan);
    }
    grid->addWidget(accessory, row, textColumn, 1, textSpan);
}

// A word wider than a line of the alert (a long name, a path) is given
// places to break, invisible: after its separators first, then, for a part
// still too wide, between its characters. A label only breaks between words,
// and would cut the rest at its edge.
QString wrappable(const QString& text, const QFontMetrics& metrics, int lineWidth)
{
    static const QString breakHere(QChar(0x200B));
    static const QString separators = QStringLiteral("/_.-");
    static const QRegularExpression word(QStringLiteral("\\S+"));
    const auto tooWide = [&](const QString& part) { return metrics.horizontalAdvance(part) > lineWidth; };
    QString result;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : word.globalMatch(text)) {
        result += text.mid(done, match.capturedStart() - done);
        done = match.capturedEnd();
        const QString found = match.captured();
        if (!tooWide(found)) {
            result += found;
            continue;
        }
        QStringList parts { QString() };
        for (const QChar c : found) {
            parts.last() += c;
            if (separators.contains(c))
                parts << QString();
        }
        for (QString& part : parts) {
            if (!tooWide(part))
                continue;
            QString spaced;
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, part);
            for (qsizetype from = 0, to = characters.toNextBoundary(); to > 0; from = to, to = characters.toNextBoundary())
                spaced += part.mid(from, to - from) + (to < part.size() ? breakHere : QString());
            part = spaced;
        }
        parts.removeAll(QString());
        result += parts.join(breakHere);
    }
    return result + text.mid(done);
}

// Puts the wanted title back once the alert has taken its width, when the
// title bar holds it there.
class AlertTitle : public QObject {
public:
    AlertTitle(QMessageBox* box, QString wanted)
        : QObject(box)
        , m_wanted(std::move(wanted))
    {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sent once the box is shown, at the size its texts gave it.
        if (event->type() == QEvent::ShowToParent) {
            auto* box = static_cast<QMessageBox*>(watched);
            const bool fits = titleBarTextWidth(m_wanted) + TitleBarButtonsWidth <= box->width();
            box->setWindowTitle(fits ? m_wanted : QGuiApplication::applicationDisplayName());
        }
        return false;
    }

private:
    QString m_wanted;
};

} // namespace

int titleBarTextWidth(const QString& title)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title);
}

void fitAlertTitle(QMessageBox* box)
{
    const QString wanted = box->windowTitle();
    if (wanted.isEmpty())
        return;
    box->setAccessibleName(wanted);
    // Shown with a short title: the box would widen itself to the title's width.
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    new AlertTitle(box, wanted);
}

QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     AlertStyle style, bool showsSuppressionButton,
                                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles,
                                     AlertDismissHandler onDismiss, AlertCancelHandler onCancel)
{
    return showSheetModalForWindow(window, message, informativeText, nullptr, style, showsSuppressionButton,
                                   cancelButtonTitle, otherButtonTitles, std::move(onDismiss),
                                   std::move(onCancel));
}

QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     QWidget* accessoryView, AlertStyle style, bool showsSuppressionButton,
                                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles,
                                     AlertDismissHandler onDismiss, AlertCancelHandler onCancel)
{
    auto* box = new QMessageBox(window);
    box->setIcon(iconFor(style));
    box->setText(message);
    // The alert's title is its message: a window manager shows one, and screen readers name the alert by it.
    box->setWindowTitle(message);
    fitAlertTitle(box);
    box->setInformativeText(informativeText);
    if (showsSuppressionButton)
        box->setCheckBox(new QCheckBox(QCoreApplication::translate("Alert", "Do not show this message again")));

    QStringList titles = otherButtonTitles;
    if (titles.isEmpty() && cancelButtonTitle.isEmpty())
        titles << QCoreApplication::translate("Alert", "OK");
    QList<QAbstractButton*> others;
    for (const QString& title : titles) {
        QPushButton* button = box->addButton(title, QMessageBox::AcceptRole);
        if (others.isEmpty())
            box->setDefaultButton(button);
        others << button;
    }
    if (!cancelButtonTitle.isEmpty())
        box->setEscapeButton(box->addButton(cancelButtonTitle, QMessageBox::RejectRole));
    if (accessoryView)
        addAccessory(box, accessoryView);
    // Words too wide for a line get places to break. The box wraps its
    // message itself when it is wider than the box would be, from its
    // width: a smaller minimum would hide that width and leave it cut.
    // The details always wrap, and a word-wrapped label asks for almost no
    // width (the box would shrink to a column of a few words): they get the
    // width of a readable line.
    constexpr int readableLine = 360;
    for (const char* name : { "qt_msgbox_label", "qt_msgbox_informativelabel" }) {
        if (auto* label = box->findChild<QLabel*>(QLatin1String(name)))
            label->setText(wrappable(label->text(), label->fontMetrics(), readableLine));
    }
    if (auto* details = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        details->setMinimumWidth(std::min(details->fontMetrics().horizontalAdvance(details->text()), readableLine));

    QObject::connect(box, &QDialog::finished, box,
                     [box, others, onDismiss = std::move(onDismiss), onCancel = std::move(onCancel)] {
                         const bool suppressed = box->checkBox() && box->checkBox()->isChecked();
                         const auto index = others.indexOf(box->clickedButton());
                         if (index >= 0) {
                             if (onDismiss)
                                 onDismiss(int(index), suppressed);
                         } else if (onCancel) {
                             onCancel(suppressed);
                         }
                         box->deleteLater();
                     });
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

} // namespace qy
