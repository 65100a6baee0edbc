// The script side of the real main window, offscreen, against the virtual
// bus: the slots as the buttons show them, a script run with its step list,
// status line, restored fields and exported range, the repeat button until
// Break, the Key Wrap user button, and the command combo filled from the
// active command lists.
#include "../support/WindowOnBus.h"
#include "automation/CommandList.h"
#include "automation/PelkaScript.h"
#include "automation/qt/CCommandListDlg.h"
#include "automation/qt/CScriptEdit2.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "widgets/qt/ListModels.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace quarn;

constexpr int kPort = 14;

// Runs answer on the next modal window that opens.
void OnNextModal(std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        answer(w);
    });
    timer->start();
}

QAction* MenuAction(QWidget* window, const QString& text) {
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

class ScriptWindow : public qptest::WindowOnBus {
  protected:
    ScriptWindow() : qptest::WindowOnBus(kPort) {}
    void SetUp() override {
        qptest::WindowOnBus::SetUp();
        ASSERT_TRUE(StartSim({"--fast", qptest::SampleBus("pair.ini")}));
        ASSERT_TRUE(OpenWindow(2000));
        ASSERT_TRUE(ConnectBus(1));
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        dir_ = dlg_->ScriptDirectory();
        ASSERT_FALSE(dir_.empty());
    }
    void SaveScript(const std::string& name, const PelkaScript& script) {
        ASSERT_TRUE(script.Save(ScriptPath(dir_, name)).ok);
    }
    void Assign(int slot, const std::string& name, int repeat, int delay, int exportValue = 0) {
        ScriptSlot& s = dlg_->CurrentSettings().Scripts[slot];
        s.Name = name;
        s.Repetitions = repeat;
        s.Delay = delay;
        s.Export = exportValue;
    }
    QPushButton* Button(const char* name, int index = 0) {
        const QList<QPushButton*> all = dlg_->findChildren<QPushButton*>(QLatin1String(name));
        return index < all.size() ? all[index] : nullptr;
    }
    std::vector<std::string> Requests() {
        std::vector<std::string> r;
        TextTableModel* m = dlg_->TransmissionModel();
        for (int i = 0; i < m->rowCount(); ++i)
            r.push_back(m->Cell(i, 3).toStdString());
        return r;
    }
    bool WaitIdle(int ms = 20000) { return BusWindow::WaitIdle(ms); }

    std::string dir_;
};

// Captions and visibility from the slot table: a loaded script, a program
// function on a user button, a script whose file is missing.
TEST_F(ScriptWindow, SlotsShowTheirCaptions) {
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 1));
    SaveScript("readall", s);
    Assign(0, "readall", 1, 0);
    Assign(1, "missing", 1, 0);
    Assign(6, "Key Wrap", 1, -1);
    Assign(7, "gone", 1, 0);
    dlg_->LoadScriptSlots();

    EXPECT_EQ(Button("scriptButton", 0)->text(), QStringLiteral("&7 readall"));
    EXPECT_TRUE(Button("scriptButton", 0)->isEnabled());
    EXPECT_EQ(Button("scriptButton", 1)->text(), QStringLiteral("&8 Empty"));
    EXPECT_FALSE(Button("scriptButton", 1)->isEnabled());
    // Its file and why it could not be read.
    EXPECT_TRUE(Button("scriptButton", 1)->toolTip().contains(QStringLiteral("missing")));
    EXPECT_EQ(Button("scriptButton", 2)->text(), QStringLiteral("&9 Empty"));
    EXPECT_EQ(Button("userButton", 0)->text(), QStringLiteral("Key Wrap"));
    EXPECT_TRUE(Button("userButton", 0)->isVisible());
    EXPECT_FALSE(Button("userButton", 1)->isVisible());
    EXPECT_TRUE(dlg_->findChild<QGroupBox*>(QStringLiteral("userGroup"))->isVisible());
    // A slot whose script cannot be loaded is emptied.
    EXPECT_EQ(dlg_->CurrentSettings().Scripts[1].Name, "");
    EXPECT_FALSE(dlg_->SlotAssigned(7));
}

