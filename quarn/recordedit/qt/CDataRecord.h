// "Data Record": composes the records of one of the five record sets field
// by field and shows their DIB, VIB and value bytes while the user edits.
//
// Use: CDataRecord dlg(settings.DataRecords, set, this);   // set 0 … 4
//      if (dlg.exec() == QDialog::Accepted) {
//          settings.DataRecords[dlg.Choice().SetIndex] = dlg.Choice().Set;
//          ... take dlg.Choice().Set.Text (the joined hex text) ...
//      }
// The dialog edits a copy; Cancel leaves Choice() as the set came in.
// Set 1 (a command's record) is read from the set's Text, shows one tab
// "DR1" without the value and returns that record's DIB and VIB.
#pragma once

#include "config/StoredDataRecord.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

// What the editor hands back: the set it worked on, with its records, count
// and joined text.
struct DataRecordChoice {
    int SetIndex = 0;
    quarn::DataRecordSet Set;
};

class CDataRecord : public QDialog {
    Q_OBJECT
  public:
    CDataRecord(const quarn::DataRecordSet (&sets)[quarn::kDataRecordSetCount], int setIndex,
                QWidget* parent = nullptr);
    ~CDataRecord() override;
    const DataRecordChoice& Choice() const { return choice_; }

    // The controls, for the window's tests and the help.
    struct Controls {
        QTabBar* tabs = nullptr;
        QPushButton* newRecord = nullptr;
        QPushButton* removeRecord = nullptr;
        QComboBox* dataField = nullptr;
        QComboBox* function = nullptr;
        QLineEdit* subunit = nullptr;
        QLineEdit* tariff = nullptr;
        QLineEdit* storage = nullptr;
        QPushButton* dibReset = nullptr;
        QLineEdit* dib = nullptr;
        QPushButton* vifTable = nullptr; // "&VIF", "&VIF [FB]", "&VIF [FD]"
        QComboBox* vif = nullptr;
        QCheckBox* vifeOn[10] = {};
        QComboBox* vife[10] = {};
        QPushButton* vibReset = nullptr;
        QLineEdit* vib = nullptr;
        QCheckBox* valueOn = nullptr;
        QLineEdit* value = nullptr;
        QLineEdit* valueBytes = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

  public slots:
    void accept() override;

  private:
    void buildUi();
    void fillVifList();
    void rebuildTabs();
    void loadRecord();
    void showVifes();
    void refresh();
    void commitEdits();
    void selectRecord(int index);
    void coordinateEdited(QLineEdit* edit, int which);
    void dibLeft();
    void vibLeft();
    void valueLeft();
    quarn::StoredDataRecord& record();

    DataRecordChoice choice_;
    quarn::DataRecordSet work_;
    int current_ = 0;
    bool commandRecord_ = false; // set 1
    bool loading_ = false;
    Controls c_;
    QLabel* vibLabel_ = nullptr;
    QGroupBox* valueGroup_ = nullptr;
};
