// The script and button assignment dialog driven through its controls: what
// each group shows after Activate, a drop, Deactivate and the export radios,
// and the slot table OK hands back.
#include "../config/TempDir.h"
#include "../support/OffscreenApp.h"

#include "automation/qt/CScriptEdit2.h"
#include "config/qt/CommitSpinBox.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

using quarn::ScriptSlot;

namespace {

constexpr int kSlots = quarn::kScriptSlotCount;

// Writes a one-line .MBS file in binary mode, so the \r\n stays as written, which is enough for
// the dialog to list the script by name.
void WriteScript(const TempDir& dir, const std::string& name) {
    std::ofstream(dir.file(name + ".MBS"), std::ios::binary) << "5|1||\r\n";
}

// Stands in for the user in the script editor: "saves" or deletes files.
class Dialog : public CScriptEdit2 {
  public:
    using CScriptEdit2::CScriptEdit2;
    // Runs when the dialog would open the script editor; when null, nothing happens beyond
    // recording the name.
    std::function<void(const std::string&)> editor;
    // Names passed to OpenEditor in call order; an empty name comes from New.
    std::vector<std::string> opened;

  protected:
    // Records the name and runs editor instead of opening a real editor, so a case can change the
    // folder the dialog reads afterwards.
    void OpenEditor(const std::string& name) override {
        opened.push_back(name);
        if (editor) editor(name);
    }
};

class AssignmentDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // App() provides the offscreen application the widgets need.
        App();
        context.Folder = dir.path();
        for (const char* s : {"Alpha", "Beta", "Gamma"})
            WriteScript(dir, s);
        // Slots 4 and 5 are the repeat buttons' slots that groups 0 and 1 show; the slot-case loop
        // never clears them, so they keep these names in every case.
        table[4].Name = "5 REQ_UD2";
        table[5].Name = "6 SND_UDL";
    }

    std::unique_ptr<Dialog> Open() {
        auto dlg = std::make_unique<Dialog>(table, context);
        dlg->show();
        dlg->activateWindow();
        // The window must be active before focus changes and key clicks reach its controls. EXPECT
        // rather than ASSERT because this helper returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        return dlg;
    }

    static int Item(const Dialog& dlg, const QString& text) {
        const QList<QListWidgetItem*> found =
            dlg.controls().items->findItems(text, Qt::MatchExactly);
        // Exact text match, or -1 when the item is absent, for example after its script file was
        // removed.
        return found.isEmpty() ? -1 : dlg.controls().items->row(found.front());
    }
    static void Select(const Dialog& dlg, const QString& text) {
        QListWidget* list = dlg.controls().items;
        // Focus goes to the list first, because the focused control decides whether Edit acts on
        // the list selection or on a group's slot.
        list->setFocus();
        list->setCurrentRow(Item(dlg, text));
    }
    // Drops a list item on a group as the mouse would.
    static bool DropOn(Dialog& dlg, const QString& text, int group) {
        // The mime data is owned here and outlives both events. The enter event must be accepted
        // before a drop is sent, as in a real drag; groups 0 and 1 refuse it.
        auto mime = std::unique_ptr<QMimeData>(CScriptEdit2::ItemMime(Item(dlg, text)));
        QGroupBox* box = dlg.controls().groups[group].box;
        const QPoint at = box->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &drop);
        return drop.isAccepted();
    }
    static bool ValuesShown(const Dialog& dlg, int group) {
        const CScriptEdit2::Group& g = dlg.controls().groups[group];
        // Groups without export radios hold a null first pointer, so only R and D are checked
        // there.
        return g.r->isVisible() && g.d->isVisible() &&
               (!g.exportRadio[0] || g.exportRadio[0]->isVisible());
    }
    static void Ok(Dialog& dlg) { QTest::mouseClick(dlg.controls().ok, Qt::LeftButton); }

    TempDir dir;
    quarn::ScriptEditorContext context;
    // The dialog works on this table; the outcome is read back through Slots().
    ScriptSlot table[kSlots];
};

} // namespace

TEST_F(AssignmentDialog, ListOffersScriptsThenTheSeventeenFunctions) {
    auto dlg = Open();
    QListWidget* list = dlg->controls().items;
    // Three scripts in name order, then the 17 function items at rows 3 to 19.
    ASSERT_EQ(list->count(), 3 + 17);
    EXPECT_EQ(list->item(0)->text(), "Alpha");
    EXPECT_EQ(list->item(2)->text(), "Gamma");
    EXPECT_EQ(list->item(3)->text(), "Exit");
    EXPECT_EQ(list->item(19)->text(), "Key Wrap");
    // Buttons 1 and 2 show the repeat buttons' slots and are never assigned.
    EXPECT_EQ(dlg->controls().groups[0].name->text(), "5 REQ_UD2");
    EXPECT_TRUE(ValuesShown(*dlg, 0));
    EXPECT_FALSE(DropOn(*dlg, "Alpha", 0));
    EXPECT_EQ(dlg->controls().groups[0].name->text(), "5 REQ_UD2");
}

