#include "ui/clean_all_bar.h"

#include "ui/kind_checkbox.h"
#include "ui/outline_columns.h"

#include <QPainter>
#include <QPushButton>

namespace qy {
namespace {

constexpr int kBarHeight = 34;
constexpr int kBoxSize = 18;

QString kindName(GeneratedMediaKind kind)
{
    switch (kind) {
    case GeneratedMediaKind::HQ: return QObject::tr("Optimized media of the selected rows");
    case GeneratedMediaKind::Proxy: return QObject::tr("Proxy media of the selected rows");
    case GeneratedMediaKind::Render: return QObject::tr("Render files of the selected rows");
    case GeneratedMediaKind::Shared: return QObject::tr("Shared items of the selected rows");
    case GeneratedMediaKind::Flow: return QObject::tr("Optical flow files of the selected rows");
    }
    return {};
}

} // namespace

KindCheckButton::KindCheckButton(GeneratedMediaKind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(kindName(kind));
}

void KindCheckButton::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    update();
}

void KindCheckButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect box((width() - kBoxSize) / 2, (height() - kBoxSize) / 2, kBoxSize, kBoxSize);
    paintKindCheckbox(painter, box, m_kind, { m_state, isEnabled(), m_hover, isDown(), hasFocus() });
}

void KindCheckButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KindCheckButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

CleanAllBar::CleanAllBar(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        auto* box = new KindCheckButton(kind, this);
        box->setEnabled(false);
        connect(box, &QAbstractButton::clicked, this, [this, box] { emit checkboxClicked(box->kind(), box->nextState()); });
        m_boxes[kind] = box;
    }
    m_clean = new QPushButton(tr("Clean\u2026"), this);
    m_clean->setObjectName(QStringLiteral("allTrashButton"));
    m_clean->setToolTip(tr("Delete chosen files for all libraries."));
    m_clean->setEnabled(false);
    connect(m_clean, &QPushButton::clicked, this, &CleanAllBar::cleanClicked);
}

void CleanAllBar::setCheckbox(GeneratedMediaKind kind, bool enabled, int state)
{
    m_boxes[kind]->setEnabled(enabled);
    m_boxes[kind]->setState(enabled ? state : 0);
}

void CleanAllBar::setCleanEnabled(bool enabled) { m_clean->setEnabled(enabled); }

QSize CleanAllBar::sizeHint() const { return { 600, kBarHeight }; }

void CleanAllBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

void CleanAllBar::placeControls()
{
    const PerKind<QRect> boxes = OutlineColumns::allCheckboxes(rect());
    for (GeneratedMediaKind kind : kGeneratedMediaKinds) {
        // The shared kind has no column of its own: its box is not shown.
        m_boxes[kind]->setVisible(boxes[kind].width() > 0);
        m_boxes[kind]->setGeometry(boxes[kind]);
    }
    // The clean button stands just before the boxes.
    const QSize button = m_clean->sizeHint();
    m_clean->setGeometry(QRect(boxes[GeneratedMediaKind::HQ].left() - 12 - button.width(),
        (height() - button.height()) / 2, button.width(), button.height()));
}

void CleanAllBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(36, 36, 36));
    painter.setPen(QColor(20, 20, 20));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

} // namespace qy
