// The "Data Record" dialog driven like a user would: the bytes it shows while
// fields are chosen and typed, what OK hands back (decoded again by Pelka),
// what Cancel leaves, the command record of set 1 and the table texts in
// both languages. With QUARN_SHOT_DIR set it also saves screenshots.
#include "../support/OffscreenApp.h"

#include "pelka/MBTelegram.h"
#include "recordedit/DataRecordEdit.h"
#include "recordedit/qt/CDataRecord.h"
#include "widgets/qt/MainWindowParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using quarn::DataRecordSet;
using quarn::kDataRecordSetCount;

namespace {

// Saves PelkaLanguage when the fixture is built and writes it back when the fixture is destroyed.
// A test that switches the table language therefore hands the next test the language it found.
struct LanguageGuard {
    int32_t saved = PelkaLanguage;
    ~LanguageGuard() { PelkaLanguage = saved; }
};

class DataRecordDialog : public ::testing::Test {
  protected:
    void SetUp() override { App(); }

    // Builds the dialog over the fixture's sets for the given set index, shows it and waits until
    // it is active, since the focus moves in Type and Leave need an active window. If activation
    // fails, the EXPECT marks the test failed but the dialog is still returned.
    std::unique_ptr<CDataRecord> Open(int set) {
        auto dlg = std::make_unique<CDataRecord>(sets, set);
        dlg->show();
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        return dlg;
    }

    // Types into a field, then moves the focus away as the user would.
    static void Type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        // Selecting everything first makes the key clicks replace the old text rather than add to
        // it. The dialog reacts to each key, so byte fields can be checked right after Type
        // without leaving the field.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static void Leave(QLineEdit* edit, QWidget* next) {
        // Focusing the edit first makes sure that moving the focus to next gives it a focus-out
        // even if it did not hold the focus. processEvents lets the dialog's corrections run
        // before the test reads the fields.
        edit->setFocus();
        next->setFocus();
        QCoreApplication::processEvents();
    }

    static QPushButton* Button(CDataRecord& dlg, QDialogButtonBox::StandardButton which) {
        // Uses the dialog's first QDialogButtonBox; the tests take its Ok and Cancel buttons from
        // it.
        return dlg.findChild<QDialogButtonBox*>()->button(which);
    }

    LanguageGuard language;
    // The array the dialog is opened on. Tests preset Count or Text of a set before Open to choose
    // what the dialog shows.
    DataRecordSet sets[kDataRecordSetCount];
};

QString Text(const QLineEdit* e) {
    return e->text();
}

} // namespace

