#pragma once

#include "model/generated_media_kind.h"

#include <QAbstractButton>
#include <QWidget>

class QPushButton;

namespace qy {

// A clean check box of its own: ticked, empty or mixed, painted like the
// rows' boxes. A click asks for the next state (mixed or empty to ticked,
// ticked to empty) through clicked(); the owner sets the state it takes.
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

// The strip under the library outline: one "all" check box per kind, lined
// up with the rows' boxes, that marks every selected row at once, and the
// clean button that cleans what is marked in every displayed row.
class CleanAllBar : public QWidget {
    Q_OBJECT
public:
    explicit CleanAllBar(QWidget* parent = nullptr);

    KindCheckButton* checkbox(GeneratedMediaKind kind) const { return m_boxes[kind]; }
    QPushButton* cleanButton() const { return m_clean; }
    // Disabled boxes are drawn faint and empty.
    void setCheckbox(GeneratedMediaKind kind, bool enabled, int state);
    void setCleanEnabled(bool enabled);
    QSize sizeHint() const override;

signals:
    void checkboxClicked(qy::GeneratedMediaKind kind, int newState);
    void cleanClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeControls();

    PerKind<KindCheckButton*> m_boxes {};
    QPushButton* m_clean = nullptr;
};

} // namespace qy
