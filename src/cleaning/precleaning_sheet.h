#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qy {

// The sheet on which the user chooses what a clean includes and whether the
// files go to the Trash or are deleted. It only shows what its cleaner tells
// it and reports the user's choices back through its controls' signals.
class PrecleaningSheet : public QDialog {
    Q_OBJECT
public:
    explicit PrecleaningSheet(QWidget* window);

    QLabel* titleField() const { return m_titleField; }
    QCheckBox* internalsCheckbox() const { return m_internalsCheckbox; }
    QLabel* internalsInfo() const { return m_internalsInfo; }
    QCheckBox* mediaFolderCheckbox() const { return m_mediaFolderCheckbox; }
    QLabel* mediaFolderInfo() const { return m_mediaFolderInfo; }
    QCheckBox* offlineCheckbox() const { return m_offlineCheckbox; }
    QLabel* offlineInfo() const { return m_offlineInfo; }
    QLabel* missingLabel() const { return m_missingLabel; }
    QLabel* missingInfo() const { return m_missingInfo; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPushButton* trashButton() const { return m_trashButton; }

    // Hides the groups that have nothing to show; the rest close up.
    void showGroups(bool internal, bool mediaFolder, bool offline, bool missing);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_titleField;
    QWidget* m_internalGroup;
    QCheckBox* m_internalsCheckbox;
    QLabel* m_internalsInfo;
    QWidget* m_mediaFolderGroup;
    QCheckBox* m_mediaFolderCheckbox;
    QLabel* m_mediaFolderInfo;
    QWidget* m_offlineGroup;
    QCheckBox* m_offlineCheckbox;
    QLabel* m_offlineInfo;
    QWidget* m_missingGroup;
    QLabel* m_missingLabel;
    QLabel* m_missingInfo;
    QPushButton* m_cancelButton;
    QPushButton* m_deleteButton;
    QPushButton* m_trashButton;
};

} // namespace qy
