/*
 * Sends synthetic key events to two edit widgets in exposed windows and checks text, caret,
 * colours and signals; a table of cases covers the styling of reachable and unreachable items.
 * Editing starts with focus, so each widget test puts its field in a shown window before typing.
 * Escape and Return end an edit in different ways, and signal spies tell them apart by counting
 * emissions.
 */
#include "ui/text_fields.h"
#include "ui/text_styling.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace qy {
namespace {

TEST(TextStyling, UnreachableItemsDimTheirLabels)
{
    const QColor kind(42, 137, 254);
    struct Case {
        QColor base;
        bool accessible;
        QColor color;
        qreal opacity;
    };
    // An unreachable item whose base differs from the kind colour turns near-white at 0.35. One
    // whose base is the kind colour, or is an invalid QColor, takes the kind colour at 0.5.
    // Reachable items keep their base at full opacity.
    for (const Case& c : {
             Case { TextStyling::Grey191, true, TextStyling::Grey191, 1.0 },
             Case { TextStyling::Grey191, false, TextStyling::NearWhite, 0.35 },
             Case { TextStyling::Grey140, true, TextStyling::Grey140, 1.0 },
             Case { TextStyling::Grey140, false, TextStyling::NearWhite, 0.35 },
             Case { kind, true, kind, 1.0 },
             Case { kind, false, kind, 0.5 },
             Case { QColor(), false, kind, 0.5 },
         }) {
        const TextStyling styling = TextStyling::forAccess(c.base, kind, c.accessible);
        EXPECT_EQ(styling.color, c.color) << c.base.name().toStdString() << c.accessible;
        EXPECT_EQ(styling.opacity, c.opacity) << c.base.name().toStdString() << c.accessible;
    }
}

struct EditorFixture {
    // Adding the widgets to the layout makes them children of the window although they are
    // members. Members are destroyed in reverse order, so the window must stay declared first:
    // destroyed earlier, it would delete children that are not on the heap.
    EditorFixture()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&other);
        layout->addWidget(&field);
        window.show();
        // ASSERT macros return from the enclosing function, which a constructor does not allow, so
        // a void lambda holds this one. A failure leaves only the lambda; the constructor goes on.
        [&] { ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)); }();
        window.activateWindow();
    }
    QWidget window;
    QLineEdit other;
    EditableTextField field;
};

TEST(EditableTextField, WhiteWhileEditingEscapeRestoresNameAndColour)
{
    EditorFixture f;
    f.field.setText(QStringLiteral("Wedding"));
    f.field.setTextColor(TextStyling::Grey191);
    QSignalSpy committed(&f.field, &EditableTextField::nameCommitted);

    f.field.setFocus();
    EXPECT_EQ(f.field.palette().color(QPalette::Text), QColor(Qt::white));
    f.field.selectAll();
    QTest::keyClicks(&f.field, QStringLiteral("Party"));
    QTest::keyClick(&f.field, Qt::Key_Escape);
    EXPECT_EQ(f.field.text(), QStringLiteral("Wedding"));
    EXPECT_EQ(f.field.palette().color(QPalette::Text), TextStyling::Grey191);
    EXPECT_FALSE(f.field.hasFocus());
    EXPECT_EQ(committed.size(), 0);

    // The second round starts from the restored name and ends with Return, so the spy's single
    // entry comes from this edit and not from the cancelled one.
    f.field.setFocus();
    f.field.selectAll();
    QTest::keyClicks(&f.field, QStringLiteral("Party"));
    QTest::keyClick(&f.field, Qt::Key_Return);
    ASSERT_EQ(committed.size(), 1);
    EXPECT_EQ(committed[0][0].toString(), QStringLiteral("Party"));
}

TEST(EditableTextField, LibraryNamesLoseColonsOnly)
{
    EditorFixture f;
    f.field.setEditsFileName();
    f.field.setFocus();
    QTest::keyClicks(&f.field, QStringLiteral("A/B:C"));
    EXPECT_EQ(f.field.text(), QStringLiteral("A/BC"));
    // The dropped colon must not move the caret: it stands at 3 after "A/B", stays there for the
    // colon and reaches 4 with the C.
    EXPECT_EQ(f.field.cursorPosition(), 4);
    // Too long for the disk: kept whole for the rename to refuse with its reason.
    f.field.setText(QString(240, QLatin1Char('n')));
    f.field.end(false);
    // Nine more characters on top of 240 give 249, which shows that typing is not cut at a length
    // limit either.
    QTest::keyClicks(&f.field, QStringLiteral("123456789"));
    EXPECT_EQ(f.field.text().size(), 249);
}

TEST(CommentsTextField, RefusesThe751stCharacterAndGrowsWithItsLines)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    CommentsTextField field;
    layout->addWidget(&field);
    window.resize(260, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field.setFocus();

    // Measured while the field is empty, as heights depend on the font; the later check only
    // compares against it.
    const int oneLine = field.sizeHint().height();
    QTest::keyClicks(&field, QStringLiteral("First line"));
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClicks(&field, QStringLiteral("Second line"));
    EXPECT_EQ(field.toPlainText(), QStringLiteral("First line\nSecond line"));
    EXPECT_GT(field.sizeHint().height(), oneLine);

    field.setPlainText(QString(749, QLatin1Char('c')));
    // setPlainText leaves the caret at the start, so without this move the X would go in front of
    // the c's and the "cX" ending would fail.
    field.moveCursor(QTextCursor::End);
    // With 749 characters present there is room for one: X is kept, Y and Z are dropped, rather
    // than the whole insertion being refused.
    field.insertPlainText(QStringLiteral("XYZ"));
    EXPECT_EQ(field.toPlainText().size(), 750);
    EXPECT_TRUE(field.toPlainText().endsWith(QStringLiteral("cX")));
    QTest::keyClicks(&field, QStringLiteral("W"));
    EXPECT_EQ(field.toPlainText().size(), 750);
    EXPECT_EQ(field.textCursor().position(), 750);

    QSignalSpy cancelled(&field, &CommentsTextField::cancelled);
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_EQ(cancelled.size(), 1);
}

TEST(CommentsTextField, CaretGoesToTheEndWhenFocused)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QLineEdit other;
    CommentsTextField field;
    layout->addWidget(&other);
    layout->addWidget(&field);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field.setPlainText(QStringLiteral("Graded by Anna"));
    // Focus goes elsewhere first so that the field really gains it below. The caret is still at 0
    // here, so position 14, the length of the text, can only come from gaining focus.
    other.setFocus();
    QSignalSpy lost(&field, &CommentsTextField::focusLost);
    field.setFocus();
    EXPECT_EQ(field.textCursor().position(), 14);
    other.setFocus();
    EXPECT_EQ(lost.size(), 1);
}

} // namespace
} // namespace qy
