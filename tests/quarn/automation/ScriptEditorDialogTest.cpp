// "Edit M-Bus Scripts" driven through its buttons: where each new step goes,
// Remove and Again, what the step list shows, and the .MBS file "S&ave"
// writes; a file with bad lines names them. With QUARN_SHOT_DIR set it
// saves a screenshot.
#include "../config/TempDir.h"
#include "../support/OffscreenApp.h"

#include "automation/qt/CScriptEdit.h"
#include "config/qt/CommitSpinBox.h"
#include "request/DataFieldFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// Reads the saved script in binary mode, so its "\r\n" endings can be compared exactly.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs act on the next modal window of type T that opens (polling, since
// the modal loop only starts after the click that opens it).
// A poller left over from an earlier test stops at the next test's start.
int testGeneration = 0;
// Each try waits 10 ms on a single-shot timer, then looks at the active modal widget. If that is
// not a T, it schedules one more try, up to 500 tries, about five seconds. The poller must be
// armed before the click, because the click blocks in the modal loop and these timers fire inside
// it.
template <typename T> void OnNextModal(std::function<void(T*)> act, int triesLeft = 500) {
    const int generation = testGeneration;
    QTimer::singleShot(10, [act, triesLeft, generation] {
        if (generation != testGeneration) return;
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(w);
        } else if (triesLeft > 0) {
            OnNextModal<T>(act, triesLeft - 1);
        }
    });
}

// Answers the save dialog: chooses path, or cancels when path is empty.
void AnswerFileDialog(const QString& path) {
    // An empty path rejects the file dialog, which the editor treats as a cancelled save.
    OnNextModal<QFileDialog>([path](QFileDialog* dialog) {
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides its override
    });
}

// Fixture. Each test gets a fresh temporary folder as the editor's folder and a fixed COM set, so
// the COM line that "Set COM" writes is known exactly, with parity 1 written as "E".
class ScriptEditor : public ::testing::Test {
  protected:
    // Raising testGeneration here makes any poller left from the previous test return without
    // acting.
    void SetUp() override {
        App();
        ++testGeneration;
        context.Folder = dir.path();
        context.Com = quarn::DefaultComSet(0);
        context.Com.COMPort = 2;
        context.Com.Baudrate = 9600;
        context.Com.Databits = 8;
        context.Com.Stopbits = 1;
        context.Com.Parity = 1;
        context.Com.RTS = 0;
        context.Com.DTR = 0;
        context.Com.TimeoutAnswer = 330;
        context.Com.TimeoutAnswerOffset = 50;
        context.Com.TimeoutByte = 4;
        context.Com.TimeoutParam = 2;
        context.Com.Retries = 3;
        context.Com.DeadTime = 11;
        context.Com.HighSpeed = 0;
    }

    // Shows the editor and waits until its window is active, so the typed keys and mouse clicks
    // reach it.
    std::unique_ptr<CScriptEdit> Open(const std::string& name = "") {
        auto dlg = std::make_unique<CScriptEdit>(name, context);
        dlg->show();
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        return dlg;
    }

    // selectAll comes first so that the typed text replaces what the field holds instead of being
    // added to it.
    static void Type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static void SetSpin(quarn::CommitSpinBox* box, int value) { box->setValue(value); }
    static void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Clears the selection first, so that only the listed rows end up selected.
    static void SelectRows(const CScriptEdit& dlg, std::initializer_list<int> rows) {
        QTreeWidget* list = dlg.controls().steps;
        list->clearSelection();
        for (int r : rows)
            list->topLevelItem(r)->setSelected(true);
    }
    static QString Cell(const CScriptEdit& dlg, int row, int column) {
        return dlg.controls().steps->topLevelItem(row)->text(column);
    }
    // Returns the step kinds as ints in script order. These are the first numbers of the lines the
    // editor writes.
    static std::vector<int> Kinds(const CScriptEdit& dlg) {
        std::vector<int> kinds;
        for (const quarn::ScriptStep& s : dlg.Script().Steps())
            kinds.push_back(static_cast<int>(s.kind));
        return kinds;
    }

    TempDir dir;
    quarn::ScriptEditorContext context;
};

} // namespace

