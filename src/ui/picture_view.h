#pragma once

#include <QImage>
#include <QWidget>

namespace qy {

// Paints a picture centred in the view, as large as fits with its shape
// kept; a picture is never drawn larger than it is unless enlarging is on
// (movies fill the view, photographs stay sharp).
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    void setEnlarging(bool enlarging) { m_enlarging = enlarging; }
    // Where the picture is drawn.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    bool m_enlarging = false;
};

} // namespace qy
