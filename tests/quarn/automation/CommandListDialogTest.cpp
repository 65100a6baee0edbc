// The command-list editor and the activation dialog driven through their
// controls: an entry composed with the data record dialog becomes its .MBL
// line, the field rules on leaving a field, the sort view, and two activated
// lists filling the script editor's command box with seven items in order.
// With QUARN_SHOT_DIR set it saves screenshots.
#include "../config/TempDir.h"
#include "../support/OffscreenApp.h"

#include "automation/qt/CCommandListDlg.h"
#include "automation/qt/CCommandListEdit.h"
#include "automation/qt/CScriptEdit.h"
#include "recordedit/DataRecordEdit.h"
#include "recordedit/qt/CDataRecord.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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

// Each SetUp bumps this counter, so a timer left pending by an earlier test stops instead of
// acting on this test's dialogs.
int testGeneration = 0;

// Runs act on the next modal window of type T that opens.
template <typename T> void OnNextModal(std::function<void(T*)> act, int triesLeft = 500) {
    // The timer polls every 10 ms, up to 500 tries, for an active modal of type T and runs act
    // once. It must be armed before the click that opens the modal, since that click blocks in the
    // modal's event loop, where the timer fires. If no such modal appears, act never runs.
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

std::string ReadFile(const std::string& path) {
    // Binary mode keeps \r\n, so line endings are compared exactly.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Leave(QLineEdit* edit, const QString& text, QWidget* next) {
    edit->setFocus();
    // Selecting all makes the typed text replace the field's contents; moving focus to next then
    // applies the field's rules on leaving.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    next->setFocus();
    // Lets the handling queued by the focus change run before the caller checks the result.
    QCoreApplication::processEvents();
}

class CommandListDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        ++testGeneration;
    }
    template <typename D> void Show(D& dlg) {
        dlg.show();
        dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    static QStringList Texts(const QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }

    TempDir dir;
    quarn::DataRecordSet records[quarn::kDataRecordSetCount];
};

} // namespace

