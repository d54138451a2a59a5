#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qy {

class LibraryTemplates;

// The sheet that names a new template: the name field (checked as the user
// types against the templates there are), a note on what to expect, Cancel
// and "Create Template".
class TemplateSheet : public QDialog {
    Q_OBJECT
public:
    TemplateSheet(const LibraryTemplates& templates, QWidget* window);

    // Opens the sheet for a library of that size, with an empty name.
    void begin(uint64_t librarySize);
    // The verdict on the name as typed: the error shown, Create enabled.
    void modelNameChanged();

    QLineEdit* nameField() const { return m_name; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* infoLabel() const { return m_info; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    // Create was pressed with this name (trimmed); the sheet is closed.
    void createRequested(const QString& name);

private:
    void create();

    const LibraryTemplates& m_templates;
    QLineEdit* m_name;
    QLabel* m_error;
    QLabel* m_info;
    QPushButton* m_cancel;
    QPushButton* m_create;
};

} // namespace qy