// Every button is pressed once. The defaults come first: address 254, delay 5, and the port taken
// from the context's COM2, in a list of 20 ports.
TEST_F(ScriptEditor, EveryButtonAddsItsStepAndSaveWritesTheFile) {
    auto dlg = Open();
    const CScriptEdit::Controls& c = dlg->controls();
    EXPECT_EQ(c.address->value(), 254);
    EXPECT_EQ(c.delay->value(), 5);
    EXPECT_EQ(c.port->currentText(), "COM2");
    EXPECT_EQ(c.port->count(), 20);

    Click(c.setCom);
    Click(c.recStart);
    // 256 is the address the step list shows as "All(P)".
    SetSpin(c.address, 256);
    Click(c.reqUd2);
    SetSpin(c.address, 1);
    Click(c.sndNke);
    Click(c.reqUd1);
    Click(c.listen);
    Type(c.ci, "51");
    // The data field takes "0a 1" and shows the normalized bytes after SND_UD. The SND_UD step
    // puts the CI 51 in front of them. Send Hex, pressed next, takes the field's bytes alone.
    Type(c.data, "0a 1");
    Click(c.sndUd);
    EXPECT_EQ(c.data->text(), "0A 01 "); // the field shows what was taken
    Click(c.sendHex);

    // "Primary": Slave Select adds nothing; the mode shows its fields.
    EXPECT_EQ(c.customer->text(), "Primary");
    Click(c.slaveSelect);
    Click(c.slaveSearch);
    // Each click on the mode button moves Primary → Secondary → Custom. In Secondary mode only the
    // ID field is shown.
    QTest::mouseClick(c.customer, Qt::LeftButton);
    EXPECT_EQ(c.customer->text(), "Secondary");
    EXPECT_TRUE(c.id->isVisible());
    EXPECT_FALSE(c.customerAddress->isVisible());
    // "1234" is padded with F to "1234FFFF" when the selection is made. The written line fills the
    // other parts with FFFF, FF and FF.
    Type(c.id, "1234");
    Click(c.slaveSelect);
    EXPECT_EQ(c.id->text(), "1234FFFF");
    Click(c.slaveSearch);
    QTest::mouseClick(c.customer, Qt::LeftButton);
    EXPECT_EQ(c.customer->text(), "Custom");
    EXPECT_FALSE(c.id->isVisible());
    Type(c.customerAddress, "0000000012AB");
    Click(c.slaveSelect);
    Click(c.slaveSearch);

    SetSpin(c.delay, 25);
    Click(c.insertDelay);
    c.waitPeriod->setCurrentIndex(7); // " hour"
    Click(c.insertWait);
    Click(c.recStop);

    // Sixteen steps in the order they were pressed. Slave Select in Primary mode added none, so
    // the first Search (10) follows Send Hex (13) directly.
    EXPECT_EQ(Kinds(*dlg),
              (std::vector<int>{0, 1, 5, 3, 4, 6, 7, 13, 10, 8, 11, 9, 12, 14, 15, 2}));
    // The newest step is selected.
    EXPECT_EQ(c.steps->currentItem(), c.steps->topLevelItem(15));
    EXPECT_EQ(Cell(*dlg, 2, 2), "All(P)");
    EXPECT_EQ(Cell(*dlg, 6, 4), "51 0A 01");
    // A delay of 25 shows as "2.5 s". The period at index 7 shows as "hour" and is written as 60.
    EXPECT_EQ(Cell(*dlg, 13, 3), "2.5 s");
    EXPECT_EQ(Cell(*dlg, 14, 4), "hour");

    const QString path = QString::fromStdString(dir.file("every.MBS"));
    // The dialog answer is armed before the click that opens the dialog. A save accepts the
    // editor, and SavedPath returns the chosen file.
    AnswerFileDialog(path);
    Click(c.save);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->SavedPath(), path.toStdString());
    // The file holds one "kind|address|text|data" line per step, each ending in "\r\n". Only the
    // bus requests and SND_UD fill the address field, so "5|256" keeps the All(P) number.
    EXPECT_EQ(ReadFile(path.toStdString()),
              "0||COM2,9600,8,1,E,RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,Retries=3,DT=11,"
              "HS=0|\r\n"
              "1|||\r\n"
              "5|256||\r\n"
              "3|1||\r\n"
              "4|1||\r\n"
              "6|||\r\n"
              "7|1||51 0A 01 \r\n"
              "13|||0A 01 \r\n"
              "10|||\r\n"
              "8||Standard: 1234FFFF,FFFF,FF,FF|\r\n"
              "11|||\r\n"
              "9||Customer: 0000000012AB,FFFFFFFFFFFF|\r\n"
              "12|||\r\n"
              "14||25|\r\n"
              "15||60|\r\n"
              "2|||\r\n");
}

