#pragma once

#include "model/generated_media_kind.h"
#include "ui/bottom_bar_view.h"

#include <QAbstractButton>

class QLabel;
class QPushButton;

namespace qy {

// A clean check box of its own: ticked, empty or mixed, painted like the
// rows' boxes. A click asks for the next state (mixed or empty to ticked,
// ticked to empty) through clicked(); the owner sets the state it takes.
// Screen readers see a check box with its checked or mixed state.
class KindCheckButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KindCheckButton(GeneratedMediaKind kind, QWidget* parent = nullptr);
    GeneratedMediaKind kind() const { return m_kind; }
    int state() const { return m_state; }
    void setState(int state);
    // The state a click asks for.
    int nextState() const { return m_state == 1 ? 0 : 1; }
    QSize sizeHint() const override { return { 18, 18 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    GeneratedMediaKind m_kind;
    int m_state = 0;
    bool m_hover = false;
};

// The window's foot under the library outline, on the bottom bar: the total
// gain of the displayed rows with its label, the clean button that cleans
// what is marked in every displayed row, and one "all" check box per kind,
// lined up with the rows' boxes, that marks every selected row at once.
// Left to right on screen, and so for the keyboard and screen readers.
class CleanAllBar : public BottomBarView {
    Q_OBJECT
public:
    explicit CleanAllBar(QWidget* parent = nullptr);

    KindCheckButton* checkbox(GeneratedMediaKind kind) const { return m_boxes[kind]; }
    QPushButton* cleanButton() const { return m_clean; }
    QLabel* totalGainLabel() const { return m_totalLabel; }
    QLabel* totalGainField() const { return m_total; }
    // Disabled boxes are drawn faint and empty.
    void setCheckbox(GeneratedMediaKind kind, bool enabled, int state);
    // whyNot, when given, is told in place of what the button does.
    void setCleanEnabled(bool enabled, const QString& whyNot = {});
    void setTotalGain(const QString& text);
    QSize sizeHint() const override;

signals:
    void checkboxClicked(qy::GeneratedMediaKind kind, int newState);
    void cleanClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeControls();

    QLabel* m_totalLabel = nullptr;
    QLabel* m_total = nullptr;
    QPushButton* m_clean = nullptr;
    PerKind<KindCheckButton*> m_boxes {};
};

} // namespace qy
