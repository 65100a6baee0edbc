// The program's one main window: every entry field a request needs, the
// request buttons, the COM parameter sets, the lists and the status line. The
// bus work is the transaction engine's (engine/TransactionEngine.h); the
// window ticks it on its one single-shot timer and shows what it reports
// (CQuarnDlgEngine.cpp).
#pragma once

#include "automation/CommandList.h"
#include "automation/PelkaScript.h"
#include "automation/RepeatRunner.h"
#include "automation/ScriptButtons.h"
#include "automation/ScriptRunner.h"
#include "config/Settings.h"
#include "engine/BusLine.h"
#include "engine/Engine.h"
#include "engine/TransactionEngine.h"
#include "presentation/AnswerFormat.h"
#include "presentation/RecordSeries.h"
#include "presentation/TransactionStore.h"
#include "repeater/RepeaterLogIn.h"
#include "request/RequestForm.h"
#include "slavemode/SlaveMode.h"
#include "slaves/SearchProgress.h"
#include "slaves/SlaveList.h"
#include "slaves/SlaveSearch.h"

#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CPlotWindow;
class MBLayer7;
class MBTelegram;
class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTableView;
class QToolButton;

namespace quarn {
class StatusClip;
class TextTableModel;
class AttemptIndicator;
class ListArea;
struct ExportOptions;
} // namespace quarn