// The insert position depends on the selection. With steps 0 and 2 selected, REQ_UD2 goes after
// step 0, the lowest, and becomes the current item.
TEST_F(ScriptEditor, InsertRemoveAndAgainWorkOnTheSelection) {
    auto dlg = Open();
    const CScriptEdit::Controls& c = dlg->controls();
    Click(c.sndNke);  // 0
    Click(c.reqUd1);  // 1
    Click(c.recStop); // 2
    // After the lowest selected step; the last one selected appends.
    SelectRows(*dlg, {2, 0});
    Click(c.reqUd2);
    EXPECT_EQ(Kinds(*dlg), (std::vector<int>{3, 5, 4, 2}));
    EXPECT_EQ(c.steps->currentItem(), c.steps->topLevelItem(1));
    // When the last step is selected, the new step is appended.
    SelectRows(*dlg, {3});
    Click(c.listen);
    EXPECT_EQ(Kinds(*dlg), (std::vector<int>{3, 5, 4, 2, 6}));

    // Again: a copy of the last selected step, after the lowest selected one.
    SelectRows(*dlg, {0, 2});
    // Again stays disabled until a step has been assigned to it from the context menu.
    EXPECT_FALSE(c.again->isEnabled());
    QMenu menu;
    // FillPopup builds the step list's context menu. Its last action assigns the selection to
    // Again.
    dlg->FillPopup(menu);
    QStringList entries;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Copy &All", "Copy &Selection", "&Excel (All)",
                                    "Ex&cel (Selection)", "Assign to 'A&gain'"}));
    menu.actions().last()->trigger();
    EXPECT_TRUE(c.again->isEnabled());
    SelectRows(*dlg, {0});
    // The step assigned from {0, 2} was REQ_UD1 (kind 4). With step 0 selected, its copy goes in
    // at index 1.
    Click(c.again);
    EXPECT_EQ(Kinds(*dlg), (std::vector<int>{3, 4, 5, 4, 2, 6}));

    // Remove takes every selected step and selects the one before the first.
    SelectRows(*dlg, {2, 4, 5});
    Click(c.remove);
    // Removing indices 2, 4 and 5 from {3,4,5,4,2,6} leaves {3,4,4}. Index 1, the step before the
    // first one removed, becomes current.
    EXPECT_EQ(Kinds(*dlg), (std::vector<int>{3, 4, 4}));
    EXPECT_EQ(c.steps->currentItem(), c.steps->topLevelItem(1));
    // The count column pads the one-based number with blanks: step 3 shows as 12 blanks and "3".
    EXPECT_EQ(Cell(*dlg, 2, 0), QString(12, QLatin1Char(' ')) + "3");
}

// Two commands in the context give four combo items: the two fixed ones, then "Set time" at 2 and
// "Reset" at 3.
TEST_F(ScriptEditor, PredefinedCommandComposesTheStep) {
    quarn::CommandListEntry time;
    time.ci = "51";
    time.description = "Set time";
    time.record = {0x04, 0x6D};
    time.valueType = 2; // "D+T"
    quarn::CommandListEntry reset;
    reset.ci = "50";
    reset.description = "Reset";
    context.Commands.entries = {time, reset};
    auto dlg = Open();
    const CScriptEdit::Controls& c = dlg->controls();
    ASSERT_EQ(c.command->count(), 4);
    c.command->setCurrentIndex(2);
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand, as a user's
    // choice would emit it. Choosing a command sets the format combo from the entry's type, fills
    // the CI field and locks it.
    emit c.command->activated(2);
    EXPECT_EQ(c.format->currentIndex(), quarn::kFormatDateTime);
    EXPECT_EQ(c.ci->text(), "51");
    EXPECT_FALSE(c.ci->isEnabled());
    Type(c.data, "24.12.26 18:30");
    // The step's text is the description, "=" and the typed value. Its bytes are the composed user
    // data, of which only the first three are checked.
    Click(c.sndUd);
    c.command->setCurrentIndex(3);
    emit c.command->activated(3);
    // Reset takes no data, so its step carries only the CI byte.
    Click(c.sndUd);
    const auto& steps = dlg->Script().Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].data->text, "Set time =24.12.26 18:30");
    ASSERT_EQ(steps[0].data->bytes.size(), 7u);
    EXPECT_EQ(steps[0].data->bytes[0], 0x51);
    EXPECT_EQ(steps[0].data->bytes[1], 0x04);
    EXPECT_EQ(steps[0].data->bytes[2], 0x6D);
    EXPECT_EQ(steps[1].data->text, "Reset");
    EXPECT_EQ(steps[1].data->bytes, (std::vector<uint8_t>{0x50}));
    EXPECT_EQ(Cell(*dlg, 0, 3), "Set time =24.12.26 18:30");
    // Back to no command: the CI field is the user's again.
    c.command->setCurrentIndex(0);
    emit c.command->activated(0);
    EXPECT_TRUE(c.ci->isEnabled());
    EXPECT_EQ(c.format->currentIndex(), quarn::kFormatHex);
}

