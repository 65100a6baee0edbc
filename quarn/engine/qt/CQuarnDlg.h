// The program's one main window: every entry field a request needs, the
// request buttons, the COM parameter sets, the lists and the status line. It
// owns the protocol object and runs the transaction engine on a single-shot
// timer (CQuarnDlgEngine.cpp).
#pragma once

#include "config/Settings.h"
#include "engine/Engine.h"
#include "engine/RequestRecord.h"
#include "presentation/AnswerFormat.h"

#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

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
class HelpWindow;
struct ExportOptions;
} // namespace quarn

class CQuarnDlg : public QDialog {
    Q_OBJECT
  public:
    // OnTimer runs engine steps only in these three modes; any other mode value ends a tick
    // without a step.
    enum Mode { ModeMaster = 0, ModeSlave = 4, ModeRepeater = 5 };

    explicit CQuarnDlg(QWidget* parent = nullptr);
    ~CQuarnDlg() override;

    // --- state the tests and the benchmark look at ---
    int Phase() const { return phase; }
    int LineNumber() const { return lineNumber; }
    int Attempt() const { return attempt; }
    int CurrentMode() const { return mode; }
    // timerId is only a flag: StartEngineTimer sets it to 1 and KillEngineTimer sets it to 0.
    bool Busy() const { return phase != quarn::PhaseIdle || timerId != 0; }
    bool ComOpen() const { return comOn_; }
    quarn::TextTableModel* TransmissionModel() const { return transModel_; }
    quarn::TextTableModel* RecordModel() const { return recordModel_; }
    const std::string& LogPath() const { return logPath; }
    // Holds one telegram per transaction, the last one overwritten on retries; FlushToLog empties
    // it while a log file is set.
    const std::vector<std::unique_ptr<MBTelegram>>& Answers() const { return answers; }
    // Null when the COM port is off; the send step then sends nothing, and the answer step reports
    // a time-out.
    MBLayer7* Protocol() const { return protocol_.get(); }
    quarn::Settings& CurrentSettings() { return settings_; }
    // Starts logging to the file directly (what "Save &directly to file"
    // does after its file dialog).
    void StartLogFile(const std::string& path);
    void StopLogFile();
    // Selects a COM radio button (0 … 4) and activates it.
    void SelectComSet(int selection);
    // Switches the operating mode as the Mode menu does.
    void SetMode(int newMode);
    // Files the password dialog would take (tests; empty = dialog asks).
    void SetPasswordForTest(const QString& password, bool accept);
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

    // --- fields ---
    void NormalizeField(QLineEdit* edit, int padTo);
    void NormalizeAllFields();
    void ApplyCheckBoxRules();
    void OnDifToggled();
    void OnCommandSelected(int index);
    void OnFormatSelected(int index);
    quarn::SelectionFields ReadSelectionFields() const;
    void ReadDataField();
    int AddressPosition() const;

    // --- COM sets and modes ---
    void ActivateSelectedComSet();
    void RelabelComButtons();
    void UpdateComColours();
    void ApplyMode();
    bool RepeaterLogIn();
    void WaitSendIdle();
    void SendRawBytes(const std::vector<uint8_t>& bytes);
    void SetTitle();

    // --- busy state, layout, menus ---
    void EnterBusy();
    void LeaveBusy();
    void UpdateEnabledStates();
    void ToggleSlider();
    void ResetTransmissionList();
    void ResetSlaveList(bool withFields);
    void OnLogFileAction();
    void ShowHelp(const QString& topic);
    void ShowAbout();
    void ExitProgram();
    void ShowTransmissionMenu(const QPoint& pos);
    void ShowRecordMenu(const QPoint& pos);
    void ShowSlaveMenu(const QPoint& pos);

    // --- engine (CQuarnDlgEngine.cpp) ---
    bool Arm(int kind);
    void OnTimer();
    void StartEngineTimer(int ms);
    void KillEngineTimer();
    void StopEngine();
    // Continue runs the next step within the same tick; TimerStarted and Stopped end the tick.
    enum class StepResult { Continue, TimerStarted, Stopped };
    StepResult SendStep();
    StepResult AnswerStep();
    StepResult AfterListLine(bool success);
    void NewTransaction(int nextFromSeq, bool clearStatus);
    void StampTime();
    void WriteListLine(const std::string& answer, bool failed);
    // The log file takes the export options of the settings.
    quarn::ExportOptions LogExportOptions() const;
    void FlushToLog();
    void PlayClip(int clip);
    void SetStatus(const std::string& text);
    void OnBreak();
    void FinishStartup();
    MBTelegram& AnswerRecordForAttempt();