class CQuarnDlg : public QDialog,
                  private quarn::EngineHost,
                  private quarn::SearchHost,
                  private quarn::SlaveModeHost,
                  private quarn::ScriptHost {
    Q_OBJECT
  public:
    explicit CQuarnDlg(QWidget* parent = nullptr);
    ~CQuarnDlg() override;

    // --- state the tests and the benchmark look at ---
    quarn::EnginePhase Phase() const { return engine_.Phase(); }
    int LineNumber() const { return static_cast<int>(engine_.LineNumber()); }
    int Attempt() const { return engine_.Attempt(); }
    quarn::ProgramMode CurrentMode() const { return mode; }
    // Also while another client (the repeater log-in, a CPU-repeater list
    // transfer, a modem procedure) holds the line.
    bool Busy() const { return engine_.Running() || timerPending_ || line_.Held(); }
    bool ComOpen() const { return line_.IsOpen() && !line_.Lost(); }
    quarn::TextTableModel* TransmissionModel() const { return transModel_; }
    quarn::TextTableModel* RecordModel() const { return recordModel_; }
    const std::string& LogPath() const { return store_.LogPath(); }
    // The transactions behind the transmission list (row n = transaction n).
    const quarn::TransactionStore& Store() const { return store_; }
    const std::vector<std::unique_ptr<MBTelegram>>& Answers() const { return store_.Answers(); }
    MBLayer7* Protocol() const { return line_.Protocol(); }
    quarn::Settings& CurrentSettings() { return settings_; }
    // The slave list behind the slave-list combo box.
    const quarn::SlaveList& Slaves() const { return slaves_; }
    quarn::SlaveLayout SlaveListLayout() const {
        return form_.CustomerSelect() ? quarn::SlaveLayout::Customer : quarn::SlaveLayout::Standard;
    }
    // What the last slave search sent (nothing before the first search).
    quarn::SlaveSearchRunner::Counts SearchTally() const;
    // The medium texts of the slave list after the program's language
    // changed from oldLanguage to newLanguage (0 ... 2).
    void TranslateMedia(int oldLanguage, int newLanguage);
    // Opens the Slave List dialog (what "Sho&w Slave List" does).
    void ShowSlaveListDialog();
    // Starts logging to the file directly (what "Save &directly to file"
    // does after its file dialog).
    void StartLogFile(const std::string& path);
    void StopLogFile();
    // Selects a COM radio button (0 … 4) and activates it.
    void SelectComSet(int selection);
    // Switches the operating mode as the Mode menu does; Slave starts slave
    // mode on the open COM set.
    void SetMode(quarn::ProgramMode newMode);
    // The emulated meter while slave mode runs.
    const quarn::SlaveMode& Slave() const { return slave_; }
    // The option dialogs and the data record editor, as their menu entries
    // open them.
    void OpenMBusOptions();
    void OpenSlaveTestOptions();
    void OpenSlaveModeProperties();
    void OpenDataRecordEditor();
    // Files the password dialog would take (tests; empty = dialog asks).
    void SetPasswordForTest(const QString& password, bool accept);
    // The tools windows of the Tools menu, each wired in its own file beside
    // this one (CQuarnDlgRepeater.cpp, CQuarnDlgRemote.cpp, CQuarnDlgCalc.cpp).
    void OpenCpuRepeaterList();
    void OpenRemoteConnection();
    void OpenCalculations();
    // "Plot value over time" on row (0-based) of the data-record list: a new
    // plot window with that record, or (toLastPlot) the record added to the
    // plot window shown last. The window, or none when the row holds no
    // value that can be drawn.
    CPlotWindow* PlotRecord(int row, bool toLastPlot = false);
    // While a modem connection stands the COM set may not change: shows the
    // refusal, selects the connection's set again and returns true.
    bool RefuseComChange();
    // Exit hangs up a standing modem connection first.
    void HangUpAtExit();
    // --- scripts and the sequence buttons (CQuarnDlgScripts.cpp) ---
    // Loads the eighteen slots from the settings: script files from the
    // program's directory, captions, shown user buttons.
    void LoadScriptSlots();
    // A script or user button (slot 0 ... 3, 6 ... 17) as if pressed: a
    // script runs, a program function is carried out.
    void PressSlot(int slot);
    // "&5 REQ_UD2" (slot 4) or "&6 SND_UDL" (slot 5) as if pressed.
    void PressRepeatButton(int slot);
    // The Key Wrap transmission.
    void SendKeyWrap();
    // The running script's slot, -1 when none runs.
    int ActiveScript() const {
        return scriptRunner_ && scriptRunner_->Running() ? activeScript_ : -1;
    }
    // Whether slot s holds a loaded script or a function.
    bool SlotAssigned(int slot) const;
    // The script-step list and the script's status line.
    quarn::TextTableModel* ScriptModel() const { return scriptModel_; }
    QString ScriptStatusText() const;
    // The command lists of the settings, loaded in order into the command
    // combo box.
    void LoadCommandLists();
    // "&M-Bus Scripts..." and "&Command Lists...".
    void OpenScriptEditor();
    void OpenCommandListEditor();
    // Where scripts and command lists are read ("" = the program's directory).
    void SetScriptDirectory(const std::string& dir) { scriptDir_ = dir; }
    const std::string& ScriptDirectory() const { return scriptDir_; }
    // Writes one transmission-list line as the engine does after an answer
    // (benchmark of the list's growth).
    void AppendListLineForBench(int attempt, const std::string& request, const std::string& answer);

  signals:
    // The attempt indicator was repainted for a send step.
    void attemptShown(int attempt);
    // The engine stopped (idle again).
    void engineStopped();

  public slots:
    // Escape and OK: Exit, ignored while the engine has a timer pending.
    void reject() override;
    void accept() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class CQuarnDlgTestAccess;
    // --- construction (CQuarnDlg.cpp) ---
    void BuildControls();
    void BuildMenus();
    void BuildLists();
    void SetHelpTopics();
    void InitDialog();
    void LoadFieldsFromSettings();
    void StoreFieldsToSettings();

    // --- fields: the widgets mirror form_ ---
    QLineEdit* FieldEdit(quarn::FormField field) const;
    void NormalizeField(quarn::FormField field);
    // Everything the user may have changed in the widgets into form_, the
    // texts normalised and shown so.
    void ReadForm();
    // form_ into the widgets, without their change signals.
    void ShowForm();
    void ShowFormLayout();
    void ApplyCheckBoxRules();
    void OnCommandSelected(int index);
    void OnFormatSelected(int index);
    void ReadDataField();
    void MarkIgnoredData();
    // A digit typed into the address that would leave its range: refused
    // with a word in the status line. True when the key was refused.
    bool RefuseAddressKey(const QString& typed);

    // --- COM sets and modes ---
    void ActivateSelectedComSet();
    void RelabelComButtons();
    void UpdateComColours();
    void ApplyMode();
    void ShowMode();
    void StartRepeaterLogIn();
    void StartRepeaterLogOut();
    void FinishRepeaterLogOut();
    void StartSlaveMode();
    // A start while another client holds the line: the status line says
    // who, and true is returned.
    bool RefuseWhileLineHeld();
    void SetTitle();

    // --- busy state, layout, menus ---
    void EnterBusy();
    void LeaveBusy();
    void UpdateEnabledStates();
    void ToggleSlider();
    void ResetTransmissionList();
    void ResetSlaveList(bool withFields);
    // The user's resets: they ask first when the list holds something.
    void AskResetTransmissionList();
    void AskResetSlaveList();
    void SelectSlaveEntry();
    void SyncSlaveCombo();
    void OnCustomerToggled();
    void CopySlaveList();
    void SlaveListToSpreadsheet();
    void WriteSelectionFields(const quarn::SelectionFields& fields);
    void OnLogFileAction();
    void ShowLogFileName();
    void OpenDataExportDialog();
    // Show Buffers at row (0-based) of the transmission list; afterwards the
    // row shown last is selected.
    void OpenShowBuffers(int row);
    int SelectedOrLastRow() const;
    void ShowHelp(const QString& topic);
    void ShowAbout();
    void ExitProgram();
    // The lists' popup menus at a point of the screen.
    void ShowTransmissionMenu(const QPoint& globalPos);
    void ShowRecordMenu(const QPoint& globalPos);
    void ShowSlaveMenu(const QPoint& pos);

    // --- engine (CQuarnDlgEngine.cpp) ---
    bool Arm(quarn::RequestKind kind);
    quarn::RequestFields TakeRequestFields();
    // The search options of the M-Bus options dialog as they stand.
    quarn::SearchOptions TakeSearchOptions() const;
    void OnTimer();
    // A job of the line ended: the engine's tick comes now when it waits
    // for that.
    void OnLineJobEnded();
    void StartEngineTimer(int ms, bool onLine = false);
    void KillEngineTimer();
    void OnBreak();
    void FinishStartup();
    void ShowLineState();
    void StartSlaveSearch();

    // --- what a slave search shows (SearchHost) ---
    void ShowSearchFields(int address, const quarn::SelectionFields& pattern) override;

    // --- what the engine shows (EngineHost) ---
    void EngineBusy(bool busy) override;
    void ShowAttempt(int attempt) override;
    void ShowStatus(const std::string& text) override;
    void PlayClip(quarn::Clip clip) override;
    void ShowRecords(const std::vector<quarn::RecordRow>& rows) override;
    void AddListLine(const quarn::ListLine& line) override;
    void LineLost(const std::string& reason) override;
    void LogFailed(const std::string& path) override;
    void TransactionEnded(const quarn::RequestRecord* request, MBTelegram* answer) override;

    // --- scripts (CQuarnDlgScripts.cpp) ---
    void BuildScriptSignals();
    void RunProgramFunction(quarn::ProgramFunction function);
    void TakeWindowSnapshot();
    void RestoreWindowSnapshot();
    void ShowScriptLists(bool running);
    void ExportScriptRanges(const std::vector<quarn::TransactionRange>& ranges, int slot);
    void ApplyCommandChoice(int index);
    // What a script run shows (ScriptHost).
    void ShowScriptStatus(const std::string& text) override;
    void HighlightStep(int index) override;
    void ShowStepFields(const quarn::RequestFields& fields) override;
    void ComSetChanged(const quarn::ComParameterSet& set, bool opened) override;
    std::vector<std::string> SlaveEntries() override;
    quarn::SlaveLayout SlaveEntryLayout() override { return SlaveListLayout(); }
    void ResetSlaveListForSearch() override;
    quarn::SearchHost* SearchDisplay() override { return this; }
    void ScriptEnded(const std::vector<quarn::TransactionRange>& ranges) override;

    // --- what slave mode needs (SlaveModeHost) ---
    quarn::ComParameterSet* CurrentComSet() override;
    void ReopenComSet() override;
    void SlaveModeEnded() override;

    // --- window state ---
    bool timerPending_ = false;
    // The pending tick also comes as soon as a job of the line ends.
    bool tickOnLine_ = false;
    bool startupPending = false;
    quarn::ProgramMode mode = quarn::ProgramMode::Master;
    // The mode the line was last set up for; none before the first.
    std::optional<quarn::ProgramMode> previousMode;
    int comSet = 4;
    bool sliderOn = true;
    int answerListSize = 65;
    quarn::RequestForm form_;
    int lastListLine_ = 0;
    bool scrollPending_ = false;
    // Member order matters: the engine refers to the line and the store.
    quarn::BusLine line_;
    quarn::TransactionStore store_;
    quarn::TransactionEngine engine_{line_, store_, *this};
    int lineListener_ = 0;
    // The repeater log-in or log-out while it runs, ticked on the engine's
    // timer.
    std::unique_ptr<quarn::RepeaterLogIn> login_;
    quarn::Settings settings_;
    std::string settingsPath_;
    quarn::WindowPlacement savedPlacement_;
    QRect initialGeometry_;
    QTimer engineTimer_;
    QSocketNotifier* lineWake_ = nullptr;
    // The slave list; every identified long-frame answer reaches it through
    // the feed, whatever request brought it.
    quarn::SlaveList slaves_;
    quarn::SlaveListFeed slaveFeed_{slaves_, engine_, [this] { return SlaveListLayout(); }};
    std::unique_ptr<quarn::SlaveSearchRunner> searchRunner_;
    // The search started by its button, for the status line: where it is,
    // what it found, and whether a Break ended it.
    struct SearchShown {
        bool running = false;
        bool broken = false;
        int address = 0;
        quarn::SelectionFields pattern;
        quarn::SearchFinds finds;
    } search_;
    std::string statusText_; // the engine's text, shown after the search's
    void ShowStatusLine();
    quarn::SlaveMode slave_{line_, *this};
    // The eighteen slots: the loaded scripts and whether each is assigned.
    quarn::PelkaScript slotScripts_[quarn::kScriptSlotCount];
    bool slotAssigned_[quarn::kScriptSlotCount] = {};
    std::string scriptDir_;
    int activeScript_ = -1;
    std::unique_ptr<quarn::ScriptRunner> scriptRunner_;
    std::unique_ptr<quarn::RepeatRunner> repeatRunner_;
    // The window as a run found it, put back when the run ends.
    struct WindowSnapshot {
        quarn::RequestForm form;
        int slaveIndex = 0;
        int comSet = 4;
        quarn::ComParameterSet comRecord{};
        bool comChanged = false; // a COM step activated another set
    } snapshot_;
    // The predefined commands of the active command lists.
    quarn::PredefinedCommands commands_;

    // Set once the start-up has filled the fields and the list: before, a
    // customer box set from the settings must not rewrite them.
    bool slaveListReady_ = false;
    QString testPassword_;
    bool testPasswordSet_ = false, testPasswordAccept_ = false;

    // --- widgets ---
    QMenuBar* menuBar_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* modeMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* actMaster_ = nullptr;
    QAction* actSlave_ = nullptr;
    QAction* actRepeater_ = nullptr;
    QAction* actEnableTest_ = nullptr;
    QAction* actSlider_ = nullptr;
    QAction* actShowScript_ = nullptr;
    QAction* actComParams_ = nullptr;
    QAction* actDataRecords_ = nullptr;
    std::vector<QAction*> busyDisabledOptions_;

    QSpinBox* addressSpin_ = nullptr;
    QLineEdit* ciEdit_ = nullptr;
    QLabel* ciLabel_ = nullptr;
    QCheckBox* difCheck_ = nullptr;
    QLineEdit* difEdit_ = nullptr;
    QComboBox* formatCombo_ = nullptr;
    QLineEdit* dataEdit_ = nullptr;
    QComboBox* commandCombo_ = nullptr;
    QLineEdit* idEdit_ = nullptr;
    QLineEdit* manEdit_ = nullptr;
    QLineEdit* genEdit_ = nullptr;
    QLineEdit* medEdit_ = nullptr;
    QLabel* idLabel_ = nullptr;
    QLabel* manLabel_ = nullptr;
    QLabel* genLabel_ = nullptr;
    QLabel* medLabel_ = nullptr;
    QCheckBox* fabCheck_ = nullptr;
    QLineEdit* fabEdit_ = nullptr;
    QCheckBox* custAddrCheck_ = nullptr;
    QLineEdit* custAddrEdit_ = nullptr;
    QCheckBox* custNoCheck_ = nullptr;
    QLineEdit* custNoEdit_ = nullptr;
    QComboBox* slaveCombo_ = nullptr;
    QRadioButton* comRadio_[5] = {};
    QLabel* comText_[4] = {};
    QButtonGroup* comGroup_ = nullptr;
    QPushButton* paramButton_ = nullptr;
    QPushButton* sndNkeButton_ = nullptr;
    QPushButton* sndUdButton_ = nullptr;
    QPushButton* reqUd1Button_ = nullptr;
    QPushButton* reqUd2Button_ = nullptr;
    QPushButton* slaveSelectButton_ = nullptr;
    QPushButton* slaveSearchButton_ = nullptr;
    QPushButton* repeat5Button_ = nullptr;
    QPushButton* repeat6Button_ = nullptr;
    QPushButton* scriptButtons_[4] = {};
    QGroupBox* userGroup_ = nullptr;
    QPushButton* userButtons_[12] = {};
    QToolButton* helpButton_ = nullptr;
    quarn::StatusClip* clip_ = nullptr;
    quarn::AttemptIndicator* attemptIndicator_ = nullptr;
    QLineEdit* statusEdit_ = nullptr;
    QLabel* modeLabel_ = nullptr;
    QLabel* logLabel_ = nullptr; // where the log goes, while it does
    bool logErrorShown_ = false; // one message per log file, then the status line
    QLineEdit* scriptStatusEdit_ = nullptr;
    quarn::ListArea* listArea_ = nullptr;
    QTableView* recordView_ = nullptr;
    QTableView* scriptView_ = nullptr;
    QTableView* transView_ = nullptr;
    QSlider* slider_ = nullptr;
    quarn::TextTableModel* transModel_ = nullptr;
    quarn::TextTableModel* recordModel_ = nullptr;
    quarn::TextTableModel* scriptModel_ = nullptr;
    QWidget* topPanel_ = nullptr;
    // The modeless tools windows, created on first use.
    QPointer<QWidget> repeaterWindow_;
    QPointer<QWidget> remoteWindow_;
    QPointer<QWidget> calcWindow_;
    // The open plot windows, the one shown last at the back; each takes
    // every transaction that ends.
    std::vector<QPointer<CPlotWindow>> plotWindows_;
    // The record each row of the data-record list shows, for a plot (none
    // for continuation rows and records that cannot be followed). Taken while
    // the answer is still kept: a log file takes it away after the step.
    std::vector<std::optional<quarn::RecordKey>> recordKeys_;
};