TEST_F(DataRecordDialog, ChosenFieldsShowTheirBytesAtOnce) {
    auto dlg = Open(0);
    const CDataRecord::Controls& c = dlg->controls();

    // B8 with VIF 13 and value 12345678 gives DIF 0C, then VIF 13, then the BCD digits lowest byte
    // first: 78 56 34 12.
    c.dataField->setCurrentIndex(quarn::kDrB8);
    c.vif->setCurrentIndex(0x13);
    c.valueOn->setChecked(true);
    Type(c.value, "12345678");
    EXPECT_EQ(Text(c.dib), "0C ");
    EXPECT_EQ(Text(c.vib), "13 ");
    EXPECT_EQ(Text(c.valueBytes), "78 56 34 12 ");

    // Storage 1 and tariff 1: storage bit 0 sets 40 in the DIF and the DIFE needs the extension
    // bit 80, so 0C becomes CC. Tariff 1 lands in DIFE bits 4–5, giving 10.
    Type(c.storage, "1");
    Type(c.tariff, "1");
    EXPECT_EQ(Text(c.dib), "CC 10 ");
    Type(c.storage, "2");
    // Storage 2 has bit 0 clear, so the DIF is 8C. Its bit 1 goes to the DIFE's low nibble (2 >> 1
    // = 1), which combined with tariff 10 gives 11.
    EXPECT_EQ(Text(c.dib), "8C 11 ");
    // Letters never arrive; a number above the limit becomes the limit at once.
    Type(c.subunit, "9x9999");
    // 1023 is the largest subunit, one bit in each of ten DIFEs.
    EXPECT_EQ(Text(c.subunit), "1023");
    Type(c.storage, "99999999999999");
    // 2199023255551 is 2^41 − 1: one storage bit in the DIF plus four in each of ten DIFEs.
    EXPECT_EQ(Text(c.storage), "2199023255551");
    // Reset returns the data field to none and the coordinates to 0, so only the DIF 00 is left.
    c.dibReset->click();
    EXPECT_EQ(c.dataField->currentIndex(), quarn::kDrNone);
    EXPECT_EQ(Text(c.storage), "0");
    EXPECT_EQ(Text(c.dib), "00 ");

    // The VIF button walks the tables; the VIFE boxes open one after another.
    c.vifTable->click();
    EXPECT_EQ(c.vifTable->text(), "&VIF [FB]");
    c.vifTable->click();
    EXPECT_EQ(c.vifTable->text(), "&VIF [FD]");
    c.vif->setCurrentIndex(0x17);
    // In the FD table the VIB starts with the FD prefix, followed by the chosen code.
    EXPECT_EQ(Text(c.vib), "FD 17 ");
    EXPECT_FALSE(c.vife[0]->isEnabled());
    EXPECT_FALSE(c.vifeOn[1]->isEnabled());
    c.vifeOn[0]->click();
    c.vife[0]->setCurrentIndex(0x3D);
    // Ticking a VIFE sets the extension bit on the byte before it, so VIF code 17 is written as
    // 97.
    EXPECT_EQ(Text(c.vib), "FD 97 3D ");
    EXPECT_TRUE(c.vifeOn[1]->isEnabled());
    c.vifeOn[1]->click();
    c.vife[1]->setCurrentIndex(0x7F); // manufacturer specific: the chain ends
    // A second VIFE likewise turns the first one, 3D, into BD.
    EXPECT_EQ(Text(c.vib), "FD 97 BD 7F ");
    EXPECT_FALSE(c.vifeOn[2]->isEnabled());
    c.vifeOn[0]->click(); // clearing the first clears the rest
    EXPECT_EQ(Text(c.vib), "FD 17 ");
    EXPECT_FALSE(c.vifeOn[1]->isChecked());
    EXPECT_FALSE(c.vifeOn[1]->isEnabled());
    c.vifTable->click();
    EXPECT_EQ(c.vifTable->text(), "&VIF");
    c.vif->setCurrentIndex(0x7C); // plain text takes no VIFE
    EXPECT_FALSE(c.vifeOn[0]->isEnabled());
    EXPECT_EQ(Text(c.vib), "7C ");

    // Idle filler writes only DIF 2F. The VIB is empty, and the VIF, storage and value controls
    // are disabled.
    c.dataField->setCurrentIndex(quarn::kDrIdle);
    EXPECT_EQ(Text(c.dib), "2F ");
    EXPECT_EQ(Text(c.vib), "");
    EXPECT_FALSE(c.vif->isEnabled());
    EXPECT_FALSE(c.storage->isEnabled());
    EXPECT_FALSE(c.value->isEnabled());
}

