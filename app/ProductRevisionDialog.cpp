#include "app/ProductRevisionDialog.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QSize>
#include <QTextStream>
#include <QVBoxLayout>

ProductRevisionDialog::ProductRevisionDialog(QWidget *parent)
    : FormDialog(parent, QStringLiteral("ProductRevisionDialog"), QSize(400, 300))
{
    auto *text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("txtEdit"));
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setReadOnly(true);
    m_layout->addWidget(text);
    addButtonBox(QDialogButtonBox::Close);
    setWindowTitle(tr("Product Revisions"));

    QFile file(QStringLiteral(":/README.txt"));
    if (!file.open(QIODevice::ReadOnly))
        close();
    QTextStream stream(&file);
    text->setPlainText(stream.readAll());
}
