/*
 * Shows a clickable text field to Qt's accessibility layer as static text whose links are child
 * objects with a press action. Qt asks the factory for an interface, the factory makes a
 * FieldAccessible, and that makes a LinkAccessible for a link when it is first asked for. A link
 * is known by its index in the field's links(), so its name, place and state are read live;
 * pressing it ends in the same followLink call the keyboard uses.
 */
#include "ui/clickable_text_accessibility.h"

#include "ui/clickable_text_field.h"
#include "ui/leaf_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>

namespace qy {

namespace {

class FieldAccessible;

// One link of a field.
class LinkAccessible : public LeafAccessible, public QAccessibleActionInterface {
public:
    LinkAccessible(ClickableTextField* field, int link) : m_field(field), m_link(link) { }

    // A client may hold this interface after the field is gone or its text has fewer links; then
    // m_field is null or the index is out of range, and text, rect and action do nothing.
    bool isValid() const override { return m_field && m_link < m_field->links().size(); }
    QWindow* window() const override { return m_field ? m_field->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_field); }
    QAccessible::Role role() const override { return QAccessible::Link; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        const LinkTextLayout::LinkRect link = m_field->links()[m_link];
        return m_field->attributedText().text().mid(link.start, link.length);
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // links() gives a run's first part, so a link wrapped over two lines reports its place on
        // the first. toAlignedRect rounds outwards: x from 10.4 to 30.6 becomes 10 to 31.
        const QRect local = m_field->links()[m_link].rect.toAlignedRect();
        return QRect(m_field->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        s.linked = true;
        s.focusable = true;
        s.focused = m_field && m_field->hasFocus() && m_field->focusedLink() == m_link;
        // A closed popup's links are not there to be read.
        s.invisible = !m_field || !m_field->isVisible();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // With two base classes, the cast moves the pointer to the action part; a plain this as
        // void* would point at the wrong base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid())
            m_field->followLink(m_link);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<ClickableTextField> m_field;
    int m_link;
};

// A field: its text, and its links as children.
class FieldAccessible : public QAccessibleWidget {
public:
    explicit FieldAccessible(ClickableTextField* field) : QAccessibleWidget(field, QAccessible::StaticText) { }
    ~FieldAccessible() override
    {
        // The links were handed to Qt by registration, so they are removed by id along with their
        // field.
        for (const auto& [link, id] : m_children)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(field()->links().size()); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // The id is kept, not the pointer, so asking twice for index 1 gives one and the same
        // object.
        auto found = m_children.find(index);
        if (found == m_children.end()) {
            auto* link = new LinkAccessible(field(), index);
            found = m_children.emplace(index, QAccessible::registerAccessibleInterface(link)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [link, id] : m_children) {
            if (QAccessible::accessibleInterface(id) == child)
                return link;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint local = field()->mapFromGlobal(QPoint(x, y));
        const QList<LinkTextLayout::LinkRect> links = field()->links();
        // Tests every part, so the second line of a wrapped link counts too, then finds the run by
        // its start: parts starting at 3, 3 and 12 belong to links 0, 0 and 1.
        for (const LinkTextLayout::LinkRect& part : field()->linkRects()) {
            if (part.rect.contains(local)) {
                for (int i = 0; i < links.size(); ++i)
                    if (links[i].start == part.start)
                        return child(i);
            }
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? field()->plainText() : QAccessibleWidget::text(t);
    }

private:
    ClickableTextField* field() const { return static_cast<ClickableTextField*>(widget()); }

    mutable std::map<int, QAccessible::Id> m_children;
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("qy::ClickableTextField") && object && object->isWidgetType())
        return new FieldAccessible(static_cast<ClickableTextField*>(object));
    return nullptr;
}

} // namespace

void installClickableTextAccessibility()
{
    // Each field made calls this; the static's initializer runs on the first call alone.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace qy
