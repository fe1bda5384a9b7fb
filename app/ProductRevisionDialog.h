#pragma once

// Shows the program's revision history, compiled in as :/README.txt.

#include "panels/FormDialog.h"

class ProductRevisionDialog : public panels::FormDialog
{
    Q_OBJECT

public:
    explicit ProductRevisionDialog(QWidget *parent = nullptr);
};
