// The window's script side: the eighteen slots behind the script, repeat and
// user buttons, the program functions a slot can hold, the Key Wrap
// telegram, and what a running script shows (its step list and status line)
// and leaves behind (the window as it was, the export of its ranges).
#include "mainwindow/qt/CQuarnDlg.h"
#include "mainwindow/qt/EngineTicks.h"

#include "automation/ScriptEditing.h"
#include "automation/qt/CCommandListDlg.h"
#include "automation/qt/CScriptEdit2.h"
#include "config/qt/SettingsPath.h"
#include "export/TransmissionExport.h"
#include "export/qt/ExportActions.h"
#include "pelka/Pelka.h"
#include "remote/RemoteConnection.h"
#include "request/DataFieldFormat.h"
#include "widgets/qt/ListModels.h"
#include "widgets/qt/MainWindowParts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <algorithm>
#include <ctime>

using namespace quarn;

// Script buttons map to slots 0 up to kScriptButtonCount-1, and user button i maps to
// kFirstUserSlot+i. The two repeat buttons go through PressRepeatButton with their fixed slots,
// because PressSlot turns those two slots away.
void CQuarnDlg::BuildScriptSignals() {
    for (int i = 0; i < kScriptButtonCount; ++i)
        connect(scriptButtons_[i], &QPushButton::clicked, this, [this, i] { PressSlot(i); });
    for (int i = 0; i < kUserButtonCount; ++i)
        connect(userButtons_[i], &QPushButton::clicked, this,
                [this, i] { PressSlot(kFirstUserSlot + i); });
    connect(repeat5Button_, &QPushButton::clicked, this,
            [this] { PressRepeatButton(kRepeatReqUd2Slot); });
    connect(repeat6Button_, &QPushButton::clicked, this,
            [this] { PressRepeatButton(kRepeatSndUdlSlot); });
    // A click into the step list during a run does not move the highlight
    // away from the step that runs.
    connect(scriptView_, &QTableView::clicked, this, [this] {
        // HighlightStep sets currentStep, and PressSlot clears it to an invalid QVariant, so a
        // click made before the first step is highlighted changes nothing.
        if (ActiveScript() >= 0 && scriptView_->property("currentStep").isValid())
            HighlightStep(scriptView_->property("currentStep").toInt());
    });
}

// Out-of-range slots give false without touching the array.
bool CQuarnDlg::SlotAssigned(int slot) const {
    return slot >= 0 && slot < kScriptSlotCount && slotAssigned_[slot];
}

