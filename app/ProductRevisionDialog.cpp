#include "app/ProductRevisionDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

void Ui::ProductRevisionDialog::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("ProductRevisionDialog"));
    dialog->resize(400, 300);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    txtEdit = new QPlainTextEdit(dialog);
    txtEdit->setObjectName(QStringLiteral("txtEdit"));
    txtEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtEdit->setReadOnly(true);
    verticalLayout->addWidget(txtEdit);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Close);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui::ProductRevisionDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(
        QCoreApplication::translate("ProductRevisionDialog", "Product Revisions", nullptr));
}

ProductRevisionDialog::ProductRevisionDialog(QWidget *parent)
    : QDialog(parent)
    , m_form(new Ui::ProductRevisionDialog)
{
    m_form->setupUi(this);

    QFile file(QStringLiteral(":/README.txt"));
    if (!file.open(QIODevice::ReadOnly))
        close();
    QTextStream stream(&file);
    m_form->txtEdit->setPlainText(stream.readAll());
}

ProductRevisionDialog::~ProductRevisionDialog()
{
    delete m_form;
}
