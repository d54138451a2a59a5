#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace qy {

class Preferences;

// The first-use sheet: what cleaning removes and why it is safe. It cannot be
// dismissed without an answer: Continue (enabled once the user has ticked
// that they read the explanations) stores "welcomeAgreed" and closes it;
// Quit, Escape or closing the sheet ask the application to quit, leaving the
// key unset so that the sheet comes back at the next launch.
class WelcomeSheet : public QDialog {
    Q_OBJECT
public:
    // The product's web page named in the introduction.
    static inline const QString ProductPage = QStringLiteral("https://quillory.app/");

    WelcomeSheet(Preferences& preferences, QWidget* window);

    QCheckBox* checkbox() const { return m_checkbox; }
    QPushButton* continueButton() const { return m_continueButton; }
    QPushButton* quitButton() const { return m_quitButton; }

    void reject() override;

signals:
    void agreed();
    // The user chose to quit; the application should end on the next turn.
    void quitRequested();

private:
    void agree();

    Preferences& m_preferences;
    QCheckBox* m_checkbox;
    QPushButton* m_continueButton;
    QPushButton* m_quitButton;
};

} // namespace qy