// A script button runs its script: the step list and the script's status
// line replace the record list and the status line while it runs; the
// fields the steps wrote are the user's again afterwards, and the recorded
// range goes to the clipboard.
TEST_F(ScriptWindow, ScriptButtonRunsTheScriptAndExportsItsRange) {
    const std::string standard = "Standard: 12999999,FFFF,FF,FF";
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::SndNke, 0, 2));
    ASSERT_TRUE(s.AddStep(StepKind::RecStart, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::SelectStandard, 0, 0, &standard));
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 253));
    ASSERT_TRUE(s.AddStep(StepKind::RecStop, 0, 0));
    ASSERT_TRUE(s.AddStep(StepKind::Delay, 5, 0));
    SaveScript("readsel", s);
    Assign(0, "readsel", 2, 3);
    dlg_->LoadScriptSlots();
    auto* id = dlg_->findChild<QLineEdit*>(QStringLiteral("idEdit"));
    auto* spin = dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"));
    id->setText(QStringLiteral("11111111"));
    spin->setValue(17);
    QGuiApplication::clipboard()->clear();

    auto* steps = dlg_->findChild<QTableView*>(QStringLiteral("scriptList"));
    auto* records = dlg_->findChild<QTableView*>(QStringLiteral("recordList"));
    auto* scriptStatus = dlg_->findChild<QLineEdit*>(QStringLiteral("scriptStatusEdit"));
    std::vector<QString> statuses;
    bool listShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (dlg_->ActiveScript() < 0) return;
        listShown = listShown || (steps->isVisible() && !records->isVisible());
        if (statuses.empty() || statuses.back() != scriptStatus->text())
            statuses.push_back(scriptStatus->text());
    });
    watch.start(5);
    Button("scriptButton", 0)->click();
    ASSERT_EQ(dlg_->ActiveScript(), 0);
    EXPECT_EQ(dlg_->ScriptModel()->rowCount(), 6);
    EXPECT_EQ(dlg_->ScriptModel()->Cell(2, 1), QStringLiteral("Select"));
    ASSERT_TRUE(WaitIdle());
    watch.stop();

    EXPECT_TRUE(listShown);
    EXPECT_EQ(statuses, (std::vector<QString>{
                            QStringLiteral("Active Script: \"readsel\"    Delay: 0.3s   Repeat "
                                           "Count: 1 / 2"),
                            QStringLiteral("Active Script: \"readsel\"    Delay: 0.3s   Repeat "
                                           "Count: 2 / 2"),
                        }));
    EXPECT_EQ(dlg_->ActiveScript(), -1);
    EXPECT_TRUE(records->isVisible());
    EXPECT_FALSE(steps->isVisible());
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0], "SND_NKE:  C=40  A=02");
    EXPECT_TRUE(requests[1].starts_with("Select  : C=53 A=FD  CI=52  ID=12999999")) << requests[1];
    EXPECT_TRUE(requests[2].starts_with("REQ_UD2: C=")) << requests[2];
    EXPECT_EQ(id->text(), QStringLiteral("11111111"));
    EXPECT_EQ(spin->value(), 17);
    // Both passes' ranges: the selection and the read of each.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 2000));
    const QString exported = QGuiApplication::clipboard()->text();
    EXPECT_EQ(exported.count(QStringLiteral("ID=12999999")), 2) << exported.toStdString();
    EXPECT_EQ(exported.count(QStringLiteral("SND_NKE")), 0) << exported.toStdString();
}

// "&5 REQ_UD2" with repeat 0 runs until Break; a Break in the delay leaves
// the line counter at the last line written.
TEST_F(ScriptWindow, RepeatButtonRunsUntilBreak) {
    Assign(4, "&5 REQ_UD2", 0, 3);
    dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    Button("repeat5Button")->click();
    ASSERT_TRUE(dlg_->Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg_->TransmissionModel()->rowCount() >= 3; }, 15000));
    // The next REQ_UD2 is 300 ms away: Break now falls into the delay.
    Button("reqUd2Button")->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(dlg_->TransmissionModel()->rowCount(), 3);
    EXPECT_EQ(dlg_->LineNumber(), 3);
    for (const std::string& r : Requests())
        EXPECT_TRUE(r.starts_with("REQ_UD2: C=") && r.ends_with(" A=01")) << r;
    EXPECT_EQ(Button("reqUd2Button")->text(), QStringLiteral("&REQ_UD2"));
}