// The slot cases, each driven through the dialog and checked by what the
// groups show and what OK stores.
TEST_F(AssignmentDialog, SlotCases) {
    struct Case {
        const char* name;
        std::function<void(ScriptSlot*)> before;
        std::function<void(Dialog&)> act;
        std::function<void(Dialog&)> shows;
        std::function<void(const ScriptSlot*)> stores;
    };
    // Mapping used below: groups 0 and 1 show slots 4 and 5, and groups 2 to 5 show slots 0 to 3.
    // Groups 6 and 7 show slots 6+2s and 7+2s for slider value s; for example, s = 5 puts slot 17,
    // titled "User Button 12", in group 7. Function items store Delay -1 and hide R and D. Export
    // is stored as key count × 65536 plus the radio index (1 Excel, 2 File).
    const Case cases[] = {
        {"Activate a function into the first empty script slot",
         [](ScriptSlot* t) {
             t[0].Name = "Alpha";
             t[1].Name = "Beta";
         },
         [](Dialog& d) {
             Select(d, "Scripts");
             d.controls().activate->click();
         },
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[4].name->text(), "Scripts");
             // With slots 0 and 1 filled, Activate takes slot 2, and the function item hides its
             // values.
             EXPECT_FALSE(ValuesShown(d, 4)); // "Button 5" = slot 2
             EXPECT_TRUE(ValuesShown(d, 2));
         },
         [](const ScriptSlot* t) {
             EXPECT_EQ(t[2].Name, "Scripts");
             // A function item stores Delay -1, while the untouched script in slot 0 keeps Delay
             // 0.
             EXPECT_EQ(t[2].Delay, -1);
             EXPECT_EQ(t[0].Name, "Alpha");
             EXPECT_EQ(t[0].Delay, 0);
         }},
        {"Activate with all four full replaces slot 3",
         [](ScriptSlot* t) {
             for (int i = 0; i < 4; ++i)
                 t[i].Name = "Alpha";
         },
         [](Dialog& d) {
             Select(d, "Gamma");
             d.controls().activate->click();
         },
         [](Dialog& d) {
             // With slots 0 to 3 all in use, Activate overwrites slot 3 (group 5) and leaves slot
             // 2 as it was.
             EXPECT_EQ(d.controls().groups[5].name->text(), "Gamma");
             EXPECT_TRUE(ValuesShown(d, 5));
         },
         [](const ScriptSlot* t) {
             EXPECT_EQ(t[3].Name, "Gamma");
             EXPECT_EQ(t[2].Name, "Alpha");
         }},
        {"A script dropped on User Button 2 with the slider at 5 is slot 17", nullptr,
         [](Dialog& d) {
             d.controls().slider->setValue(5);
             EXPECT_TRUE(DropOn(d, "Beta", 7));
         },
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[7].box->title(), "User Button 12");
             EXPECT_EQ(d.controls().groups[6].box->title(), "User Button 11");
             EXPECT_EQ(d.controls().groups[7].name->text(), "Beta");
             EXPECT_TRUE(ValuesShown(d, 7));
         },
         [](const ScriptSlot* t) {
             // The drop lands in slot 7 + 2×5 = 17, and slot 7, shown by the same group at slider
             // 0, stays empty.
             EXPECT_EQ(t[17].Name, "Beta");
             EXPECT_EQ(t[7].Name, "");
         }},
        {"Three clicks on Excel from Clipboard: Keys2", nullptr,
         [](Dialog& d) {
             DropOn(d, "Alpha", 2);
             QRadioButton* excel = d.controls().groups[2].exportRadio[1];
             for (int i = 0; i < 3; ++i)
                 QTest::mouseClick(excel, Qt::LeftButton);
         },
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[2].exportRadio[1]->text(), "Excel Keys2");
             EXPECT_TRUE(d.controls().groups[2].exportRadio[1]->isChecked());
         },
         [](const ScriptSlot* t) { EXPECT_EQ(t[0].Export, 2 * 65536 + 1); }},
        {"File keeps the key sequence",
         [](ScriptSlot* t) {
             t[1].Name = "Beta";
             // Three key presses with the Excel radio; choosing File changes only the low part.
             t[1].Export = 3 * 65536 + 1;
         },
         [](Dialog& d) {
             QTest::mouseClick(d.controls().groups[3].exportRadio[2], Qt::LeftButton);
         },
         [](Dialog& d) { EXPECT_EQ(d.controls().groups[3].exportRadio[1]->text(), "Excel Keys3"); },
         [](const ScriptSlot* t) { EXPECT_EQ(t[1].Export, 3 * 65536 + 2); }},
        {"A deleted script opens empty and is stored empty",
         [](ScriptSlot* t) {
             // Neither "Deleted" nor "Gone" is a script in the folder or a function item, so both
             // slots open empty.
             t[0].Name = "Deleted";
             t[0].Repetitions = 7;
             t[6].Name = "Gone";
         },
         nullptr,
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[2].name->text(), "");
             EXPECT_FALSE(ValuesShown(d, 2));
             EXPECT_EQ(d.controls().groups[6].name->text(), "");
         },
         [](const ScriptSlot* t) {
             EXPECT_EQ(t[0].Name, "");
             EXPECT_EQ(t[6].Name, "");
         }},
        {"R and D outside 0 … 32767 show 1 and store what the control holds",
         [](ScriptSlot* t) {
             t[2].Name = "Gamma";
             // Both values lie outside 0 … 32767, so the controls fall back to 1, and OK stores 1
             // for each.
             t[2].Repetitions = -5;
             t[2].Delay = 40000;
             // Slot 4 keeps its SetUp name and shows this count in group 0.
             t[4].Repetitions = 3;
         },
         nullptr,
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[4].r->text(), "1");
             EXPECT_EQ(d.controls().groups[4].d->text(), "1");
             EXPECT_EQ(d.controls().groups[0].r->text(), "3");
         },
         [](const ScriptSlot* t) {
             EXPECT_EQ(t[2].Repetitions, 1);
             EXPECT_EQ(t[2].Delay, 1);
             EXPECT_EQ(t[4].Repetitions, 3);
             EXPECT_EQ(t[4].Name, "5 REQ_UD2");
         }},
        {"Deactivate empties the focused group's slot",
         [](ScriptSlot* t) {
             t[1].Name = "Beta";
             t[3].Name = "Key Wrap";
             t[3].Delay = -1;
         },
         [](Dialog& d) {
             // Focusing group 3's name makes slot 1 current, which enables Deactivate and Edit and
             // disables Activate.
             d.controls().groups[3].name->setFocus();
             EXPECT_EQ(d.CurrentSlot(), 1);
             EXPECT_TRUE(d.controls().deactivate->isEnabled());
             EXPECT_TRUE(d.controls().edit->isEnabled());
             EXPECT_FALSE(d.controls().activate->isEnabled());
             d.controls().deactivate->click();
             EXPECT_EQ(d.CurrentSlot(), -1);
         },
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[3].name->text(), "");
             EXPECT_FALSE(ValuesShown(d, 3));
             EXPECT_EQ(d.controls().groups[5].name->text(), "Key Wrap");
         },
         [](const ScriptSlot* t) {
             EXPECT_EQ(t[1].Name, "");
             EXPECT_EQ(t[3].Name, "Key Wrap");
             EXPECT_EQ(t[3].Delay, -1);
         }},
        {"User values survive the slider and go into their own slots", nullptr,
         [](Dialog& d) {
             DropOn(d, "Alpha", 6); // slot 6
             d.controls().groups[6].r->setFocus();
             // The events let the spin box select its text, so the typed digits replace what it
             // shows.
             QCoreApplication::processEvents(); // the spin selects its text
             QTest::keyClicks(d.controls().groups[6].r, "12");
             // Moving the slider re-points groups 6 and 7; the typed value must already be held
             // for slot 6, or it is lost.
             d.controls().slider->setValue(2);
             DropOn(d, "Gamma", 7); // slot 11
             d.controls().groups[7].d->setFocus();
             QCoreApplication::processEvents();
             QTest::keyClicks(d.controls().groups[7].d, "40");
             d.controls().slider->setValue(0);
         },
         [](Dialog& d) {
             EXPECT_EQ(d.controls().groups[6].name->text(), "Alpha");
             EXPECT_EQ(d.controls().groups[6].r->text(), "12");
         },
         [](const ScriptSlot* t) {
             EXPECT_EQ(t[6].Name, "Alpha");
             EXPECT_EQ(t[6].Repetitions, 12);
             EXPECT_EQ(t[11].Name, "Gamma");
             EXPECT_EQ(t[11].Delay, 40);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slots 4 and 5 are left out of the reset; anything a case writes there carries into later
        // cases.
        for (int i = 0; i < 4; ++i)
            table[i] = ScriptSlot{};
        for (int i = 6; i < kSlots; ++i)
            table[i] = ScriptSlot{};
        if (c.before) c.before(table);
        auto dlg = Open();
        if (c.act) c.act(*dlg);
        // Checks run before OK, which closes the dialog and hands back the table.
        c.shows(*dlg);
        Ok(*dlg);
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        c.stores(dlg->Slots());
    }
}

