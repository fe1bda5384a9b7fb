#pragma once

// A dialog built by hand: its content stacked in a vertical layout, and under it a
// button box that accepts or rejects the dialog.

#include <QDialog>
#include <QDialogButtonBox>

class QSize;
class QVBoxLayout;

namespace panels {

class FormDialog : public QDialog
{
    Q_OBJECT

protected:
    // Names and sizes the dialog and gives it its layout ("verticalLayout").
    FormDialog(QWidget *parent, const QString &objectName, const QSize &size);

    // Puts the button box ("buttonBox") under the content, which must be in by now.
    void addButtonBox(QDialogButtonBox::StandardButtons buttons);

    QVBoxLayout *const m_layout;
};

} // namespace panels
