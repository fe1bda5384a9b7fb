#include "panels/STCSettings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

void Ui::STCSettings::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("STCSettings"));
    dialog->resize(400, 161);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    formLayout = new QFormLayout(frame);
    formLayout->setObjectName(QStringLiteral("formLayout"));
    label = new QLabel(frame);
    label->setObjectName(QStringLiteral("label"));
    formLayout->setWidget(0, QFormLayout::LabelRole, label);
    cmbCANBaud = new QComboBox(frame);
    cmbCANBaud->addItem(QString());
    cmbCANBaud->addItem(QString());
    cmbCANBaud->addItem(QString());
    cmbCANBaud->setObjectName(QStringLiteral("cmbCANBaud"));
    formLayout->setWidget(0, QFormLayout::FieldRole, cmbCANBaud);
    label_2 = new QLabel(frame);
    label_2->setObjectName(QStringLiteral("label_2"));
    formLayout->setWidget(1, QFormLayout::LabelRole, label_2);
    cmbRSBaud = new QComboBox(frame);
    for (int i = 0; i < 4; ++i)
        cmbRSBaud->addItem(QString());
    cmbRSBaud->setObjectName(QStringLiteral("cmbRSBaud"));
    formLayout->setWidget(1, QFormLayout::FieldRole, cmbRSBaud);
    verticalLayout->addWidget(frame);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui::STCSettings::retranslateUi(QDialog *dialog)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("STCSettings", text, nullptr); };
    dialog->setWindowTitle(tr("MXU Rev E Settings"));
    label->setText(tr("CAN Baud Rate:"));
    cmbCANBaud->setItemText(0, tr("1M"));
    cmbCANBaud->setItemText(1, tr("500K"));
    cmbCANBaud->setItemText(2, tr("250K"));
    label_2->setText(tr("RS232 Baud Rate:"));
    cmbRSBaud->setItemText(0, tr("19200"));
    cmbRSBaud->setItemText(1, tr("38400"));
    cmbRSBaud->setItemText(2, tr("57600"));
    cmbRSBaud->setItemText(3, tr("115200"));
}

STCSettings::STCSettings(QWidget *parent)
    : QDialog(parent)
    , m_form(new Ui::STCSettings)
{
    m_form->setupUi(this);
}

STCSettings::~STCSettings()
{
    delete m_form;
}

int STCSettings::canBaudIndex() const
{
    return m_form->cmbCANBaud->currentIndex();
}

int STCSettings::rsBaudIndex() const
{
    return m_form->cmbRSBaud->currentIndex();
}