    // --- engine state ---
    int phase = quarn::PhaseIdle;
    // The kind the send step builds; a follow-up chosen after an answer replaces it.
    int requestKind = quarn::ReqUd2;
    // Counts sends of the current transaction from 1; it is reset to 0 before the first send.
    int attempt = 0;
    // Incremented per transaction; its list row is inserted at lineNumber - 1.
    int lineNumber = 0;
    std::string lineNumberText;
    // Passed to DecideAnswer as the retry limit.
    int maxAttempts = 3;
    // Set by OnBreak, read when the next answer is decided, cleared by StopEngine.
    int breakRequested = 0;
    // 1 when the next send is a script step; NewTransaction forces 0 outside scripts.
    int nextFromSequencer = 0;
    uint32_t waitUntil = 0;
    int repeatCount = 0;
    // -1 when no script runs; otherwise an idle phase leads to the next script step instead of
    // stopping.
    int activeScript = -1;
    // Cleared on each send; set when a device answered or when a line error other than a time-out
    // was seen.
    int32_t busActivity = 0;
    int timerId = 0;
    // While set, Arm refuses, and the next tick only finishes start-up.
    int startupPending = 0;
    int mode = ModeMaster;
    int previousMode = -1;
    int customerSelect = 0;
    int comSet = 4;
    int commandActive = 0;
    int sliderOn = 1;
    int answerListSize = 65;
    // Mirror of the status line, written by SetStatus and passed as a list line's answer text.
    std::string answerText;
    std::string requestText;
    // Payload for long frames and raw hex sends; built on the first attempt and resent unchanged
    // on retries.
    std::vector<uint8_t> sendData;
    // Follows the optional DIF byte in the SND_UD payload.
    std::vector<uint8_t> commandData;
    std::string timeText, dateText;
    std::string logPath;
    std::string savedCiText = "51", savedDifText = "0F";
    bool savedDifCheck = true;
    // Header fields of the last received telegram, filled by ReceiveTelegram; the pointer and
    // length below are reset to null and 0 before each receive.
    uint8_t receivedC = 0, receivedA = 0, receivedCI = 0;
    uint8_t* receivedData = nullptr;
    int32_t receivedLength = 0;

    // One record per transaction, added on its first send; FlushToLog empties it while a log file
    // is set.
    std::vector<quarn::RequestRecord> requests;
    std::vector<std::unique_ptr<MBTelegram>> answers;
    // Data records of the current answer, cleared before each answer and copied into recordModel_
    // on success.
    std::vector<quarn::RecordRow> recordRows_;
    // Row index returned by the last insert, read by the deferred scroll.
    int lastListLine_ = 0;
    // True while a deferred scroll is queued, so several inserts in one event-loop pass queue only
    // one scroll.
    bool scrollPending_ = false;

    std::unique_ptr<MBLayer7> protocol_;
    bool comOn_ = false;
    quarn::Settings settings_;
    std::string settingsPath_;
    // Restored by FinishStartup when stored and larger than 100 by 100.
    quarn::WindowPlacement savedPlacement_;
    QRect initialGeometry_;
    // Paired with timerId through StartEngineTimer and KillEngineTimer.
    QTimer engineTimer_;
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
    // OnBreak disables this button, except during a primary search that has a secondary search to
    // follow.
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
    // Plays the sending and answer clips through PlayClip.
    quarn::StatusClip* clip_ = nullptr;
    // Shows the attempt number on every send step.
    quarn::AttemptIndicator* attemptIndicator_ = nullptr;
    QLineEdit* statusEdit_ = nullptr;
    QLineEdit* scriptStatusEdit_ = nullptr;
    quarn::ListArea* listArea_ = nullptr;
    QTableView* recordView_ = nullptr;
    QTableView* scriptView_ = nullptr;
    QTableView* transView_ = nullptr;
    QSlider* slider_ = nullptr;
    // Transmission list: one row per transaction while no log file is active.
    quarn::TextTableModel* transModel_ = nullptr;
    // Emptied on every answer and filled only from a successful one.
    quarn::TextTableModel* recordModel_ = nullptr;
    quarn::TextTableModel* scriptModel_ = nullptr;
    quarn::HelpWindow* helpWindow_ = nullptr;
    QWidget* topPanel_ = nullptr;
};