TEST_F(DataRecordDialog, FieldsAreCorrectedOnLeaving) {
    auto dlg = Open(0);
    const CDataRecord::Controls& c = dlg->controls();
    // Typing 300 into an I1 field shows the clamped byte FF at once, but the text is rewritten to
    // 255 only on leaving. The value -5 stays as typed and is stored as two's complement FB.
    c.dataField->setCurrentIndex(quarn::kDrI1);
    c.valueOn->setChecked(true);
    Type(c.value, "300");
    EXPECT_EQ(Text(c.valueBytes), "FF ");
    Leave(c.value, c.storage);
    EXPECT_EQ(Text(c.value), "255");
    Type(c.value, "-5");
    Leave(c.value, c.storage);
    EXPECT_EQ(Text(c.value), "-5");
    EXPECT_EQ(Text(c.valueBytes), "FB ");

    c.dataField->setCurrentIndex(quarn::kDrDateTime);
    // 31.12.08 23:59 is packed as minute 3B, hour 17, day 1F with the year's low three bits (all 0
    // for 8), then month C with the year's high bits 0001, giving 1C.
    Type(c.value, "31.12.08 23:59");
    EXPECT_EQ(Text(c.valueBytes), "3B 17 1F 1C ");
    // Month 13 is not a date. On leaving, the field falls back to 01.01.97 12:00, packed as 00 0C
    // 21 C1 (year 97 gives 001 in the day byte and 1100 above the month).
    Type(c.value, "31.13.08 23:59");
    Leave(c.value, c.storage);
    EXPECT_EQ(Text(c.value), "01.01.97 12:00");
    EXPECT_EQ(Text(c.valueBytes), "00 0C 21 C1 ");

    // Bytes typed into the VIB field set the VIF and VIFE controls.
    Type(c.vib, "c 13 7");
    Leave(c.vib, c.storage);
    // The typed digits are paired regardless of blanks: c,1,3,7 become C1 37. C1 is VIF 41 with
    // the extension bit, so VIFE box 0 is ticked with 37. Because 37 has no extension bit, box 1
    // stays clear.
    EXPECT_EQ(Text(c.vib), "C1 37 ");
    EXPECT_EQ(c.vif->currentIndex(), 0x41);
    EXPECT_TRUE(c.vifeOn[0]->isChecked());
    EXPECT_EQ(c.vife[0]->currentIndex(), 0x37);
    EXPECT_FALSE(c.vifeOn[1]->isChecked());
    // C4 is 80 for the extension, 40 for storage bit 0 and 4 for the data code. The DIFE 10
    // carries tariff 1.
    Type(c.dib, "c4 10");
    Leave(c.dib, c.storage);
    EXPECT_EQ(c.dataField->currentIndex(), quarn::kDrDateTime); // code 4 keeps D+T
    EXPECT_EQ(Text(c.storage), "1");
    EXPECT_EQ(Text(c.tariff), "1");
    EXPECT_EQ(Text(c.dib), "C4 10 ");
}

