// The program's one main window.
#pragma once

#include <QDialog>

class CQuarnDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CQuarnDlg(QWidget* parent = nullptr);
    ~CQuarnDlg() override;
};