TEST_F(CommandListDialogs, EntryFromTheDataRecordDialogIsSavedAsItsLine) {
    // An empty name starts an empty list; records gives the record sets the data record dialog
    // edits.
    CCommandListEdit dlg("", dir.path(), records);
    Show(dlg);
    const CCommandListEdit::Controls& c = dlg.controls();
    EXPECT_EQ(c.entries->topLevelItemCount(), 0);
    c.add->click();
    ASSERT_EQ(c.entries->topLevelItemCount(), 1);
    EXPECT_EQ(c.description->text(), "Noname");
    EXPECT_EQ(c.ci->text(), "51");
    EXPECT_EQ(c.dibVib->text(), "00 00 ");
    EXPECT_EQ(c.valueType->currentText(), "None");
    EXPECT_TRUE(c.description->hasFocus());

    // The "|" the file uses as a column separator becomes a space, so the description is later
    // shown as "Set   time".
    Leave(c.description, "Set | time", c.ci);
    // The record editor opens on set 1 with the field's bytes and hands back
    // the DIB and VIB it composed.
    Leave(c.dibVib, "0c 13", c.ci);
    EXPECT_EQ(c.dibVib->text(), "0C 13 ");
    std::string openedWith;
    // Armed before the click because the click blocks until the record dialog closes. The dialog
    // opens with the DIB alone ("0C ") and hands back DIB 04 and VIF 6D.
    OnNextModal<CDataRecord>([&openedWith](CDataRecord* rec) {
        openedWith = rec->controls().dib->text().toStdString();
        rec->controls().dataField->setCurrentIndex(quarn::kDrDateTime);
        rec->controls().vif->setCurrentIndex(0x6D);
        QTest::mouseClick(rec->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    c.dataRecord->click();
    EXPECT_EQ(openedWith, "0C ");
    EXPECT_EQ(c.dibVib->text(), "04 6D ");
    // The composed bytes also land in record set 1, which RecordSets() returns.
    EXPECT_EQ(dlg.RecordSets()[1].Text, "04 6D ");
    c.valueType->setCurrentIndex(2); // "D+T"
    c.update->click();
    EXPECT_EQ(c.entries->topLevelItem(0)->text(0), "Set   time");
    EXPECT_EQ(c.entries->topLevelItem(0)->text(2), "04 6D ");
    EXPECT_EQ(c.entries->topLevelItem(0)->text(3), "D+T");

    const QString path = QString::fromStdString(dir.file("clock.MBL"));
    OnNextModal<QFileDialog>([path](QFileDialog* d) {
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept();
    });
    c.save->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The saved line is description | CI | DIB VIB | value type code 2, padded and ended with
    // \r\n.
    EXPECT_EQ(ReadFile(path.toStdString()), "Set   time | 51 | 04 6D  | 2   \r\n");
}

TEST_F(CommandListDialogs, FieldRulesRemoveAndSort) {
    // Entries with odd fields: a one-digit CI, a one-digit last DIB byte, a three-digit CI and an
    // empty DIB.
    std::ofstream(dir.file("four.MBL"), std::ios::binary)
        << "A | 51 | 00 | N   \r\nB | 5 | 0C 1| 4   \r\nC | 515 | 01 | n\r\nD | 52 | | 1   \r\n";
    CCommandListEdit dlg("four", dir.path(), records);
    Show(dlg);
    const CCommandListEdit::Controls& c = dlg.controls();
    ASSERT_EQ(c.entries->topLevelItemCount(), 4);
    // The first entry is selected and shown; a click shows another.
    EXPECT_EQ(c.description->text(), "A");
    QTreeWidgetItem* b = c.entries->topLevelItem(1);
    QTest::mouseClick(c.entries->viewport(), Qt::LeftButton, {},
                      c.entries->visualItemRect(b).center());
    EXPECT_EQ(c.description->text(), "B");
    // The one-digit CI shows as read, while the lone digit in "0C 1" loads as "01", and value type
    // 4 shows as " I 1".
    EXPECT_EQ(c.ci->text(), "5");
    EXPECT_EQ(c.dibVib->text(), "0C 01 ");
    EXPECT_EQ(c.valueType->currentText(), " I 1");
    // The three-digit CI of C shows as empty.
    EXPECT_EQ(c.entries->topLevelItem(2)->text(1), "");

    Leave(c.ci, "x5", c.description);
    // On leaving, the non-hex x is dropped and the digit padded to "05".
    EXPECT_EQ(c.ci->text(), "05");
    Leave(c.dibVib, "0C 1", c.description);
    // Typed in, the trailing lone digit is padded on the right, giving 10, unlike the 01 it became
    // on loading.
    EXPECT_EQ(c.dibVib->text(), "0C 10 ");

    // Remove selects the entry now at its place.
    c.remove->click();
    ASSERT_EQ(c.entries->topLevelItemCount(), 3);
    EXPECT_EQ(c.description->text(), "C");

    // Sort: D first, then A; C stays unsorted and follows.
    c.sort->click();
    EXPECT_FALSE(c.entries->isVisible());
    EXPECT_EQ(Texts(c.unsorted), (QStringList{"A", "C", "D"}));
    c.unsorted->item(2)->setSelected(true);
    c.toSorted->click();
    c.unsorted->item(0)->setSelected(true);
    c.toSorted->click();
    EXPECT_EQ(Texts(c.sorted), (QStringList{"D", "A"}));
    // Moving A back appends it to the end of the unsorted list instead of its name-ordered place.
    c.sorted->item(1)->setSelected(true);
    c.toUnsorted->click();
    c.unsorted->item(1)->setSelected(true); // A, now after C
    c.toSorted->click();
    c.sort->click();
    EXPECT_TRUE(c.entries->isVisible());
    // Rows() lists the sorted entries first and the unsorted ones after them.
    const std::vector<quarn::CommandListRow> rows = dlg.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].description, "D");
    EXPECT_EQ(rows[1].description, "A");
    EXPECT_EQ(rows[2].description, "C");
}

// The editor takes as much of a description as the file keeps (98
// characters): an 80-character entry survives "&Update" whole, and a longer
// one typed in is cut where a file line would cut it.
TEST_F(CommandListDialogs, DescriptionsAsLongAsTheFileKeepsThemSurviveUpdate) {
    const std::string eighty(80, 'd');
    std::ofstream(dir.file("long.MBL"), std::ios::binary) << eighty << " | 51 | 00 | N   \r\n";
    CCommandListEdit dlg("long", dir.path(), records);
    Show(dlg);
    const CCommandListEdit::Controls& c = dlg.controls();
    ASSERT_EQ(c.entries->topLevelItemCount(), 1);
    EXPECT_EQ(c.description->text().toStdString(), eighty);
    c.update->click();
    EXPECT_EQ(c.entries->topLevelItem(0)->text(0).toStdString(), eighty);

    Leave(c.description, QString(120, QLatin1Char('x')), c.ci);
    c.update->click();
    // A 120-character entry keeps 98 characters after Update.
    EXPECT_EQ(c.entries->topLevelItem(0)->text(0), QString(98, QLatin1Char('x')));
}

TEST_F(CommandListDialogs, ActivatedListsFillTheCommandBoxInOrder) {
    std::ofstream(dir.file("three.MBL"), std::ios::binary)
        << "One | 51 | 00 | N   \r\nTwo | 51 | 01 | N   \r\nThree | 51 | 02 | N   \r\n";
    std::ofstream(dir.file("two.MBL"), std::ios::binary)
        << "Four | 51 | 03 | N   \r\nFive | 51 | 04 | N   \r\n";
    std::ofstream(dir.file("other.MBL"), std::ios::binary) << "Six | 51 | 05 | N   \r\n";
    // "gone" has no file but is still listed as active; the inactive list holds the folder's other
    // lists in name order.
    CCommandListDlg dlg({"gone"}, dir.path(), records);
    Show(dlg);
    const CCommandListDlg::Controls& c = dlg.controls();
    EXPECT_EQ(Texts(c.active), (QStringList{"gone"}));
    EXPECT_EQ(Texts(c.inactive), (QStringList{"other", "three", "two"}));
    c.active->item(0)->setSelected(true);
    c.deactivate->click();
    // Deactivated "gone" went to the end of the inactive list, so row 1 is still "three".
    c.inactive->item(1)->setSelected(true);
    c.activate->click();
    // A double click moves a list as well.
    QListWidgetItem* two = c.inactive->findItems("two", Qt::MatchExactly).front();
    QTest::mouseClick(c.inactive->viewport(), Qt::LeftButton, {},
                      c.inactive->visualItemRect(two).center());
    // The click only selects; the double-click signal is emitted directly to move "two".
    emit c.inactive->itemDoubleClicked(two);
    EXPECT_EQ(Texts(c.active), (QStringList{"three", "two"}));
    QTest::mouseClick(c.ok, Qt::LeftButton);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Choice().Active, (std::vector<std::string>{"three", "two"}));
    // Moved lists keep their order of arrival, so "gone" follows "other" in Available.
    EXPECT_EQ(dlg.Choice().Available, (std::vector<std::string>{"other", "gone"}));

    quarn::ScriptEditorContext context;
    context.Folder = dir.path();
    // Only the active lists load, in their order; other.MBL's "Six" stays out of the command box.
    context.Commands.LoadAll(dir.path(), dlg.Choice().Active);
    CScriptEdit editor("", context);
    QStringList items;
    for (int i = 0; i < editor.controls().command->count(); ++i)
        items << editor.controls().command->itemText(i);
    EXPECT_EQ(items, (QStringList{"<No predefined command>", "<Data record dialog>", "One", "Two",
                                  "Three", "Four", "Five"}));
}

