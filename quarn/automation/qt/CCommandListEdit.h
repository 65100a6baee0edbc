// "Edit Command Lists": the entries of one .MBL command list (description, CI
// field, DIB+VIB bytes, value type), with the data record dialog for the
// record bytes, a sort view, and saving into the program's directory.
//
// Use (from the activation dialog):
//   CCommandListEdit editor(name, folder, recordSets, this);  // "": a new list
//   editor.exec();
//   editor.SavedPath();   // "" when nothing was saved
//   editor.RecordSets();  // set 1 as the data record dialog left it
#pragma once

#include "automation/CommandList.h"
#include "config/StoredDataRecord.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;
class QWidget;

class CCommandListEdit : public QDialog {
    Q_OBJECT
  public:
    CCommandListEdit(const std::string& name, const std::string& folder,
                     const quarn::DataRecordSet (&recordSets)[quarn::kDataRecordSetCount],
                     QWidget* parent = nullptr);
    ~CCommandListEdit() override;

    const std::string& Name() const { return name_; }
    const quarn::FileReport& LoadReport() const { return loadReport_; }
    const std::string& SavedPath() const { return savedPath_; }
    const quarn::DataRecordSet (&RecordSets() const)[quarn::kDataRecordSetCount] {
        return recordSets_;
    }
    // The entries as the list shows them, in order.
    std::vector<quarn::CommandListRow> Rows() const;

    struct Controls {
        QTreeWidget* entries = nullptr;
        QLabel* report = nullptr; // what reading the file found; hidden when nothing
        QLineEdit* description = nullptr;
        QLineEdit* ci = nullptr;
        QLineEdit* dibVib = nullptr;
        QComboBox* valueType = nullptr;
        QPushButton* add = nullptr;
        QPushButton* update = nullptr;
        QPushButton* remove = nullptr;
        QPushButton* dataRecord = nullptr;
        QPushButton* sort = nullptr; // checkable: the sort view
        QListWidget* unsorted = nullptr;
        QListWidget* sorted = nullptr;
        QPushButton* toSorted = nullptr;   // "&>"
        QPushButton* toUnsorted = nullptr; // "&<"
        QPushButton* save = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

    // The entry list's popup (empty in the sort view).
    void FillPopup(QMenu& menu);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildUi();
    void addRow(const quarn::CommandListRow& row, int at = -1);
    void setRow(int index, const quarn::CommandListRow& row);
    quarn::CommandListRow rowAt(int index) const;
    void selectRow(int index);
    void showSelected();
    void leaveCi();
    void leaveDibVib();
    void addEntry();
    void updateEntry();
    void removeEntry();
    void openDataRecord();
    void setSortView(bool on);
    void moveSelected(QListWidget* from, QListWidget* to);
    void saveList();

    std::string name_;
    std::string folder_;
    quarn::DataRecordSet recordSets_[quarn::kDataRecordSetCount];
    quarn::FileReport loadReport_;
    std::string savedPath_;
    // The entries while the sort view shows them (index into these from
    // the items' data).
    std::vector<quarn::CommandListRow> sortRows_;
    Controls c_;
    QWidget* editPane_ = nullptr;
    QWidget* sortPane_ = nullptr;
};
