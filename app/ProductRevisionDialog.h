#pragma once

// Shows the program's revision history, compiled in as :/README.txt.

#include <QDialog>

class QDialogButtonBox;
class QPlainTextEdit;
class QVBoxLayout;

namespace Ui {

class ProductRevisionDialog
{
public:
    QVBoxLayout *verticalLayout = nullptr;
    QPlainTextEdit *txtEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

} // namespace Ui

class ProductRevisionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProductRevisionDialog(QWidget *parent = nullptr);
    ~ProductRevisionDialog() override;

private:
    Ui::ProductRevisionDialog *m_form;
};
