// "Data Export Settings": which requests and answers the transmission-list
// export takes, in which form, and the key sequence meant for the
// spreadsheet after pasting.
//
// Use: CDataExportDlg dlg(settings_.Export, this);
//      if (dlg.exec() == QDialog::Accepted) settings_.Export = dlg.Result();
// The dialog edits a copy; Cancel leaves the caller's settings as they were.
#pragma once

#include "config/Settings.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

class CDataExportDlg : public QDialog {
    Q_OBJECT
  public:
    // Characters a key sequence may have as edited.
    static constexpr int kKeySequenceLength = 100;

    explicit CDataExportDlg(const quarn::ExportSettings& settings, QWidget* parent = nullptr);
    // The settings as the controls show them (what OK stores).
    quarn::ExportSettings Result() const;

  private:
    void UpdateEnabled();

    quarn::ExportSettings settings_;
    QCheckBox* requests_ = nullptr;
    QCheckBox* answers_ = nullptr;
    QCheckBox* e5_ = nullptr;
    QCheckBox* errors_ = nullptr;
    QRadioButton* asText_ = nullptr;
    QRadioButton* asHex_ = nullptr;
    QRadioButton* asDecimal_ = nullptr;
    QRadioButton* keyChoice_[4] = {};
    QLineEdit* keys_[3] = {};
};
