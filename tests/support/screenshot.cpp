/*
 * Grabs a widget into a PNG named after the running test and answers its path, or an empty string
 * when the folder cannot be made or the picture cannot be saved. A grab holds no window frame, so
 * one variant paints a title bar above it. Pictures taken in the same test need different
 * suffixes, or the later replaces the earlier.
 */
#include "support/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

namespace qy::test {

namespace {

QString screenshotPath(const QString& suffix)
{
    // Null when no test is running, hence the fixed name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = info ? QStringLiteral("%1_%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                      QString::fromUtf8(info->name()))
                        : QStringLiteral("screenshot");
    if (!suffix.isEmpty())
        name += QLatin1Char('_') + suffix;
    // Parameterised tests have slashes in their names, which would otherwise be read as folders.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString folder = QStringLiteral(QY_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return {};
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

QString saveScreenshotWithTitleBar(QWidget* widget, const QString& suffix)
{
    constexpr int barHeight = 26;
    constexpr int buttons = 100;
    const QPixmap window = widget->grab();
    const qreal ratio = window.devicePixelRatio();
    // Sizes here are device pixels: at ratio 2, a 400 by 300 widget needs 800 by 652.
    QPixmap picture(QSize(window.width(), window.height() + qRound(barHeight * ratio)));
    // Set before painting starts, so that the painter's coordinates below are logical ones.
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(60, 60, 60));
    QPainter painter(&picture);
    const int width = qRound(window.width() / ratio);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(150, 150, 150));
    painter.setPen(Qt::NoPen);
    painter.drawRect(QRect(6, 6, 14, 14)); // the window's icon
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QRect(width - 24 - i * 22, 6, 14, 14));
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // At width 400 the label ends at 326, short of the leftmost button at 332.
    const QRect label(26, 0, width - buttons, barHeight);
    painter.drawText(label, Qt::AlignCenter, QFontMetrics(font).elidedText(widget->windowTitle(), Qt::ElideMiddle, label.width()));
    painter.drawPixmap(QPoint(0, barHeight), window);
    painter.end();
    const QString path = screenshotPath(suffix);
    return !path.isEmpty() && picture.save(path) ? path : QString();
}

QString saveScreenshot(QWidget* widget, const QString& suffix)
{
    const QString path = screenshotPath(suffix);
    return !path.isEmpty() && widget->grab().save(path) ? path : QString();
}

} // namespace qy::test