TEST_F(DataRecordDialog, OkReturnsTheSetAndItsBytesDecodeToWhatWasEntered) {
    // One record in set 0 opens one tab, and a single record cannot be removed.
    sets[0].Count = 1;
    auto dlg = Open(0);
    const CDataRecord::Controls& c = dlg->controls();
    ASSERT_EQ(c.tabs->count(), 1);
    EXPECT_EQ(c.tabs->tabText(0), "DR0");
    EXPECT_FALSE(c.removeRecord->isEnabled());

    c.dataField->setCurrentIndex(quarn::kDrB8);
    c.vif->setCurrentIndex(0x13);
    c.valueOn->setChecked(true);
    Type(c.value, "12345678");

    // Adding a record opens tab DR1 and switches to it. The new record starts with DIF 00.
    c.newRecord->click();
    ASSERT_EQ(c.tabs->count(), 2);
    EXPECT_EQ(c.tabs->tabText(1), "DR1");
    EXPECT_EQ(c.tabs->currentIndex(), 1);
    EXPECT_TRUE(c.valueOn->isChecked()); // a new record carries a value
    EXPECT_EQ(Text(c.dib), "00 ");
    c.dataField->setCurrentIndex(quarn::kDrI2);
    c.function->setCurrentIndex(1);
    Type(c.storage, "5");
    Type(c.tariff, "2");
    Type(c.subunit, "3");
    c.vif->setCurrentIndex(0x5B);
    Type(c.value, "-40");

    // Back on the first tab its record is shown again.
    c.tabs->setCurrentIndex(0);
    EXPECT_EQ(Text(c.dib), "0C ");
    EXPECT_EQ(Text(c.value), "12345678");

    QTest::mouseClick(Button(*dlg, QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_EQ(dlg->result(), QDialog::Accepted);
    const DataRecordChoice& r = dlg->Choice();
    EXPECT_EQ(r.SetIndex, 0);
    EXPECT_EQ(r.Set.Count, 2);
    // The joined text of both records is shown. In the second record, D2 = 80 extension + 40
    // storage bit 0 of 5 + 10 for function 1 + 2 for I2. E2 = 80 + 40 subunit bit 0 of 3 + 20
    // tariff 2 + 02 storage bits 1–4 (5 >> 1). 40 carries subunit bit 1. Then come VIF 5B and -40
    // as D8 FF.
    EXPECT_EQ(r.Set.Text, "0C 13 78 56 34 12 D2 E2 40 5B D8 FF ");
    EXPECT_EQ(r.Set.Records[1].FunctionField, 1);
    EXPECT_EQ(r.Set.Records[1].StorageNumber, 5u);

    // The records are wrapped in a long frame. The L byte appears twice as the user-data length,
    // the checksum is the user-data sum modulo 256, and 16 ends the frame.
    std::vector<uint8_t> user{0x08, 0x01, 0x72, 0x78, 0x56, 0x34, 0x12, 0x38,
                              0x6A, 0x01, 0x0E, 0x2A, 0x00, 0x00, 0x00};
    for (uint8_t b : quarn::HexTextBytes(r.Set.Text))
        user.push_back(b);
    std::vector<uint8_t> frame{0x68, static_cast<uint8_t>(user.size()),
                               static_cast<uint8_t>(user.size()), 0x68};
    uint8_t cs = 0;
    for (uint8_t b : user) {
        frame.push_back(b);
        cs = static_cast<uint8_t>(cs + b);
    }
    frame.push_back(cs);
    frame.push_back(0x16);
    // Language 0 makes the decoder's VIB descriptions the ones compared below.
    PelkaLanguage = 0;
    MBTelegram t;
    ASSERT_EQ(t.InterpretAnswer(3, 0x08, 0x01, 0x72, frame.data(), static_cast<int>(frame.size())),
              1);
    ASSERT_EQ(t.RecordCount, 2);
    char unit[MBL7_VIB_TEXT_SIZE];
    EXPECT_EQ(t.Records[0].IntValue, 12345678);
    t.VIBInterpret(t.Records[0].VIB, t.Records[0].VIBLength, unit);
    EXPECT_STREQ(unit, "Volume [l]");
    const DStruct& d = t.Records[1];
    EXPECT_EQ(d.Status, MBL7_DR_OK);
    EXPECT_EQ(d.IntValue, -40);
    EXPECT_EQ(d.Function, 1);
    EXPECT_EQ(d.StorageNumber, 5);
    EXPECT_EQ(d.Tariff, 2);
    EXPECT_EQ(d.SubUnit, 3);
    t.VIBInterpret(d.VIB, d.VIBLength, unit);
    EXPECT_STREQ(unit, "Flow Temperature [°C]");
}

TEST_F(DataRecordDialog, CancelHandsBackTheSetUnchanged) {
    // Set 3 is preset with one I1 record of value 7 and its text. After changes and Cancel, Choice
    // must still hold exactly these.
    sets[3].Count = 1;
    sets[3].Records[0] = quarn::NewDataRecord();
    quarn::SetDataFieldIndex(sets[3].Records[0], quarn::kDrI1);
    std::snprintf(sets[3].Records[0].Value, sizeof sets[3].Records[0].Value, "7");
    sets[3].Text = "01 00 07 ";
    auto dlg = Open(3);
    const CDataRecord::Controls& c = dlg->controls();
    EXPECT_EQ(c.dataField->currentIndex(), quarn::kDrI1);
    EXPECT_EQ(Text(c.valueBytes), "07 ");
    c.dataField->setCurrentIndex(quarn::kDrB8);
    c.newRecord->click();
    QTest::mouseClick(Button(*dlg, QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(dlg->Choice().SetIndex, 3);
    EXPECT_EQ(dlg->Choice().Set.Count, 1);
    EXPECT_EQ(dlg->Choice().Set.Records[0].DataField, quarn::kDrI1);
    EXPECT_EQ(dlg->Choice().Set.Text, "01 00 07 ");
}

TEST_F(DataRecordDialog, TenRecordsAtMostAndOneAtLeast) {
    auto dlg = Open(7); // no such set: set 0
    EXPECT_EQ(dlg->Choice().SetIndex, 0);
    const CDataRecord::Controls& c = dlg->controls();
    // Nine clicks make ten records, the most a set holds, after which adding is disabled.
    for (int i = 1; i < 10; ++i)
        c.newRecord->click();
    EXPECT_EQ(c.tabs->count(), 10);
    EXPECT_EQ(c.tabs->tabText(9), "DR9");
    EXPECT_FALSE(c.newRecord->isEnabled());
    c.dataField->setCurrentIndex(quarn::kDrIdle); // DR9
    c.tabs->setCurrentIndex(3);
    // Removing DR3 moves every later record up one tab, so the Idle record made on DR9 ends up on
    // index 8.
    c.removeRecord->click();
    EXPECT_EQ(c.tabs->count(), 9);
    EXPECT_TRUE(c.newRecord->isEnabled());
    c.tabs->setCurrentIndex(8);
    EXPECT_EQ(Text(c.dib), "2F "); // moved up
    // Records are removed down to one, and the last one cannot be removed.
    while (c.tabs->count() > 1)
        c.removeRecord->click();
    EXPECT_FALSE(c.removeRecord->isEnabled());
}

TEST_F(DataRecordDialog, CommandRecordIsReadFromItsText) {
    // Set 1 is read from its Text, not from Count. It shows one tab named DR1 and hides the value
    // and new-record controls. 84 10 is I4 with tariff 1; FD 97 3D is FD code 17 with VIFE 3D.
    sets[1].Text = "84 10 FD 97 3D ";
    sets[1].Count = 3;
    auto dlg = Open(1);
    const CDataRecord::Controls& c = dlg->controls();
    ASSERT_EQ(c.tabs->count(), 1);
    EXPECT_EQ(c.tabs->tabText(0), "DR1");
    EXPECT_FALSE(c.valueOn->isVisible());
    EXPECT_FALSE(c.newRecord->isVisible());
    EXPECT_EQ(c.dataField->currentIndex(), quarn::kDrI4);
    EXPECT_EQ(Text(c.tariff), "1");
    EXPECT_EQ(c.vifTable->text(), "&VIF [FD]");
    EXPECT_EQ(c.vif->currentIndex(), 0x17);
    EXPECT_TRUE(c.vifeOn[0]->isChecked());
    EXPECT_EQ(c.vife[0]->currentIndex(), 0x3D);
    // Function 2 adds 20 to the DIF, turning 84 into A4. OK returns the single record with Count
    // 1.
    c.function->setCurrentIndex(2);
    QTest::mouseClick(Button(*dlg, QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dlg->Choice().SetIndex, 1);
    EXPECT_EQ(dlg->Choice().Set.Count, 1);
    EXPECT_EQ(dlg->Choice().Set.Text, "A4 10 FD 97 3D ");
}

TEST_F(DataRecordDialog, TablesInTheChosenLanguage) {
    // Each list item is the hex code, three blanks and the table text. vifFd17 is nullptr where
    // only the table lookup, not an exact text, is compared.
    struct Case {
        int language;
        const char* vif13;
        const char* vifFd17;
    } cases[] = {{0, "13   Volume [l]", "17   Error Flags (binary)"},
                 {1, "13   Volumen [l]", nullptr}};
    for (const Case& l : cases) {
        PelkaLanguage = l.language;
        auto dlg = Open(0);
        const CDataRecord::Controls& c = dlg->controls();
        EXPECT_EQ(c.vif->itemText(0x13), QString::fromUtf8(l.vif13));
        EXPECT_EQ(c.vife[0]->itemText(0x00),
                  QStringLiteral("00   ") + QString::fromUtf8(MBL7_VIFEVarAction[0][l.language]));
        EXPECT_EQ(c.vife[9]->itemText(0x3D),
                  QStringLiteral("3D   ") + QString::fromUtf8(MBL7_VIFEVar[0x3D][l.language]));
        // Two clicks move from the primary table through FB to FD, which has 128 items.
        c.vifTable->click();
        c.vifTable->click();
        EXPECT_EQ(c.vif->count(), 128);
        EXPECT_EQ(c.vif->itemText(0x17),
                  QStringLiteral("17   ") + QString::fromUtf8(MBL7_VIFVarFD[0x17][l.language]));
        if (l.vifFd17) {
            EXPECT_EQ(c.vif->itemText(0x17), QString::fromUtf8(l.vifFd17));
        }
    }
    // The two languages' texts differ, so the comparisons above do depend on the chosen language.
    EXPECT_NE(QString::fromUtf8(MBL7_VIFEVarAction[0][1]),
              QString::fromUtf8(MBL7_VIFEVarAction[0][0]));
}

// Width left for the text in a closed combo box.
int TextRoom(const QComboBox* box) {
    QStyleOptionComboBox opt;
    // The option takes the box's geometry and state, so the style measures the edit field of this
    // very box.
    opt.initFrom(box);
    return box->style()
        ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box)
        .width();
}

int WidestItem(const QComboBox* box) {
    const QFontMetrics fm(box->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(box->itemText(i)));
    return widest;
}

TEST_F(DataRecordDialog, LongestTextsFitTheirLists) {
    for (int language : {0, 1}) {
        PelkaLanguage = language;
        auto dlg = Open(0);
        const CDataRecord::Controls& c = dlg->controls();
        for (int table = 0; table < 3; ++table) {
            EXPECT_LE(WidestItem(c.vif), TextRoom(c.vif))
                << "language " << language << " table " << table;
            // Each click moves to the next VIF table, and processEvents lets the list refill
            // before the next measurement.
            c.vifTable->click();
            QCoreApplication::processEvents();
        }
        for (const QComboBox* box : c.vife)
            EXPECT_LE(WidestItem(box), TextRoom(box)) << "language " << language;
    }
}

TEST_F(DataRecordDialog, HelpShowsTheEditorsPage) {
    auto dlg = Open(0);
    dlg->controls().help->click();
    // The help button opens a HelpWindow as a child of the dialog; its source page and text are
    // checked.
    auto* help = dlg->findChild<quarn::HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->CurrentSource().contains("datarecord.html"))
        << help->CurrentSource().toStdString();
    auto* browser = help->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Typing the bytes"));
}

// Not a check: pictures of the editor for a person to look at.
TEST_F(DataRecordDialog, Screenshots) {
    const QByteArray dir = qgetenv("QUARN_SHOT_DIR");
    // The test is skipped without the variable; with it, one picture is saved per language.
    if (dir.isEmpty()) GTEST_SKIP() << "QUARN_SHOT_DIR not set";
    for (int language : {0, 1}) {
        PelkaLanguage = language;
        // Three records give the picture several tabs; the second is filled with I4, storage,
        // tariff, two VIFEs and a value.
        sets[0].Count = 3;
        auto dlg = Open(0);
        const CDataRecord::Controls& c = dlg->controls();
        c.tabs->setCurrentIndex(1);
        c.dataField->setCurrentIndex(quarn::kDrI4);
        c.function->setCurrentIndex(0);
        Type(c.storage, "3");
        Type(c.tariff, "1");
        c.vif->setCurrentIndex(0x06);
        c.vifeOn[0]->click();
        c.vife[0]->setCurrentIndex(0x22);
        c.vifeOn[1]->click();
        c.vife[1]->setCurrentIndex(0x3B);
        c.valueOn->setChecked(true);
        Type(c.value, "123456");
        Leave(c.value, c.storage);
        // adjustSize makes the grab cover the dialog at its full size.
        dlg->adjustSize();
        const QString file =
            QString::fromUtf8(dir) + (language == 0 ? QStringLiteral("/datarecord-en.png")
                                                    : QStringLiteral("/datarecord-de.png"));
        EXPECT_TRUE(dlg->grab().save(file));
    }
}
