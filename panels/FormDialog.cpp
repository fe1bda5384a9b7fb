#include "panels/FormDialog.h"

#include <QSize>
#include <QVBoxLayout>

namespace panels {

namespace {

// The dialog is named and sized before its layout exists, as a form is built.
QVBoxLayout *namedLayout(QDialog *dialog, const QString &objectName, const QSize &size)
{
    dialog->setObjectName(objectName);
    dialog->resize(size);
    auto *layout = new QVBoxLayout(dialog);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    return layout;
}

} // namespace

FormDialog::FormDialog(QWidget *parent, const QString &objectName, const QSize &size)
    : QDialog(parent)
    , m_layout(namedLayout(this, objectName, size))
{
}

void FormDialog::addButtonBox(QDialogButtonBox::StandardButtons buttons)
{
    auto *buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(buttons);
    m_layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

} // namespace panels
