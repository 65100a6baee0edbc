// "CPU-Repeater Slave List": edits the list of slaves a CPU repeater keeps,
// reads it from the repeater and writes it back (YMODEM), keeps it in .MBC
// files and takes entries from the main window's slave list. Transfers run
// on the main window's line, one step every 100 ms, holding it throughout.
#pragma once

#include "base/ProgramMode.h"
#include "repeater/RepeaterList.h"
#include "repeater/RepeaterTransfer.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {
class BusLine;
}
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// What the window needs of the main window.
struct CpuRepeaterHost {
    std::function<quarn::ProgramMode()> mode; // operating mode
    quarn::BusLine* line = nullptr;           // the main window's line; outlives the window
    std::function<std::vector<std::string>()> slaveEntries; // the slave-list box, item 0 included
    std::function<quarn::SlaveLayout()> slaveLayout;        // the layout those entries are in
};

class CCPURepeaterList : public QDialog {
    Q_OBJECT
  public:
    explicit CCPURepeaterList(CpuRepeaterHost host, QWidget* parent = nullptr);
    ~CCPURepeaterList() override;

    std::vector<quarn::RepeaterRow> Rows() const;
    void SetRows(const std::vector<quarn::RepeaterRow>& rows);
    bool TransferRunning() const { return transfer_ != nullptr; }
    // What "&Load" and "&Save" do once their file dialog has a name. A file
    // that cannot be read or written, and the lines of a file that cannot
    // be used, are named in a message.
    void LoadFile(const QString& path);
    void SaveFile(const QString& path);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    void FillMediumBox();
    void NormalizeField(QLineEdit* edit);
    quarn::RepeaterFields Fields();
    void ShowFields(const quarn::RepeaterFields& fields);
    void AppendRow(const quarn::RepeaterRow& row);
    void SetRow(int index, const quarn::RepeaterRow& row);

    void OnAdd();
    void OnRemove();
    void OnUpdate();
    void OnRead();
    void OnWrite();
    void OnLoad();
    void OnSave();
    void OnGet();
    void OnRowClicked();
    void StartTransfer(quarn::RepeaterTransfer::Kind kind, const char* notConnected);
    void OnTick();
    void EndTransfer(quarn::RepeaterTransfer::Outcome outcome);
    void SetTransferControls(bool running);
    // Read and Write wait while another client holds the line.
    void ShowLineState();
    void Message(const char* text);
    void Message(const QString& text);
    // A Yes/No question; true for Yes.
    bool Ask(const char* text);
    bool InRepeaterMode() const;
    QString FileDialog(bool save);

    CpuRepeaterHost host_;
    std::unique_ptr<quarn::RepeaterTransfer> transfer_;
    int lineListener_ = 0;
    QTimer timer_;
    QString lastFile_;
    int mediumLanguage_ = -1;

    QTreeWidget* list_ = nullptr;
    QLineEdit* defaultLine_ = nullptr;
    QLineEdit* padrEdit_ = nullptr;
    QLineEdit* idEdit_ = nullptr;
    QLineEdit* manEdit_ = nullptr;
    QLineEdit* geEdit_ = nullptr;
    QComboBox* mediumBox_ = nullptr;
    QComboBox* baudBox_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* writeButton_ = nullptr;
    QPushButton* readButton_ = nullptr;
    QPushButton* loadButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* getButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