// Activating a script shows the group's values without the dialog growing
// or the groups of a row falling out of line.
TEST_F(AssignmentDialog, ActivateKeepsTheSizeAndTheGroupsInLine) {
    auto dlg = Open();
    // The short wait lets the layout settle so the measured geometry is final.
    QTest::qWait(50);
    const QSize size = dlg->size();
    std::vector<QRect> before;
    for (const auto& g : dlg->controls().groups)
        before.push_back(g.box->geometry());
    Select(*dlg, "Gamma");
    dlg->controls().activate->click();
    QTest::qWait(50);
    bool shown = false;
    for (int g = 0; g < 8; ++g)
        shown = shown || ValuesShown(*dlg, g);
    ASSERT_TRUE(shown);
    EXPECT_EQ(dlg->size(), size);
    for (size_t g = 0; g < before.size(); ++g)
        EXPECT_EQ(dlg->controls().groups[g].box->geometry(), before[g]) << g;
}

TEST_F(AssignmentDialog, CancelLeavesTheTable) {
    table[0].Name = "Alpha";
    auto dlg = Open();
    Select(*dlg, "Beta");
    dlg->controls().activate->click();
    QTest::mouseClick(dlg->controls().cancel, Qt::LeftButton);
    // Although Beta was activated into slot 1, Cancel leaves the table as it was.
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(dlg->Slots()[0].Name, "Alpha");
    EXPECT_EQ(dlg->Slots()[1].Name, "");
}

