/*
 * Asks for the name of a new template and lets it through only while the templates accept it. Each
 * call of begin resets the one sheet, and every edit then runs the name check, which sets both the
 * error label and the Create button. That button's enabled state is what create relies on before
 * it closes the sheet and sends out the name.
 */
#include "window/template_sheet.h"

#include "catalogue/library_templates.h"
#include "ui/sheet_parts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qy {

// The templates are kept by reference, not copied, so they have to be there whenever the name is
// checked.
TemplateSheet::TemplateSheet(const LibraryTemplates& templates, QWidget* window)
    : QDialog(window), m_templates(templates), m_name(new QLineEdit), m_error(new QLabel), m_info(new QLabel),
      m_cancel(new QPushButton(tr("Cancel"))),
      m_create(new QPushButton(tr("Create Template")))
{
    setObjectName(QStringLiteral("CreateModelPanel"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Create Template"));

    m_name->setObjectName(QStringLiteral("modelNameTextField"));
    m_name->setAccessibleName(tr("Template Name"));
    m_error->setObjectName(QStringLiteral("modelNameErrorLabel"));
    styleErrorLabel(m_error);
    m_info->setObjectName(QStringLiteral("modelInfoLabel"));
    m_info->setWordWrap(true);
    m_info->setTextFormat(Qt::PlainText);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(tr("Template Name:"), m_name);
    form->addRow(QString(), m_error);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(m_create, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addLayout(form);
    layout->addWidget(m_info);
    layout->addSpacing(4);
    layout->addWidget(buttons);
    // Only once the button is in the sheet does the sheet keep it as its
    // default: else Cancel, once the keyboard passed it, stays the default.
    m_create->setDefault(true);
    setFixedWidth(480);

    connect(m_name, &QLineEdit::textChanged, this, &TemplateSheet::modelNameChanged);
    connect(m_create, &QPushButton::clicked, this, &TemplateSheet::create);
    connect(m_cancel, &QPushButton::clicked, this, &TemplateSheet::reject);
}

void TemplateSheet::begin(uint64_t librarySize)
{
    m_name->clear();
    m_name->setEnabled(true);
    m_cancel->setEnabled(true);
    m_info->setText(LibraryTemplates::infoText(librarySize));
    // Called directly because clearing a field that is already empty emits no textChanged; without
    // it the error and the Create button could be left over from before.
    modelNameChanged();
    fitHeightToContents(this); // the wrapped note decides the height, at the sheet's width
    open();
    m_name->setFocus();
}

void TemplateSheet::modelNameChanged()
{
    const LibraryTemplates::NameCheck check = m_templates.checkTemplateName(m_name->text());
    showRefusal(m_error, check.error);
    m_create->setEnabled(check.acceptable);
}

void TemplateSheet::create()
{
    // Return in the field presses Create even while it is disabled.
    if (!m_create->isEnabled())
        return;
    // The sheet closes before the signal goes out, so a receiver can open another sheet on the
    // window. Outer spaces are dropped from the name: "  Basic " is sent as "Basic".
    accept();
    emit createRequested(m_name->text().trimmed());
}

} // namespace qy