QString CQuarnDlg::ScriptStatusText() const {
    return scriptStatusEdit_->text();
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

void CQuarnDlg::LoadScriptSlots() {
    // The script folder is filled in on first use; the command lists and both editors do the same
    // before they read it.
    if (scriptDir_.empty()) scriptDir_ = ProgramDataDirectory();
    bool anyUser = false;
    for (int s = 0; s < kScriptSlotCount; ++s) {
        // The repeat slots have no file and no button here; their slotAssigned_ entries keep
        // whatever they held.
        if (s == kRepeatReqUd2Slot || s == kRepeatSndUdlSlot) continue;
        ScriptSlot& slot = settings_.Scripts[s];
        QString problem;
        bool assigned = false;
        // A slot holding a program function counts as assigned by its name alone, and no file is
        // read for it.
        if (slot.HoldsFunction()) {
            slotScripts_[s].Clear();
            assigned = !slot.Name.empty();
        } else if (!slot.Name.empty()) {
            // A file that fails to load leaves the slot unassigned, and the report's text becomes
            // the button's tooltip.
            const FileReport report = slotScripts_[s].Load(scriptDir_, slot.Name);
            assigned = report.ok;
            if (!report.ok) problem = QString::fromStdString(report.Text());
        }
        // An unassigned slot loses its name in settings_, so an empty name and a failed file end
        // up alike.
        if (!assigned) {
            slot.Name.clear();
            slotScripts_[s].Clear();
        }
        slotAssigned_[s] = assigned;
        // Slots below kScriptButtonCount update a script button and slots from kFirstUserSlot
        // update a user button; any slot between the two has no button updated here.
        if (s < kScriptButtonCount) {
            QPushButton* b = scriptButtons_[s];
            b->setText(QString::fromStdString(ScriptButtonCaption(s, slot.Name)));
            // Why a script's button reads "Empty": the file and the reason.
            b->setToolTip(problem);
        } else if (s >= kFirstUserSlot) {
            QPushButton* b = userButtons_[s - kFirstUserSlot];
            b->setText(QString::fromStdString(UserButtonCaption(slot.Name)));
            // A user button shows only while its slot is assigned.
            b->setVisible(assigned);
            anyUser = anyUser || assigned;
        }
    }
    // The whole user group hides when no user slot is assigned.
    userGroup_->setVisible(anyUser);
    UpdateEnabledStates();
}

// Presses are ignored for the repeat slots, for an unassigned slot, while the window or line is
// busy, and during start-up. A function slot runs at once, without a snapshot or the script
// runner.
void CQuarnDlg::PressSlot(int s) {
    if (s < 0 || s >= kScriptSlotCount || s == kRepeatReqUd2Slot || s == kRepeatSndUdlSlot) return;
    if (RefuseWhileLineHeld() || Busy() || startupPending || line_.Busy() || !slotAssigned_[s])
        return;
    // The slot is taken as a copy, so it stays as read even if a program function, such as the
    // script editor, writes settings_.Scripts.
    const ScriptSlot slot = settings_.Scripts[s];
    if (slot.HoldsFunction()) {
        RunProgramFunction(ProgramFunctionOf(slot.Name));
        return;
    }
    // The request fields are read from the window before anything of the run changes the window.
    const RequestFields fields = TakeRequestFields();
    // The runner is made on the first script press and kept, with the window as its ScriptHost.
    if (!scriptRunner_) {
        ScriptHost& host = *this;
        scriptRunner_ = std::make_unique<ScriptRunner>(host);
    }
    // The snapshot comes before anything the run changes; ScriptEnded restores the window from it.
    TakeWindowSnapshot();
    activeScript_ = s;
    scriptModel_->Clear();
    // Row by row: a long script's rows are not made twice over.
    const std::vector<ScriptStep>& steps = slotScripts_[s].Steps();
    // One table row per step, with the step's index passed as its count.
    for (size_t i = 0; i < steps.size(); ++i) {
        const ScriptStepRow r = PelkaScript::RowOf(steps[i], static_cast<int>(i));
        TextTableModel::Row row;
        row.cells = {r.count, r.type, r.addr, r.description, r.data};
        scriptModel_->AppendRow(std::move(row));
    }
    // Clearing the property means clicks in the new list reselect nothing until the first step is
    // highlighted.
    scriptView_->setProperty("currentStep", QVariant());
    // If Start refuses, activeScript_ goes back to -1. The step rows stay in the model but are not
    // shown, because ShowScriptLists and the timer are never reached.
    if (!scriptRunner_->Start(engine_, slotScripts_[s], slot, fields, TakeSearchOptions())) {
        activeScript_ = -1;
        return;
    }
    // The script's SND_UD steps send no DIF of the window's.
    {
        // The blocker keeps the box's own handler from running; ApplyCheckBoxRules below applies
        // the change in one place instead.
        const QSignalBlocker block(difCheck_);
        difCheck_->setChecked(false);
    }
    ApplyCheckBoxRules();
    ShowScriptLists(true);
    // With kFirstTickPeriod at 0, the first tick comes as soon as control is back in the event
    // loop.
    StartEngineTimer(kFirstTickPeriod);
}

// Only the two repeat slots are accepted. Unlike PressSlot, this does not check line_.Busy() or
// slotAssigned_.
void CQuarnDlg::PressRepeatButton(int slot) {
    if (slot != kRepeatReqUd2Slot && slot != kRepeatSndUdlSlot) return;
    if (RefuseWhileLineHeld() || Busy() || startupPending) return;
    // Each SND_UD of "&6 SND_UDL" takes the data field as it stands.
    if (!repeatRunner_)
        repeatRunner_ = std::make_unique<RepeatRunner>([this] { return TakeRequestFields(); });
    // The runner is made once. Its callback reads the request fields again for each step, while
    // Start receives the fields as they are at the press.
    const RequestKind kind =
        slot == kRepeatReqUd2Slot ? RequestKind::RepeatReqUd2 : RequestKind::RepeatSndUd;
    // The timer starts only when the runner accepted the run.
    if (repeatRunner_->Start(engine_, kind, TakeRequestFields(), settings_.Scripts[slot]))
        StartEngineTimer(kFirstTickPeriod);
}

// The Key Wrap data is built from the local time at the press and AESWrapOutput, written over the
// raw data of the window's request fields.
void CQuarnDlg::SendKeyWrap() {
    if (RefuseWhileLineHeld() || Busy() || startupPending) return;
    RequestFields f = TakeRequestFields();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm, instead of the shared buffer that localtime uses.
    localtime_r(&now, &local);
    f.rawData = KeyWrapData(local, AESWrapOutput);
    // If Arm refuses, nothing is ticked and nothing is sent.
    if (engine_.Arm(RequestKind::KeyWrapSndUd, f)) StartEngineTimer(kFirstTickPeriod);
}

// Each function maps to the window's own action or dialog. The toggled actions fire their own
// handlers, as a menu click would. None and any unknown value do nothing.
void CQuarnDlg::RunProgramFunction(ProgramFunction function) {
    switch (function) {
    case ProgramFunction::Exit:
        ExitProgram();
        break;
    case ProgramFunction::DataRecords:
        OpenDataRecordEditor();
        break;
    case ProgramFunction::CommandLists:
        OpenCommandListEditor();
        break;
    case ProgramFunction::Scripts:
        OpenScriptEditor();
        break;
    case ProgramFunction::SlaveList:
        ShowSlaveListDialog();
        break;
    case ProgramFunction::ResetSlaveList:
        ResetSlaveList(true);
        break;
    case ProgramFunction::ResetTransmissionList:
        ResetTransmissionList();
        break;
    case ProgramFunction::ResetWindowSize:
        // showNormal comes first so that the start geometry applies to a normal window, not a
        // maximised one.
        showNormal();
        setGeometry(initialGeometry_);
        break;
    case ProgramFunction::ExportOptions:
        OpenDataExportDialog();
        break;
    case ProgramFunction::MBusOptions:
        OpenMBusOptions();
        break;
    case ProgramFunction::SlaveTestOptions:
        OpenSlaveTestOptions();
        break;
    case ProgramFunction::EnableSlaveTest:
        actEnableTest_->toggle();
        break;
    case ProgramFunction::ListSlider:
        ToggleSlider();
        break;
    case ProgramFunction::ShowScript:
        actShowScript_->toggle();
        break;
    case ProgramFunction::SlaveModeProperties:
        OpenSlaveModeProperties();
        break;
    case ProgramFunction::RemoteConnection:
        OpenRemoteConnection();
        break;
    case ProgramFunction::KeyWrap:
        SendKeyWrap();
        break;
    case ProgramFunction::None:
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Command lists and the dialogs
// ---------------------------------------------------------------------------

void CQuarnDlg::LoadCommandLists() {
    // The combo is rebuilt with its signals blocked and index 0 selected.
    if (scriptDir_.empty()) scriptDir_ = ProgramDataDirectory();
    commands_.LoadAll(scriptDir_, settings_.CommandLists);
    const QSignalBlocker block(commandCombo_);
    commandCombo_->clear();
    for (const std::string& item : commands_.ComboItems())
        commandCombo_->addItem(QString::fromStdString(item));
    commandCombo_->setCurrentIndex(0);
    // Because the blocked combo sent no selection signal, an active command is applied again here
    // by hand.
    if (form_.CommandActive()) OnCommandSelected(0);
}

void CQuarnDlg::ApplyCommandChoice(int index) {
    // An index with no entry is ignored.
    const CommandListEntry* entry = commands_.EntryAt(index);
    if (!entry) return;
    const CommandChoice choice = ChooseCommand(*entry);
    // The window's edits are read into form_ first, so they survive SelectCommand and ShowForm
    // writing the form back.
    ReadForm();
    form_.SelectCommand(index,
                        {entry->description, choice.ciText, entry->record, choice.dataFormat});
    ShowForm();
    ShowFormLayout();
    // CI and DIF come from the command, so their edits and the DIF box stay disabled while it is
    // selected.
    for (QWidget* w : std::initializer_list<QWidget*>{ciEdit_, difEdit_, difCheck_})
        w->setEnabled(false);
}

namespace {
// Builds the editor's context from the current settings. A COM set outside 0 to 3 falls back to
// set 0, and all data record sets are copied.
ScriptEditorContext EditorContext(const Settings& settings, const std::string& folder, int comSet,
                                  const PredefinedCommands& commands) {
    ScriptEditorContext c;
    c.Folder = folder;
    c.Com = settings.Com[comSet >= 0 && comSet <= 3 ? comSet : 0];
    c.Commands = commands;
    std::copy(std::begin(settings.DataRecords), std::end(settings.DataRecords),
              std::begin(c.DataRecords));
    return c;
}
} // namespace

// Refused while busy. The slots are taken only when the dialog is accepted, but data record set 2
// is always taken from the editor.
void CQuarnDlg::OpenScriptEditor() {
    if (Busy()) return;
    if (scriptDir_.empty()) scriptDir_ = ProgramDataDirectory();
    CScriptEdit2 dlg(settings_.Scripts, EditorContext(settings_, scriptDir_, comSet, commands_),
                     this);
    const bool ok = dlg.exec() == QDialog::Accepted;
    if (ok) std::copy(std::begin(dlg.Slots()), std::end(dlg.Slots()), settings_.Scripts);
    settings_.DataRecords[2] = dlg.Context().DataRecords[2];
    // Scripts may have been saved even when the table was not taken.
    LoadScriptSlots();
}

// Refused while busy. The active lists are taken only on accept, but data record set 1 is always
// taken from the dialog.
void CQuarnDlg::OpenCommandListEditor() {
    if (Busy()) return;
    if (scriptDir_.empty()) scriptDir_ = ProgramDataDirectory();
    CCommandListDlg dlg(settings_.CommandLists, scriptDir_, settings_.DataRecords, this);
    if (dlg.exec() == QDialog::Accepted) settings_.CommandLists = dlg.Choice().Active;
    settings_.DataRecords[1] = dlg.RecordSets()[1];
    // A list may have been edited even when the activation was cancelled.
    LoadCommandLists();
}

// ---------------------------------------------------------------------------
// What a run shows
// ---------------------------------------------------------------------------

void CQuarnDlg::ShowScriptLists(bool running) {
    // The step list and script status replace the record list and status line only while a run
    // goes on and Show Script is checked; a false argument always brings the record list back.
    const bool show = running && actShowScript_->isChecked();
    recordView_->setVisible(!show);
    scriptView_->setVisible(show);
    statusEdit_->setVisible(!show);
    scriptStatusEdit_->setVisible(show);
    listArea_->Relayout();
}

void CQuarnDlg::ShowScriptStatus(const std::string& text) {
    scriptStatusEdit_->setText(QString::fromStdString(text));
}

void CQuarnDlg::HighlightStep(int index) {
    // Out-of-range indices are ignored; the stored index is what the click handler reselects.
    if (index < 0 || index >= scriptModel_->rowCount()) return;
    scriptView_->setProperty("currentStep", index);
    scriptView_->selectRow(index);
    // Up to three of the steps after it stay in view.
    const int ahead = std::min(index + 3, scriptModel_->rowCount() - 1);
    scriptView_->scrollTo(scriptModel_->index(ahead, 0));
    scriptView_->scrollTo(scriptModel_->index(index, 0));
}

void CQuarnDlg::ShowStepFields(const RequestFields& f) {
    // The boxes first: they change the layout of the slave list, and
    // choosing its entry again would write the fields.
    custAddrCheck_->setChecked(f.selection.customerAddressChecked);
    custNoCheck_->setChecked(f.selection.customerNumberChecked);
    fabCheck_->setChecked(f.selection.fabricationChecked);
    // The step's fields go into form_ and then on screen.
    form_.ShowStep(f);
    ShowForm();
}

void CQuarnDlg::ComSetChanged(const ComParameterSet& set, bool opened) {
    (void)opened;
    // The flag is set before the range check, so RestoreWindowSnapshot still brings back the
    // user's set even when the current index is not 0 to 3.
    snapshot_.comChanged = true;
    if (comSet < 0 || comSet > 3) return;
    // A set read from a script has no texts of its own yet.
    ComParameterSet shown = set;
    RebuildShortForms(shown);
    const QString description = QString::fromUtf8(shown.Description);
    // For example, set 2 with no description reads "&2 " plus its trimmed short form.
    comRadio_[comSet]->setText(
        QStringLiteral("&%1 ").arg(comSet) +
        (description.isEmpty() ? QString::fromUtf8(shown.ShortForm).trimmed() : description));
    comText_[comSet]->setText(QString::fromUtf8(shown.ShortForm1));
    UpdateComColours();
}

std::vector<std::string> CQuarnDlg::SlaveEntries() {
    const std::vector<std::string>& all = slaves_.Entries();
    // The first entry of the slave list is left out: entries A, B, C give B, C, and an empty list
    // gives an empty vector.
    return std::vector<std::string>(all.begin() + (all.empty() ? 0 : 1), all.end());
}

void CQuarnDlg::ResetSlaveListForSearch() {
    ResetSlaveList(true);
}

// ---------------------------------------------------------------------------
// Snapshot and the end of a run
// ---------------------------------------------------------------------------

void CQuarnDlg::TakeWindowSnapshot() {
    // Records the form, the selected slave, and the COM set with its record, then clears
    // comChanged for the run.
    WindowSnapshot& s = snapshot_;
    s.form = form_;
    s.slaveIndex = slaves_.Selected();
    s.comSet = comSet;
    // If the index is out of range, comRecord keeps whatever it held before.
    if (comSet >= 0 && comSet <= 3) s.comRecord = settings_.Com[comSet];
    s.comChanged = false;
}

void CQuarnDlg::RestoreWindowSnapshot() {
    const WindowSnapshot& s = snapshot_;
    // The boxes through their rules (layout of the slave list included),
    // then the form as the run found it over what the rules wrote.
    custAddrCheck_->setChecked(s.form.CustomerAddressChecked());
    custNoCheck_->setChecked(s.form.CustomerNumberChecked());
    fabCheck_->setChecked(s.form.FabricationChecked());
    // The slave index is clamped to the list as it now stands: a snapshot index of 7 on a list of
    // 5 selects 4.
    slaves_.Select(std::min(s.slaveIndex, slaves_.Count() - 1));
    SyncSlaveCombo();
    form_ = s.form;
    ShowForm();
    ShowFormLayout();
    // Only a COM step changed the line; then the user's set comes back,
    // unless a modem call stands on the line.
    if (s.comChanged && quarn::RemoteConnectionSet() < 0) {
        // The saved record is put back before the set is activated, so the line reopens with the
        // user's parameters.
        if (s.comSet >= 0 && s.comSet <= 3) settings_.Com[s.comSet] = s.comRecord;
        comSet = s.comSet;
        comRadio_[comSet]->setChecked(true);
        ActivateSelectedComSet();
        RelabelComButtons();
    }
}

void CQuarnDlg::ScriptEnded(const std::vector<TransactionRange>& ranges) {
    // The window is restored on every end, before anything is exported.
    RestoreWindowSnapshot();
    const int slot = activeScript_;
    activeScript_ = -1;
    // activeScript_ is cleared before the check, so a run with no ranges still leaves no active
    // script.
    if (ranges.empty() || slot < 0) return;
    // The export may ask for a file: after the engine's step is over.
    QTimer::singleShot(0, this, [this, ranges, slot] { ExportScriptRanges(ranges, slot); });
}

void CQuarnDlg::ExportScriptRanges(const std::vector<TransactionRange>& ranges, int slot) {
    // Export target 1 is the spreadsheet, 2 is a file, and any other value is the clipboard.
    const ScriptSlot& s = settings_.Scripts[slot];
    // The ranges become indices limited by the number of stored answers.
    const std::vector<size_t> indices = TransactionsOfRanges(ranges, store_.Answers().size());
    // A copy is used, so the slot's key sequence never reaches settings_.Export.
    ExportSettings options = settings_.Export;
    ExportTarget target = ExportTarget::Clipboard;
    if (s.ExportTarget() == 1) {
        target = ExportTarget::Spreadsheet;
        // The slot's key sequence for this export only.
        options.ExcelActive = s.ExportKeys();
    } else if (s.ExportTarget() == 2) {
        target = ExportTarget::File;
    }
    ExportTransmissionList(this, store_, indices, options, target);
}