TEST_F(AssignmentDialog, EditorOpensOnTheScriptAndTheListFollowsTheFolder) {
    table[0].Name = "Alpha";
    auto dlg = Open();
    // A function item cannot be edited; a script item can.
    Select(*dlg, "Exit");
    EXPECT_FALSE(dlg->controls().edit->isEnabled());
    EXPECT_TRUE(dlg->controls().activate->isEnabled());
    Select(*dlg, "Gamma");
    EXPECT_TRUE(dlg->controls().edit->isEnabled());
    // The selected script "Gamma" opens; no editor callback is set yet.
    dlg->controls().edit->click();
    // The focused slot's script wins over the list's selection.
    dlg->controls().groups[2].name->setFocus();
    // The callback changes the folder; the dialog must read it again after the editor returns.
    dlg->editor = [this](const std::string& name) {
        std::filesystem::remove(dir.file(name + ".MBS"));
        WriteScript(dir, "Delta");
    };
    dlg->controls().edit->click();
    ASSERT_EQ(dlg->opened.size(), 2u);
    EXPECT_EQ(dlg->opened[0], "Gamma");
    EXPECT_EQ(dlg->opened[1], "Alpha");
    // Alpha is gone from the folder, Delta arrived.
    EXPECT_EQ(dlg->controls().groups[2].name->text(), "");
    EXPECT_EQ(Item(*dlg, "Alpha"), -1);
    // After the rescan the list reads Beta, Delta, Gamma, so Delta is row 1.
    EXPECT_EQ(Item(*dlg, "Delta"), 1);
    dlg->editor = nullptr;
    dlg->controls().newScript->click();
    EXPECT_EQ(dlg->opened.back(), "");
    Ok(*dlg);
    // Slot 0 held the deleted Alpha, so OK stores it empty.
    EXPECT_EQ(dlg->Slots()[0].Name, "");
}

TEST_F(AssignmentDialog, Screenshot) {
    const QByteArray shots = qgetenv("QUARN_SHOT_DIR");
    // The screenshot runs only when a target folder is given in the environment.
    if (shots.isEmpty()) GTEST_SKIP() << "QUARN_SHOT_DIR not set";
    table[0].Name = "Alpha";
    table[0].Repetitions = 3;
    table[0].Delay = 20;
    // A mix of scripts and function items fills the screenshot with both kinds of group.
    table[0].Export = 2 * 65536 + 1;
    table[1].Name = "Key Wrap";
    table[1].Delay = -1;
    table[6].Name = "Beta";
    table[7].Name = "Exit";
    table[7].Delay = -1;
    auto dlg = Open();
    Select(*dlg, "Gamma");
    QCoreApplication::processEvents();
    dlg->grab().save(QString::fromUtf8(shots) + "/script-assignment.png");
}
