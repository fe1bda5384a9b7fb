#include "panels/STCSettings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QSize>
#include <QVBoxLayout>

namespace {

// One row of the form: its label, then a combo box listing `items`.
QComboBox *addRow(QFrame *frame, QFormLayout *form, int row, const QString &labelName,
                  const QString &label, const QString &boxName, const QStringList &items)
{
    auto *text = new QLabel(label, frame);
    text->setObjectName(labelName);
    form->setWidget(row, QFormLayout::LabelRole, text);
    auto *box = new QComboBox(frame);
    box->addItems(items);
    box->setObjectName(boxName);
    form->setWidget(row, QFormLayout::FieldRole, box);
    return box;
}

} // namespace

STCSettings::STCSettings(QWidget *parent)
    : FormDialog(parent, QStringLiteral("STCSettings"), QSize(400, 161))
{
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto *form = new QFormLayout(frame);
    form->setObjectName(QStringLiteral("formLayout"));
    m_canBaud = addRow(frame, form, 0, QStringLiteral("label"), tr("CAN Baud Rate:"),
                       QStringLiteral("cmbCANBaud"), {tr("1M"), tr("500K"), tr("250K")});
    m_rsBaud = addRow(frame, form, 1, QStringLiteral("label_2"), tr("RS232 Baud Rate:"),
                      QStringLiteral("cmbRSBaud"),
                      {tr("19200"), tr("38400"), tr("57600"), tr("115200")});
    m_layout->addWidget(frame);
    addButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    setWindowTitle(tr("MXU Rev E Settings"));
}

int STCSettings::canBaudIndex() const
{
    return m_canBaud->currentIndex();
}

int STCSettings::rsBaudIndex() const
{
    return m_rsBaud->currentIndex();
}
