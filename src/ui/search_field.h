#pragma once

#include <QLineEdit>

#include <array>

class QAbstractButton;
class QAction;

namespace qy {

// The main window's search field: a dark rounded field with yellow text and,
// in its left part, six toggles choosing where a search looks. A toggle
// clicked by the user is reported by searchOptionsChanged() a tenth of a
// second later, once per click. The cancel image clears the text as an edit
// would (textEdited("")).
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    // The scopes, in this order everywhere.
    enum Scope { Libraries, Events, Projects, Media, Comments, Exports };
    static constexpr int ScopeCount = 6;

    explicit SearchField(QWidget* parent = nullptr);

    QAbstractButton* scopeButton(Scope scope) const { return m_scopeButtons[scope]; }
    QAbstractButton* librariesButton() const { return scopeButton(Libraries); }
    QAbstractButton* eventsButton() const { return scopeButton(Events); }
    QAbstractButton* projectsButton() const { return scopeButton(Projects); }
    QAbstractButton* mediaButton() const { return scopeButton(Media); }
    QAbstractButton* commentsButton() const { return scopeButton(Comments); }
    QAbstractButton* exportsButton() const { return scopeButton(Exports); }

    bool isScopeOn(Scope scope) const;
    // Sets a scope's state without reporting it (restoring saved scopes).
    void setScopeOn(Scope scope, bool on);
    bool anyScopeOn() const;

    // The left edge of a scope button and the start of the text, in the field.
    static int scopeButtonX(Scope scope);
    static constexpr int TextStartX = 170;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The field's own magnifier and cancel images, drawn once; each call
    // answers a copy.
    static QPixmap magnifierImage();
    static QPixmap cancelImage();

signals:
    void searchOptionsChanged(qy::SearchField* field);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeScopeButtons();
    void optionToggled();

    std::array<QAbstractButton*, ScopeCount> m_scopeButtons {};
    QAction* m_cancelAction = nullptr;
};

} // namespace qy
