#include "window/library_window_controller.h"

#include "fixtures/library_fixture.h"
#include "model/media_link_info.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "ui/file_list_sheet.h"
#include "ui/row_popups.h"
#include "window/catalogue.h"
#include "window/outline_model.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

// A file list asked for by the row popups opens as a sheet over the main
// window, listing the files that are on the disk.
TEST(WindowFileListTest, TheRowPopupsOpenTheFileListOverTheWindow)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    QTemporaryDir data;
    platform::UserDefaults defaults;
    defaults.useFile(data.filePath(QStringLiteral("Quillory.conf")));
    Catalogue::registerArchiveClasses();
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    LibraryFixture library(disk->filePath(QStringLiteral("Clients")), QStringLiteral("Wedding"));
    library.addEvent(QStringLiteral("Ceremony"));
    auto list = std::make_shared<MediaLinkInfo>();
    list->title = QStringLiteral("Legacy Media Files on \"Edit\"");
    list->showInFinder = true;
    for (const QString& name : { QStringLiteral("Clip 2.m2t"), QStringLiteral("Clip 1.m2t") }) {
        QFile file(disk->filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        list->filenames << file.fileName();
    }

    auto catalogue = Catalogue::create(data.path());
    const QString crawled = disk->mountPoint();
    catalogue->setSearchScope([crawled](const QString& mountPoint) { return mountPoint == crawled; });
    CatalogueRegistry::setShared(catalogue);
    {
        LibraryWindowController window(catalogue, Preferences(defaults));
        window.resize(1100, 500);
        ASSERT_TRUE(window.start({}));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(waitUntil([&] { return window.outlineModel()->rowCount() == 1 && !window.diskWorkInProgress(); }));

        emit window.rowPopups().fileListRequested(list);
        auto* sheet = window.findChild<FileListSheet*>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->title(), list->title);
        ASSERT_EQ(sheet->model()->rowCount(), 2);
        EXPECT_EQ(sheet->model()->row(0).path, disk->filePath(QStringLiteral("Clip 1.m2t")));
        EXPECT_TRUE(sheet->model()->row(0).showInFinder);
        qy::test::saveScreenshot(sheet);
        sheet->closeButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        catalogue->stopSearch();
    }
    CatalogueRegistry::setShared(nullptr);
}

} // namespace
} // namespace qy
