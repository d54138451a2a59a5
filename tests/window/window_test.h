#pragma once

#include "catalogue/catalogue.h"
#include "model/catalogue_registry.h"
#include "model/library_instance.h"
#include "platform/user_defaults.h"
#include "window/library_window_controller.h"
#include "window/outline_model.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qy::test {

// A main window over a catalogue kept in a temporary folder, whose discovery
// crawls only the test's disk, with short timers.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        m_defaults.useFile(m_data.filePath(QStringLiteral("Quillory.conf")));
        Catalogue::registerArchiveClasses();
    }

    void TearDown() override
    {
        if (m_catalogue)
            m_catalogue->stopSearch();
        CatalogueRegistry::setShared(nullptr);
    }

    std::unique_ptr<LibraryWindowController> makeWindow(const QString& crawled, const QSize& size = { 1200, 500 })
    {
        m_catalogue = Catalogue::create(m_data.path());
        m_catalogue->setSearchScope([crawled](const QString& mountPoint) { return mountPoint == crawled; });
        CatalogueRegistry::setShared(m_catalogue);
        auto window = std::make_unique<LibraryWindowController>(m_catalogue, Preferences(m_defaults));
        window->setTimings({ 50, 50, 100, 60000 });
        window->resize(size);
        return window;
    }

    QTemporaryDir m_data;
    platform::UserDefaults m_defaults;
    std::shared_ptr<Catalogue> m_catalogue;
};

// The first shown widget of that type among the window's children.
template <class T>
T* visibleChild(const QWidget& window)
{
    for (T* widget : window.findChildren<T*>()) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The outline's top-level row showing that name, if any.
inline QModelIndex rowNamed(const LibraryWindowController& window, const QString& name)
{
    const OutlineModel& model = *window.outlineModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data().toString() == name)
            return model.index(row, 0);
    }
    return {};
}

// The library of the outline's row showing that name, if any.
inline std::shared_ptr<LibraryInstance> libraryNamed(const LibraryWindowController& window, const QString& name)
{
    return std::dynamic_pointer_cast<LibraryInstance>(window.outlineModel()->rootItemAt(rowNamed(window, name)));
}

// The button with that text of the alert the window shows, if any.
inline QAbstractButton* shownAlertButton(const QWidget& window, const QString& text)
{
    auto* box = visibleChild<QMessageBox>(window);
    for (QAbstractButton* button : box ? box->buttons() : QList<QAbstractButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace qy::test