// Stands in for the user in the list editor: saves a new list.
class ActivationWithEditor : public CCommandListDlg {
  public:
    using CCommandListDlg::CCommandListDlg;
    std::vector<std::string> opened;
    std::string folder;

  protected:
    // Records the name and writes fresh.MBL in place of the editor; folder must be set before Edit
    // or New is clicked.
    void OpenEditor(const std::string& name) override {
        opened.push_back(name);
        std::ofstream(folder + "/fresh.MBL", std::ios::binary) << "X | 51 | 00 | N   \r\n";
    }
};

TEST_F(CommandListDialogs, ListsAreRebuiltAfterTheEditor) {
    std::ofstream(dir.file("one.MBL"), std::ios::binary) << "One | 51 | 00 | N   \r\n";
    ActivationWithEditor dlg({"one"}, dir.path(), records);
    dlg.folder = dir.path();
    Show(dlg);
    const CCommandListDlg::Controls& c = dlg.controls();
    // Focus on the active list makes Edit open the selected list "one".
    c.active->setFocus();
    c.active->item(0)->setSelected(true);
    c.edit->click();
    c.newList->click();
    EXPECT_EQ(dlg.opened, (std::vector<std::string>{"one", ""}));
    // After the editor returns the dialog rescans the folder, and the new file shows up as
    // inactive.
    EXPECT_EQ(Texts(c.inactive), (QStringList{"fresh"}));
    QTest::mouseClick(c.cancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(CommandListDialogs, Screenshots) {
    const QByteArray shots = qgetenv("QUARN_SHOT_DIR");
    if (shots.isEmpty()) GTEST_SKIP() << "QUARN_SHOT_DIR not set";
    std::ofstream(dir.file("meter.MBL"), std::ios::binary)
        << "Set time | 51 | 04 6D  | 2   \r\nReset | 50 | | N   \r\n"
           "Set primary address | 51 | 01 7A  | 4   \r\nVolume | 51 | 0C 13  | D   \r\n";
    std::ofstream(dir.file("spare.MBL"), std::ios::binary) << "X | 51 | 00 | N   \r\n";
    CCommandListEdit editor("meter", dir.path(), records);
    // The size is only grown, never shrunk below the dialog's own hint, so the screenshot shows
    // every column.
    editor.resize(editor.sizeHint().expandedTo(QSize(720, 420)));
    Show(editor);
    editor.grab().save(QString::fromUtf8(shots) + "/command-list-editor.png");
    CCommandListDlg activation({"meter"}, dir.path(), records);
    Show(activation);
    activation.grab().save(QString::fromUtf8(shots) + "/command-list-activation.png");
}