TEST_F(ScriptEditor, OpensAFileAndNamesItsBadLines) {
    std::ofstream(dir.file("old.MBS"), std::ios::binary)
        << "5|256||\r\n16|||\r\nno separator\r\n14||25|\r\n";
    auto dlg = Open("old");
    EXPECT_EQ(dlg->Script().Size(), 2);
    EXPECT_EQ(Cell(*dlg, 1, 3), "2.5 s");
    const QString report = dlg->controls().report->text();
    EXPECT_TRUE(dlg->controls().report->isVisible());
    EXPECT_TRUE(report.contains("old.MBS")) << report.toStdString();
    EXPECT_TRUE(report.contains("line 2")) << report.toStdString();

    // A file that cannot be written is named; the editor stays open.
    const QString blocked = QString::fromStdString(dir.file("no/such/folder/x.MBS"));
    AnswerFileDialog(blocked);
    QString message;
    OnNextModal<QMessageBox>([&message](QMessageBox* box) {
        message = box->text();
        box->close();
    });
    Click(dlg->controls().save);
    EXPECT_TRUE(message.contains(blocked)) << message.toStdString();
    EXPECT_TRUE(message.contains("No such file or directory")) << message.toStdString();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->SavedPath(), "");

    // Cancelling the file dialog returns to the editor.
    AnswerFileDialog(QString());
    Click(dlg->controls().save);
    EXPECT_TRUE(dlg->isVisible());
    // Cancel rejects the editor.
    Click(dlg->controls().cancel);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

// With no steps, Save closes the editor straight away. The 50 ms wait gives the armed poller
// several tries to catch a file dialog if one opened.
TEST_F(ScriptEditor, SaveOfAnEmptyScriptClosesWithoutAFileDialog) {
    auto dlg = Open();
    bool fileDialog = false;
    OnNextModal<QFileDialog>([&fileDialog](QFileDialog* d) {
        fileDialog = true;
        d->reject();
    });
    Click(dlg->controls().save);
    QTest::qWait(50);
    EXPECT_FALSE(fileDialog);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->SavedPath(), "");
}

// Renders the editor with a loaded script into a PNG in the folder named by QUARN_SHOT_DIR, at
// least 900×700. processEvents lets the resize take effect before the grab.
TEST_F(ScriptEditor, Screenshot) {
    const QByteArray shots = qgetenv("QUARN_SHOT_DIR");
    if (shots.isEmpty()) GTEST_SKIP() << "QUARN_SHOT_DIR not set";
    std::ofstream(dir.file("read.MBS"), std::ios::binary)
        << "0||COM2,2400,8,1,E,RTS_Reset,DTR_Reset,TA=330,TO=50,TB=4,PartWait,Retries=3|\r\n"
           "1|||\r\n5|256||\r\n7|1|Set time =24.12.26 18:30|51 04 6D 00 1E 12 18 CC 03 \r\n"
           "8||Standard: 12345678,FFFF,FF,07|\r\n14||25|\r\n15||60|\r\n2|||\r\n";
    auto dlg = Open("read");
    dlg->resize(dlg->sizeHint().expandedTo(QSize(900, 700)));
    QCoreApplication::processEvents();
    dlg->grab().save(QString::fromUtf8(shots) + "/script-editor.png");
}
