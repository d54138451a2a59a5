#include "support/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <gtest/gtest.h>

namespace qy::test {

QString saveScreenshot(QWidget* widget, const QString& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = info ? QStringLiteral("%1_%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                      QString::fromUtf8(info->name()))
                        : QStringLiteral("screenshot");
    if (!suffix.isEmpty())
        name += QLatin1Char('_') + suffix;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString folder = QStringLiteral(QY_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return {};
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path) ? path : QString();
}

} // namespace qy::test
