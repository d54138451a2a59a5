#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace qy {

// The application's icon, name, version, copyright and support link, and
// the licences of the libraries it is built on behind "Acknowledgements".
// A fresh window each time; it always opens on the main view.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    static inline const QString SupportUrl = QStringLiteral("https://quillory.app/support/");

    explicit AboutWindow(QWidget* parent = nullptr);

    QLabel* versionField() const { return m_version; }
    QLabel* urlField() const { return m_url; }
    QPushButton* acknowledgementsButton() const { return m_acknowledgements; }
    bool showingAcknowledgements() const;
    void showAcknowledgements();

private:
    QStackedWidget* m_views = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_url = nullptr;
    QPushButton* m_acknowledgements = nullptr;
};

} // namespace qy