// A user button assigned "Key Wrap" sends the 45-byte SND_UD with CI 5Ah.
TEST_F(ScriptWindow, KeyWrapUserButtonSendsTheWrappedKey) {
    Assign(6, "Key Wrap", 1, -1);
    dlg_->LoadScriptSlots();
    dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    Button("userButton", 0)->click();
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_NE(r.find(" A=01  CI=5A  Data=00 00 00 00 06 6D "), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.find("Data=") + 5).size(), 45u * 3) << r;
    const auto& stored = dlg_->Store().Requests();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Bytes.size(), 45u + 9); // 68 L L 68 C A CI ... CS 16
}

// The command combo holds the active lists' commands; choosing one fills CI
// and the data format and sends its record bytes.
TEST_F(ScriptWindow, CommandComboFromTheActiveLists) {
    QFile file(QString::fromStdString(CommandListPath(dir_, "meters")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Set volume | 51 | 0C 13 | 5   \r\nReset | 50 |  | N   \r\n");
    file.close();
    dlg_->CurrentSettings().CommandLists = {"meters"};
    dlg_->LoadCommandLists();
    auto* combo = dlg_->findChild<QComboBox*>(QStringLiteral("commandCombo"));
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Set volume"));
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    auto* ci = dlg_->findChild<QLineEdit*>(QStringLiteral("ciEdit"));
    EXPECT_EQ(ci->text(), QStringLiteral("51"));
    EXPECT_FALSE(ci->isEnabled());
    auto* format = dlg_->findChild<QComboBox*>(QStringLiteral("formatCombo"));
    EXPECT_EQ(format->currentIndex(), 5);
    dlg_->findChild<QLineEdit*>(QStringLiteral("dataEdit"))->setText(QStringLiteral("1234"));
    dlg_->findChild<QSpinBox*>(QStringLiteral("addressSpin"))->setValue(1);
    Button("sndUdButton")->click();
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("CI=51  Data=Set volume "), std::string::npos) << requests[0];
    const std::vector<uint8_t>& sent = dlg_->Store().Requests()[0].Bytes;
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(sent[6], 0x51);
    EXPECT_EQ(sent[7], 0x0C);
    EXPECT_EQ(sent[8], 0x13);
}

// "&M-Bus Scripts..." opens the assignment dialog on the slot table; what it
// hands back is stored and the buttons are loaded again. "&Command Lists..."
// opens the activation dialog; its active lists fill the command combo.
TEST_F(ScriptWindow, ToolsMenuOpensTheScriptAndCommandListDialogs) {
    PelkaScript s;
    ASSERT_TRUE(s.AddStep(StepKind::ReqUd2, 0, 1));
    SaveScript("late", s);
    QAction* scripts = MenuAction(dlg_.get(), QStringLiteral("&M-Bus Scripts..."));
    ASSERT_NE(scripts, nullptr);
    ASSERT_TRUE(scripts->isEnabled());
    bool seen = false;
    OnNextModal([&](QWidget* w) {
        seen = qobject_cast<CScriptEdit2*>(w) != nullptr;
        // What the user assigned meanwhile: the script on button 8.
        dlg_->CurrentSettings().Scripts[1].Name = "late";
        QMetaObject::invokeMethod(w, "reject");
    });
    scripts->trigger();
    EXPECT_TRUE(seen);
    // Cancel keeps the table, and the buttons are loaded from it again.
    EXPECT_EQ(Button("scriptButton", 1)->text(), QStringLiteral("&8 late"));

    QFile file(QString::fromStdString(CommandListPath(dir_, "more")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Reset | 50 |  | N   \r\n");
    file.close();
    QAction* lists = MenuAction(dlg_.get(), QStringLiteral("&Command Lists..."));
    ASSERT_NE(lists, nullptr);
    seen = false;
    OnNextModal([&](QWidget* w) {
        auto* d = qobject_cast<CCommandListDlg*>(w);
        seen = d != nullptr;
        if (!d) return;
        d->controls().inactive->setCurrentRow(0);
        d->controls().activate->click();
        d->controls().ok->click();
    });
    lists->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(dlg_->CurrentSettings().CommandLists, std::vector<std::string>{"more"});
    auto* combo = dlg_->findChild<QComboBox*>(QStringLiteral("commandCombo"));
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Reset"));
}

} // namespace
