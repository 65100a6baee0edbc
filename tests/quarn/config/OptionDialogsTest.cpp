/*
 * Drives the M-Bus options, slave test options and slave mode dialogs under an offscreen
 * QApplication, clicking and typing as a user would. It then checks what reaches the Pelka
 * globals, the values each dialog returns and the settings INI file. A fixture writes default
 * Settings into the Pelka globals before and after every test, so each test starts from the same
 * global state and leaves it. Helpers snapshot every global the M-Bus dialog can write, read a
 * whole file, show a dialog and wait for it, and type into a field and leave it so the dialog's
 * on-leave normalisation runs. Plain value tests, with no window, cover the key-text rules and the
 * packed answer length.
 */
#include "config/OptionValues.h"
#include "config/ProfileStore.h"
#include "config/Settings.h"
#include "config/qt/CMBusOptionsDlg.h"
#include "config/qt/CSlaveTestDlg.h"
#include "config/qt/CommitSpinBox.h"
#include "recordedit/DataRecordEdit.h"
#include "recordedit/qt/CDataRecord.h"
#include "slavemode/qt/CSlaveModeDlg.h"
#include "widgets/qt/MainWindowParts.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using quarn::MBusOptionValues;
using quarn::Settings;
using quarn::SlaveModeSettings;

namespace {

// One application for all tests, gone before the process's exit handlers run.
class AppEnvironment : public ::testing::Environment {
  public:
    // Qt picks its platform plugin when the QApplication is constructed, so the variable must be
    // set first; offscreen lets the tests run without a display.
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and the argv pointers, so both live as members of
        // this environment, which outlives the application.
        app_ = new QApplication(argc_, argv_);
    }
    // gtest owns the environment object and deletes it itself; only the application created in
    // SetUp is freed here.
    void TearDown() override { delete app_; }

  private:
    int argc_ = 1;
    // A writable buffer, because argv holds non-const char pointers; the nullptr after it keeps
    // argv null-terminated.
    char name_[32] = "quarn_option_dialogs_test";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};
// Registering during static initialisation makes gtest call SetUp before the first test and
// TearDown after the last, and gtest takes ownership of the new environment; the pointer is kept
// only so the call is made.
[[maybe_unused]] ::testing::Environment* const appEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Copies n bytes from a raw global array so it can be compared with == and printed by gtest; n
// must not exceed the array's size.
std::vector<uint8_t> Bytes(const uint8_t* p, int n) {
    return std::vector<uint8_t>(p, p + n);
}

// Lets expected keys be written as int literals such as {0x12, 0xAB}; each value is cut to its low
// eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// n copies of one byte, e.g. Filled(0xFF, 16) for an AES key left empty.
std::vector<uint8_t> Filled(uint8_t value, int n) {
    return std::vector<uint8_t>(static_cast<size_t>(n), value);
}

// Everything the M-Bus Options may write, to tell "nothing changed".
struct PelkaSnapshot {
    PelkaOptionStruct options;
    int32_t language, priosLength, priosOption, aesOption;
    // The DES and PRIOS keys are eight separate globals each, gathered into vectors in index order
    // 0 to 7; the AES and wrap arrays are copied at their fixed sizes of 16, 16, 8 and 24 bytes.
    std::vector<uint8_t> des, prios, aes, wrapKey, wrapIv, wrapOut;
    // The globals are read at construction, so a default-constructed snapshot means "the state
    // now"; tests compare one taken before an action with one taken after it.
    PelkaSnapshot()
        : options(PelkaOption), language(PelkaLanguage), priosLength(PRIOSKeyLength),
          priosOption(PRIOSOption), aesOption(EnableAES128Decryption),
          des({DESKey0, DESKey1, DESKey2, DESKey3, DESKey4, DESKey5, DESKey6, DESKey7}),
          prios({PRIOSKey0, PRIOSKey1, PRIOSKey2, PRIOSKey3, PRIOSKey4, PRIOSKey5, PRIOSKey6,
                 PRIOSKey7}),
          aes(Bytes(AESPassKey128, 16)), wrapKey(Bytes(AESWrapKeyEncKey128, 16)),
          wrapIv(Bytes(AESWrapInitialVector, 8)), wrapOut(Bytes(AESWrapOutput, 24)) {}
    // The options struct is compared byte for byte with memcmp. The result goes to EXPECT_TRUE
    // because gtest has no printer for this struct.
    bool operator==(const PelkaSnapshot& o) const {
        return std::memcmp(&options, &o.options, sizeof options) == 0 && language == o.language &&
               priosLength == o.priosLength && priosOption == o.priosOption &&
               aesOption == o.aesOption && des == o.des && prios == o.prios && aes == o.aes &&
               wrapKey == o.wrapKey && wrapIv == o.wrapIv && wrapOut == o.wrapOut;
    }
};

// Reads the whole file into a string; if the file cannot be opened nothing is copied and the
// result is empty.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the offscreen platform reports the dialog exposed; an ASSERT failing inside this
// void helper only ends the helper, not the calling test.
void Show(QDialog& dlg) {
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Activation plus event processing lets the later focus moves and key clicks reach the
    // dialog's widgets.
    dlg.activateWindow();
    QApplication::processEvents();
}

// Types into a field the way a user does (the whole text selected on
// entering it is replaced) and leaves it for next.
void Type(QWidget* field, const QString& text, QWidget* next) {
    // Events are processed after focusing so the widget's focus-in handling has run before the
    // text is selected.
    field->setFocus();
    QApplication::processEvents();
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) edit->selectAll();
    // With the whole text selected, one Backspace empties the field before the new text goes in.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    // Moving focus away is what makes the dialogs normalise or commit a field, so each value
    // checked after Type is the one shown after leaving.
    next->setFocus();
    QApplication::processEvents();
}

// The dialog must have a QDialogButtonBox holding the requested button; the first button box found
// is used.
void ClickButton(QDialog& dlg, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(dlg.findChild<QDialogButtonBox*>()->button(which), Qt::LeftButton);
}

class OptionDialogs : public ::testing::Test {
  protected:
    // Writing default Settings into Pelka both before and after each test keeps one test's writes
    // from reaching the next.
    void SetUp() override { quarn::ApplyToPelka(Settings{}); }
    void TearDown() override { quarn::ApplyToPelka(Settings{}); }
    // dir_ is declared before ini_ and so is constructed first, as ini_ is a path built from it;
    // saved settings go only to this temporary directory.
    TempDir dir_;
    std::string ini_ = dir_.file("QUARN.INI");
};

// ----- M-Bus Options --------------------------------------------------------

TEST_F(OptionDialogs, MBusOptionsShowValuesByTheOpeningRules) {
    // Each case changes one group of values on top of the taken defaults and checks only the
    // controls for that group, so the cases stay independent.
    struct Case {
        const char* what;
        void (*set)(MBusOptionValues&);
        void (*check)(const CPelkaOptions::Controls&);
    } cases[] = {
        {"FCB outside 0…4 shows FCB toggle",
         [](MBusOptionValues& v) {
             // 7 lies outside 0 to 4 and is shown as button 1, titled FCB toggle; 3 is in range
             // and checks button 3 directly.
             v.Options.FCBSND_UDOption = 7;
             v.Options.FCBREQ_UDOption = 3;
         },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_TRUE(c.fcbSndUd[1]->isChecked());
             EXPECT_EQ(c.fcbSndUd[1]->text(), "FCB toggle");
             EXPECT_TRUE(c.fcbReqUd[3]->isChecked());
         }},
        {"language 1", [](MBusOptionValues& v) { v.Language = 1; },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_TRUE(c.language[1]->isChecked());
             EXPECT_FALSE(c.language[0]->isChecked());
         }},
        {"language 2 checks neither", [](MBusOptionValues& v) { v.Language = 2; },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_FALSE(c.language[0]->isChecked());
             EXPECT_FALSE(c.language[1]->isChecked());
         }},
        {"language 9 shows English", [](MBusOptionValues& v) { v.Language = 9; },
         [](const CPelkaOptions::Controls& c) { EXPECT_TRUE(c.language[0]->isChecked()); }},
        {"VIF 7C shown only for exactly 1, other flags for non-zero",
         [](MBusOptionValues& v) {
             // VIF7C needs exactly 1, so 2 leaves its box clear, while 5 in another flag still
             // checks that box.
             v.Options.VIF7CInterpretation = 2;
             v.Options.AutoREQUD1onACD = 5;
             v.Options.ValueAfterErrorVIFE = 0;
         },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_FALSE(c.vif7c->isChecked());
             EXPECT_TRUE(c.autoReqUd1->isChecked());
             EXPECT_FALSE(c.valueAfterErrorVife->isChecked());
         }},
        {"list size outside 10…1000 shows 65", [](MBusOptionValues& v) { v.AnswerListSize = 5; },
         [](const CPelkaOptions::Controls& c) { EXPECT_EQ(c.listSize->value(), 65); }},
        {"list size 400", [](MBusOptionValues& v) { v.AnswerListSize = 400; },
         [](const CPelkaOptions::Controls& c) { EXPECT_EQ(c.listSize->value(), 400); }},
        {"PRIOS key shows the bytes its length covers",
         [](MBusOptionValues& v) {
             // Length 3 covers three hex characters, which round up to two whole bytes, so the
             // field shows ABCF; PRIOSOption 9 has no button of its own and falls back to button
             // 0.
             const uint8_t key[8] = {0xAB, 0xCF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
             std::memcpy(v.PRIOSKey, key, 8);
             v.PRIOSKeyLength = 3;
             v.PRIOSOption = 9;
         },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_EQ(c.priosKey->text(), "ABCF");
             EXPECT_TRUE(c.prios[0]->isChecked()); // 9: "No PRIOS"
         }},
        {"keys in upper-case hex",
         [](MBusOptionValues& v) {
             const uint8_t des[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
             std::memcpy(v.DESKey, des, 8);
             std::memset(v.AESKey, 0x5a, 16);
             std::memset(v.AESWrapIV, 0x0c, 8);
             v.PRIOSOption = 2;
         },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_EQ(c.desKey->text(), "0123456789ABCDEF");
             // QString(16, 'X') with each X replaced gives thirty-two characters, sixteen 5A
             // pairs.
             EXPECT_EQ(c.aesKey->text(), QString(16, 'X').replace("X", "5A"));
             EXPECT_EQ(c.wrapIv->text(), "0C0C0C0C0C0C0C0C");
             EXPECT_TRUE(c.prios[2]->isChecked());
         }},
        {"AES 1: both boxes", [](MBusOptionValues& v) { v.AESOption = 1; },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_TRUE(c.aesEnable->isChecked());
             EXPECT_TRUE(c.aesVerify->isChecked());
         }},
        {"AES 2: without verification", [](MBusOptionValues& v) { v.AESOption = 2; },
         [](const CPelkaOptions::Controls& c) {
             EXPECT_TRUE(c.aesEnable->isChecked());
             EXPECT_FALSE(c.aesVerify->isChecked());
         }},
    };
    // A fresh dialog is built from freshly taken values for each case, so no case sees another's
    // changes; it is never shown, since only the initial control states are read.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MBusOptionValues v = quarn::TakeMBusOptions(65);
        k.set(v);
        CPelkaOptions dlg(v);
        k.check(dlg.controls());
    }
}

// Taking the values is not read-only: an out-of-range search byte is reset to 0 in the Pelka
// global itself, and index 0 is then shown as CI=52H.
TEST_F(OptionDialogs, MBusOptionsTakeCorrectsTheSearchByteInPelkaItself) {
    PelkaOption.SearchByte = 9;
    const MBusOptionValues v = quarn::TakeMBusOptions(65);
    EXPECT_EQ(PelkaOption.SearchByte, 0);
    CPelkaOptions dlg(v);
    EXPECT_EQ(dlg.controls().searchByte->currentText(), "CI=52H");
}

TEST_F(OptionDialogs, MBusOptionsOkWritesEveryFieldToPelkaAndTheSettingsFile) {
    // ApplyMBusOptions writes into s, and the exit save later stores it.
    Settings s;
    CPelkaOptions dlg(quarn::TakeMBusOptions(65));
    Show(dlg);
    const CPelkaOptions::Controls& c = dlg.controls();
    // Defaults: most flags on; turn every one over.
    for (QCheckBox* b :
         {c.valueAfterErrorVife, c.primarySearch, c.secondarySearch, c.resetSlaveList, c.autoReqUd1,
          c.autoReqUd2, c.unitsWithoutMultiplier, c.vif7c, c.fcbOffAt255})
        b->click();
    // The nine flags have each been clicked once, inverting their defaults. Language button 1,
    // search byte index 3 and FCB buttons 4 and 2 also differ from the defaults, so every field
    // shows a change after applying.
    c.language[1]->click();
    c.searchByte->setCurrentIndex(3);
    c.fcbSndUd[4]->click();
    c.fcbReqUd[2]->click();
    // 1234 exceeds the list-size maximum of 1000, so the value committed on leave is 1000.
    Type(c.listSize, "1234", c.desKey); // committed to the upper bound
    EXPECT_EQ(c.listSize->value(), 1000);
    c.prios[2]->click();
    // Two bytes are typed; on leave the field is padded with F to sixteen upper-case digits.
    Type(c.desKey, "12ab", c.priosKey);
    EXPECT_EQ(c.desKey->text(), "12ABFFFFFFFFFFFF");
    // The PRIOS length reaches the Pelka global as soon as the field is left, before OK; the
    // cancel test below relies on this too.
    Type(c.priosKey, "ABC", c.aesKey);
    EXPECT_EQ(PRIOSKeyLength, 3); // at once
    c.aesEnable->click();
    // An empty AES key becomes sixteen FF bytes when applied.
    Type(c.aesKey, "", c.wrapKey); // empty: sixteen FFh
    // The field takes 32 characters; leaving it keeps their digits.
    Type(c.wrapKey, "00112233-44556677 8899aabbccddeeff", c.wrapIv);
    // The 32-character limit refuses the final ff of the 34 typed. Dropping the dash and the blank
    // leaves 30 digits, and applying fills the missing last byte with FF, as the wrap key check
    // below shows.
    EXPECT_EQ(c.wrapKey->text(), "00112233445566778899AABBCCDDEE");
    Type(c.wrapIv, "0102", c.desKey);

    ClickButton(dlg, QDialogButtonBox::Ok);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The dialog edited its copy only.
    EXPECT_EQ(PelkaLanguage, 0);
    EXPECT_EQ(PelkaOption.FCBSND_UDOption, 1);

    // Writes the dialog's values into the Pelka globals and into s, and reports the language and
    // list-size changes; the new list size is copied into s further down by this test.
    const quarn::MBusOptionsChange change = quarn::ApplyMBusOptions(dlg.Values(), s, 65);
    EXPECT_TRUE(change.LanguageChanged());
    EXPECT_EQ(change.OldLanguage, 0);
    EXPECT_EQ(change.NewLanguage, 1);
    EXPECT_TRUE(change.AnswerListSizeChanged());
    EXPECT_EQ(change.NewAnswerListSize, 1000);

    // Every clicked flag that was on now reads 0 and the ones that were off read 1; ShowMessages
    // has no box in the loop and keeps 1.
    const PelkaOptionStruct& o = PelkaOption;
    EXPECT_EQ(o.ShowMessages, 1);
    EXPECT_EQ(o.ValueAfterErrorVIFE, 0);
    EXPECT_EQ(o.PrimaryAddressSearch, 0);
    EXPECT_EQ(o.SecondaryAddressSearch, 0);
    EXPECT_EQ(o.SearchSlaveListReset, 0);
    EXPECT_EQ(o.AutoREQUD1onACD, 0);
    EXPECT_EQ(o.AutoREQUD2onDIF1F, 0);
    EXPECT_EQ(o.OnlyUnitsWithoutMultiplier, 1);
    EXPECT_EQ(o.VIF7CInterpretation, 1);
    EXPECT_EQ(o.FCBFCVoffat255, 0);
    EXPECT_EQ(o.SearchByte, 3);
    EXPECT_EQ(o.FCBSND_UDOption, 4);
    EXPECT_EQ(o.FCBREQ_UDOption, 2);
    EXPECT_EQ(PelkaLanguage, 1);
    // Taken after applying, so its vectors hold the keys now in Pelka.
    const PelkaSnapshot p;
    EXPECT_EQ(p.des, Bytes({0x12, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // ABC is stored as AB, then C padded behind to CF, and the remaining six bytes are FF.
    EXPECT_EQ(p.prios, Bytes({0xAB, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(PRIOSKeyLength, 3);
    EXPECT_EQ(PRIOSOption, 2);
    EXPECT_EQ(p.aes, Filled(0xFF, 16));
    EXPECT_EQ(EnableAES128Decryption, 2); // enabled, verification box left clear
    EXPECT_EQ(p.wrapKey, Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    // 0102 gives two bytes; the other six are FF.
    EXPECT_EQ(p.wrapIv, Bytes({0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    uint8_t wrapped[24];
    // The expected wrap output is recomputed with the same VumoKeyWrap call from the key, vector
    // and pass key now in Pelka, so the check is that applying re-ran the wrap, not that it
    // matches a fixed value.
    VumoKeyWrap(AESWrapKeyEncKey128, AESWrapInitialVector, AESPassKey128, wrapped);
    EXPECT_EQ(p.wrapOut, Bytes(wrapped, 24)); // wrapped again with the new keys

    // The exit save writes what Pelka holds, and the next start reads it.
    quarn::CaptureFromPelka(s);
    // The list size comes from the change report rather than from Pelka, as the exit save in the
    // application takes it.
    s.Window.AnswerListSize = change.NewAnswerListSize;
    ASSERT_TRUE(quarn::SaveSettings(ini_, s));
    // Resetting Pelka between saving and loading ensures the comparison below sees values read
    // from the file, not leftovers.
    quarn::ApplyToPelka(Settings{});
    Settings next;
    ASSERT_TRUE(quarn::LoadSettings(ini_, next));
    quarn::ApplyToPelka(next);
    // Every captured global, keys included, survives the save-and-load round trip.
    EXPECT_TRUE(PelkaSnapshot() == p);
    EXPECT_EQ(next.Window.AnswerListSize, 1000);
    EXPECT_EQ(next.Language, 1);
    // The next opening shows what was stored.
    CPelkaOptions again(quarn::TakeMBusOptions(next.Window.AnswerListSize));
    // Reopening shows only the two bytes that the stored length 3 covers.
    EXPECT_EQ(again.controls().priosKey->text(), "ABCF");
    EXPECT_EQ(again.controls().desKey->text(), "12ABFFFFFFFFFFFF");
    EXPECT_TRUE(again.controls().language[1]->isChecked());
}

TEST_F(OptionDialogs, MBusOptionsCancelWritesNothingButThePriosKeyLength) {
    Settings s;
    // A non-default FCB option and PRIOS length make sure cancelling does not quietly restore
    // defaults.
    s.Options.FCBSND_UDOption = 3;
    s.Keys.PRIOSKeyLength = 16;
    quarn::ApplyToPelka(s);
    // Taken after applying these values, so it is the state that cancel must leave behind.
    const PelkaSnapshot before;
    CPelkaOptions dlg(quarn::TakeMBusOptions(65));
    Show(dlg);
    const CPelkaOptions::Controls& c = dlg.controls();
    c.language[1]->click();
    c.fcbSndUd[0]->click();
    c.aesEnable->click();
    Type(c.desKey, "0000", c.priosKey);
    // The length is counted on the raw text, four characters including the x, while the shown text
    // keeps only the three hex digits; the KeyTextRules rows agree, where "x y" gives length 3.
    Type(c.priosKey, "12x4", c.aesKey);
    EXPECT_EQ(c.priosKey->text(), "124");
    ClickButton(dlg, QDialogButtonBox::Cancel);
    ASSERT_EQ(dlg.result(), QDialog::Rejected);

    PelkaSnapshot expected = before;
    expected.priosLength = 4; // the characters in the field when it was left
    // Everything else, including the DES key, language, FCB and AES choices, equals the state
    // before opening.
    EXPECT_TRUE(PelkaSnapshot() == expected);
}

TEST_F(OptionDialogs, MBusOptionsEnterInAKeyFieldTakesItAsLeft) {
    CPelkaOptions dlg(quarn::TakeMBusOptions(65));
    Show(dlg);
    const CPelkaOptions::Controls& c = dlg.controls();
    c.priosKey->setFocus();
    QApplication::processEvents();
    c.priosKey->selectAll();
    QTest::keyClicks(c.priosKey, "9abc5");
    // Return accepts the dialog while the key field still has focus. The accepted values still
    // show the leave handling: five digits give length 5 and the bytes 9A BC 5F, with the rest FF.
    QTest::keyClick(c.priosKey, Qt::Key_Return);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Values().PRIOSKeyLength, 5);
    EXPECT_EQ(Bytes(dlg.Values().PRIOSKey, 8),
              Bytes({0x9A, 0xBC, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(OptionValues, KeyTextRules) {
    // The first two characters decide the byte: one digit is padded with F in front, empty gives
    // FF, a non-hex first character gives 00, and a non-hex second character gives a low nibble of
    // 0. So G5 gives 00 and 5G gives 50.
    struct Pair {
        const char* text;
        uint8_t byte;
    } pairs[] = {{"", 0xFF},   {"5", 0xF5},  {"a", 0xFA},  {"G", 0x00},
                 {"G5", 0x00}, {"5G", 0x50}, {"aB", 0xAB}, {"0f", 0x0F}};
    for (const Pair& p : pairs)
        EXPECT_EQ(quarn::ReadStrictKeyPair(p.text), p.byte) << p.text;

    // Each row passes one text through three leave-normalisers. DES pads with F to sixteen
    // upper-case digits. PRIOS keeps at most sixteen hex digits and reports the raw character
    // count, capped at 16, as the length. The general one keeps digits up to the given width
    // without padding.
    struct Leave {
        const char* text;
        const char* des;
        const char* prios;
        int priosLength;
        const char* wrapIv;
    } leaves[] = {
        {"12ab", "12ABFFFFFFFFFFFF", "12AB", 4, "12AB"},
        {"", "FFFFFFFFFFFFFFFF", "", 0, ""},
        {"x y", "FFFFFFFFFFFFFFFF", "", 3, ""},
        {"0123456789abcdef0123", "0123456789ABCDEF", "0123456789ABCDEF", 16, "0123456789ABCDEF"},
        {"ä1-2", "12FFFFFFFFFFFFFF", "12", 4, "12"},
    };
    for (const Leave& l : leaves) {
        // Starts at -1 so a call that never writes the length fails the check, since no row
        // expects -1.
        int length = -1;
        EXPECT_EQ(quarn::NormaliseDESKeyText(l.text), l.des) << l.text;
        EXPECT_EQ(quarn::NormalisePRIOSKeyText(l.text, length), l.prios) << l.text;
        EXPECT_EQ(length, l.priosLength) << l.text;
        EXPECT_EQ(quarn::NormaliseKeyText(l.text, 16), l.wrapIv) << l.text;
    }
}

// ----- Slave Test Options ---------------------------------------------------

TEST_F(OptionDialogs, SlaveTestOkWritesEachBoxIntoTheFieldOfItsName) {
    using T = PelkaTestOptionStruct;
    // Pointers to members name the struct field each box must set, so one loop checks every box
    // without code for each field.
    struct Row {
        const char* group;
        const char* caption;
        int32_t T::*wrong;
        int32_t T::*twice;
    } rows[] = {
        // As the dialog lists them: the second length byte before the second
        // start byte, while the record has both start bytes first.
        {"SND_UD", "1.Startbyte:", &T::SNDUDStartByte1Wrong, &T::SNDUDStartByte1Twice},
        {"SND_UD", "1.Lengthbyte:", &T::SNDUDLengthByte1Wrong, &T::SNDUDLengthByte1Twice},
        {"SND_UD", "2.Lengthbyte:", &T::SNDUDLengthByte2Wrong, &T::SNDUDLengthByte2Twice},
        {"SND_UD", "2.Startbyte:", &T::SNDUDStartByte2Wrong, &T::SNDUDStartByte2Twice},
        {"SND_UD", "C-Field:", &T::SNDUDCFieldWrong, &T::SNDUDCFieldTwice},
        {"SND_UD", "CI-Field:", &T::SNDUDCIFieldWrong, &T::SNDUDCIFieldTwice},
        {"SND_UD", "Checksum:", &T::SNDUDChecksumWrong, &T::SNDUDChecksumTwice},
        {"SND_UD", "Stopbyte:", &T::SNDUDStopByteWrong, &T::SNDUDStopByteTwice},
        {"REQ_UD", "Startbyte:", &T::REQUDStartByteWrong, &T::REQUDStartByteTwice},
        {"REQ_UD", "C-Field:", &T::REQUDCFieldWrong, &T::REQUDCFieldTwice},
        {"REQ_UD", "Checksum:", &T::REQUDChecksumWrong, &T::REQUDChecksumTwice},
        {"REQ_UD", "Stopbyte:", &T::REQUDStopByteWrong, &T::REQUDStopByteTwice},
    };
    // The grid in each group box starts its rows at 0, so the row index restarts whenever the
    // group name changes; the table must keep each group's rows together and in on-screen order.
    int rowInGroup = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        if (i > 0 && std::strcmp(rows[i - 1].group, row.group) != 0) rowInGroup = 0;
        for (int twice = 0; twice < 2; ++twice) {
            SCOPED_TRACE(std::string(row.group) + " " + row.caption +
                         (twice ? " Twice" : " Wrong"));
            // A fresh dialog from an all-zero struct for each box, so after one click only the
            // field named by that box may differ from zero.
            CPelkaTestOption dlg(PelkaTestOptionStruct{});
            // The row as the user sees it: its caption, then the two boxes.
            QGridLayout* grid = nullptr;
            for (QGroupBox* box : dlg.findChildren<QGroupBox*>())
                if (box->title() == row.group) grid = qobject_cast<QGridLayout*>(box->layout());
            ASSERT_NE(grid, nullptr);
            // Column 0 holds the caption, columns 1 and 2 the Wrong and Twice boxes.
            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(rowInGroup, 0)->widget());
            auto* check =
                qobject_cast<QCheckBox*>(grid->itemAtPosition(rowInGroup, 1 + twice)->widget());
            ASSERT_TRUE(label && check);
            EXPECT_EQ(label->text(), row.caption);
            EXPECT_EQ(check->text(), twice ? "Twice" : "Wrong");
            check->click();
            dlg.accept();
            PelkaTestOptionStruct expected{};
            // Only the named field is set, then the whole struct is compared byte for byte, which
            // also catches a box that writes a second field.
            expected.*(twice ? row.twice : row.wrong) = 1;
            EXPECT_EQ(std::memcmp(&dlg.Values(), &expected, sizeof expected), 0);
        }
        ++rowInGroup;
    }
}

TEST_F(OptionDialogs, SlaveTestShowsResetsAndWritesThroughTheSettings) {
    PelkaTestOptionStruct v{};
    v.TestOptionEnable = 0;
    v.SNDUDChecksumWrong = 1;
    v.REQUDStopByteTwice = 7; // any non-zero value is a checked box
    v.BreakOption = 7;        // selects nothing
    {
        CPelkaTestOption dlg(v);
        const CPelkaTestOption::Controls& c = dlg.controls();
        EXPECT_TRUE(c.sndUdWrong[6]->isChecked());
        EXPECT_TRUE(c.reqUdTwice[3]->isChecked());
        // BreakOption 7 has no entry in the list, so the combo has no current index, -1.
        EXPECT_EQ(c.breakOption->currentIndex(), -1);
        EXPECT_TRUE(c.disable->isChecked());
        EXPECT_FALSE(c.enable->isChecked());

        // Reset clears every Wrong and Twice box and selects the first break entry, but does not
        // touch the enable and disable switch.
        c.reset->click();
        EXPECT_FALSE(c.sndUdWrong[6]->isChecked());
        EXPECT_FALSE(c.reqUdTwice[3]->isChecked());
        EXPECT_EQ(c.breakOption->currentText(), "UART-Break off");
        EXPECT_TRUE(c.disable->isChecked()); // Reset leaves the switch alone
    }

    // BreakOption 2 selects the third entry.
    v.BreakOption = 2;
    CPelkaTestOption dlg(v);
    Show(dlg);
    const CPelkaTestOption::Controls& c = dlg.controls();
    EXPECT_EQ(c.breakOption->currentText(), "UART-Break after first received byte");
    c.enable->click();
    c.sndUdTwice[0]->click();
    c.breakOption->setCurrentIndex(1);
    // Enter cancels: nothing of this reaches the values.
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // The values still hold what the dialog was built with, because Return rejected it.
    EXPECT_EQ(dlg.Values().TestOptionEnable, 0);

    // Reads the Pelka global, which the fixture has reset to its defaults.
    CPelkaTestOption second(quarn::TakeSlaveTestOptions());
    Show(second);
    second.controls().enable->click();
    second.controls().sndUdTwice[0]->click();
    second.controls().breakOption->setCurrentIndex(1);
    ClickButton(second, QDialogButtonBox::Ok);
    ASSERT_EQ(second.result(), QDialog::Accepted);
    Settings s;
    // Writes into both the Pelka global and s; the saved file must then show the changed fields as
    // 1 and the untouched ones as 0.
    quarn::ApplySlaveTestOptions(second.Values(), s);
    EXPECT_EQ(PelkaTestOption.TestOptionEnable, 1);
    EXPECT_EQ(PelkaTestOption.SNDUDStartByte1Twice, 1);
    EXPECT_EQ(PelkaTestOption.BreakOption, 1);
    ASSERT_TRUE(quarn::SaveSettings(ini_, s));
    const std::string file = FileText(ini_);
    EXPECT_NE(file.find("SNDUDStartByte1Twice=1"), std::string::npos);
    EXPECT_NE(file.find("BreakOption=1"), std::string::npos);
    // Untouched fields are written too, as key=0, rather than left out.
    EXPECT_NE(file.find("SNDUDStartByte2Twice=0"), std::string::npos);
}

// ----- Slave Mode Properties ------------------------------------------------

TEST_F(OptionDialogs, SlaveModeShowsTheStoredValues) {
    SlaveModeSettings v; // the defaults of a first start
    v.SelectionByte = 0x56;
    v.PrimaryAddress = 17;
    v.RSPUDSignature = 0xA1B2;
    v.RSPUDStatus = 0x1234; // a byte field shows its low byte
    CPelkaSlaveValues dlg(v);
    const CPelkaSlaveValues::Controls& c = dlg.controls();
    // Status holds 0x1234 but shows 34; the other rows show the first-start defaults, each at its
    // field's width.
    struct Field {
        QLineEdit* edit;
        const char* text;
    } fields[] = {{c.cField, "08"},
                  {c.ciField, "72"},
                  {c.status, "34"},
                  {c.signature, "A1B2"},
                  {c.deviceId, "12345678"},
                  {c.manufacturer, "6A38"},
                  {c.generation, "01"},
                  {c.medium, "0E"},
                  {c.fabrication, "12345678"},
                  {c.customerA, "123456789012"},
                  {c.customerN, "777777777777"}};
    for (const Field& f : fields)
        EXPECT_EQ(f.edit->text(), f.text);
    EXPECT_EQ(c.selection->currentText(), "CI=56H");
    EXPECT_EQ(c.primaryAddress->value(), 17);
    // No data: each answer a single blank, the second hidden.
    EXPECT_EQ(c.firstData->toPlainText(), " ");
    EXPECT_TRUE(c.sameAsFirst->isChecked());
    EXPECT_EQ(c.secondData->toPlainText(), "");
    EXPECT_FALSE(c.secondData->isEnabled());

    // 99h has no entry in the selection list, so the display falls back to CI=52H.
    v.SelectionByte = 0x99;
    EXPECT_EQ(CPelkaSlaveValues(v).controls().selection->currentText(), "CI=52H");
}

TEST_F(OptionDialogs, SlaveModeFieldsAreNormalisedOnLeaving) {
    CPelkaSlaveValues dlg(SlaveModeSettings{});
    Show(dlg);
    const CPelkaSlaveValues::Controls& c = dlg.controls();
    // A single digit in a one-byte field is padded in front (5 gives F5), except the status, which
    // is padded behind (5 gives 5F). An empty CI gives 00, while an empty fabrication number gives
    // eight F. In the signature the g is dropped and 1 becomes F1FF. Data text becomes pairs each
    // followed by a blank: an odd last digit is padded with 0 (abc gives AB C0) and the non-hex
    // pair zz is dropped.
    struct Case {
        QWidget* field;
        const char* typed;
        const char* shown;
    } cases[] = {
        {c.cField, "5", "F5"},           {c.ciField, "", "00"},
        {c.ciField, " 7", "F7"},         {c.status, "5", "5F"},
        {c.signature, "g1", "F1FF"},     {c.deviceId, "1234", "1234FFFF"},
        {c.medium, "ab", "AB"},          {c.customerA, "1234", "1234FFFFFFFF"},
        {c.fabrication, "", "FFFFFFFF"}, {c.firstData, "0c1378", "0C 13 78 "},
        {c.firstData, "abc", "AB C0 "},  {c.firstData, "0C 13 zz 7", "0C 13 70 "},
        {c.firstData, "", ""},
    };
    // Each case types into its field and leaves it by focusing the selection combo, which triggers
    // the normalisation.
    for (const Case& k : cases) {
        Type(k.field, k.typed, c.selection);
        const QString shown = qobject_cast<QLineEdit*>(k.field)
                                  ? qobject_cast<QLineEdit*>(k.field)->text()
                                  : qobject_cast<QPlainTextEdit*>(k.field)->toPlainText();
        EXPECT_EQ(shown, k.shown) << k.typed;
    }
    // The edits refuse more than their width.
    Type(c.deviceId, "123456789A", c.selection);
    EXPECT_EQ(c.deviceId->text(), "12345678");
    // The field refuses the 801st digit; the remaining 800 digits form 400 pairs of three shown
    // characters each, 1200 in all.
    Type(c.firstData, QString(801, '1'), c.selection);
    EXPECT_EQ(c.firstData->toPlainText().size(), 1200); // 800 digits, a blank after each pair
}

TEST_F(OptionDialogs, SlaveModeOkPacksTheAnswersAndSameAsKeepsTheSecond) {
    SlaveModeSettings v;
    v.RSPUDData = "01 02 03 04 05 06 0A 0B ";
    v.RSPUDDataLen = 0x06020006; // six bytes, no separate second part, two bytes at 6
    {
        // Left untouched, OK must return the data and packed length exactly as stored, including
        // the second answer's bytes 0A 0B that were never shown.
        CPelkaSlaveValues dlg(v);
        Show(dlg);
        const CPelkaSlaveValues::Controls& c = dlg.controls();
        EXPECT_EQ(c.firstData->toPlainText(), "01 02 03 04 05 06 ");
        EXPECT_EQ(c.secondData->toPlainText(), "");
        ClickButton(dlg, QDialogButtonBox::Ok);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Values().RSPUDData, "01 02 03 04 05 06 0A 0B ");
        EXPECT_EQ(static_cast<uint32_t>(dlg.Values().RSPUDDataLen), 0x06020006u);
    }
    CPelkaSlaveValues dlg(v);
    Show(dlg);
    const CPelkaSlaveValues::Controls& c = dlg.controls();
    // sameAsFirst starts checked because the packed length has no separate second part; unchecking
    // it shows the stored second answer 0A 0B.
    c.sameAsFirst->click();
    EXPECT_TRUE(c.secondData->isEnabled());
    EXPECT_EQ(c.secondData->toPlainText(), "0A 0B ");
    Type(c.secondData, "0a0b0c", c.selection);
    c.sameAsFirst->click(); // hidden again, not lost
    EXPECT_EQ(c.secondData->toPlainText(), "");
    c.sameAsFirst->click();
    EXPECT_EQ(c.secondData->toPlainText(), "0A 0B 0C ");
    // Replaces the first answer; the second answer, now kept separate, follows it in RSPUDData.
    Type(c.firstData, "6868", c.selection);
    ClickButton(dlg, QDialogButtonBox::Ok);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Values().RSPUDData, "68 68 0A 0B 0C ");
    // Packed: the first length 2 in the lowest and highest bytes, the second length 3 in the third
    // byte, and 01 in the second byte for a separate second part, against 00 there in 0x06020006.
    EXPECT_EQ(static_cast<uint32_t>(dlg.Values().RSPUDDataLen), 0x02030102u);
}

TEST_F(OptionDialogs, SlaveModeOkWritesTheSectionAndCancelNothing) {
    SlaveModeSettings stored;
    // The file as saved from defaults; Cancel must leave it identical.
    ASSERT_TRUE(quarn::SaveSlaveModeSettings(ini_, stored));
    const std::string before = FileText(ini_);

    SlaveModeSettings loaded;
    ASSERT_TRUE(quarn::LoadSlaveModeSettings(ini_, loaded));
    {
        CPelkaSlaveValues dlg(loaded);
        Show(dlg);
        Type(dlg.controls().deviceId, "87654321", dlg.controls().selection);
        ClickButton(dlg, QDialogButtonBox::Cancel);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(FileText(ini_), before);

    CPelkaSlaveValues dlg(loaded);
    Show(dlg);
    const CPelkaSlaveValues::Controls& c = dlg.controls();
    c.selection->setCurrentIndex(3);
    Type(c.primaryAddress, "300", c.selection); // the up-down's bound
    // Hex fields of several bytes are padded with F behind on leave: 1234 becomes 1234FFFF, and
    // the generation's 9 becomes 9F.
    Type(c.deviceId, "1234", c.selection);
    Type(c.manufacturer, "2c2d", c.selection);
    Type(c.signature, "0102", c.selection);
    Type(c.generation, "9", c.selection);
    Type(c.medium, "07", c.selection);
    Type(c.fabrication, "00000042", c.selection);
    Type(c.customerN, "1", c.selection);
    Type(c.firstData, "0c1378563412", c.selection);
    // Emptied without being left: OK takes the replacements of empty fields.
    c.cField->setText("");
    c.ciField->setText("");
    c.status->setText("");
    // OK itself replaces the three emptied fields with 08, 73 and 00, as loaded back below; the 73
    // differs from the 72 shown at first start.
    ClickButton(dlg, QDialogButtonBox::Ok);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // Only the values of an accepted dialog are saved.
    ASSERT_TRUE(quarn::SaveSlaveModeSettings(ini_, dlg.Values()));

    SlaveModeSettings back;
    ASSERT_TRUE(quarn::LoadSlaveModeSettings(ini_, back));
    EXPECT_EQ(back.RSPUDCField, 0x08);
    EXPECT_EQ(back.RSPUDCIField, 0x73);
    EXPECT_EQ(back.RSPUDStatus, 0);
    EXPECT_EQ(back.SelectionByte, 0x55);
    EXPECT_EQ(back.PrimaryAddress, 255);
    EXPECT_EQ(static_cast<uint32_t>(back.RSPUDDeviceID), 0x1234FFFFu);
    EXPECT_EQ(back.RSPUDManufacturerID, 0x2C2D);
    EXPECT_EQ(back.RSPUDSignature, 0x0102);
    EXPECT_EQ(back.RSPUDGeneration, 0x9F);
    EXPECT_EQ(back.RSPUDMedium, 0x07);
    EXPECT_EQ(back.RSPUDFabricationNum, "00000042");
    EXPECT_EQ(back.RSPUDCustomerLocation, "123456789012");
    EXPECT_EQ(back.RSPUDCustomerNumber, "1FFFFFFFFFFF");
    // The hidden second answer was empty, shown as its single blank.
    EXPECT_EQ(back.RSPUDData, "0C 13 78 56 34 12  ");
    // Six data bytes in the lowest and highest bytes, a second length of 0 and 00 for no separate
    // part.
    EXPECT_EQ(static_cast<uint32_t>(back.RSPUDDataLen), 0x06000006u);
    const std::string file = FileText(ini_);
    EXPECT_NE(file.find("[PelkaSlaveMode]"), std::string::npos);
    // The CI field is stored as a decimal number, and 115 is 73h.
    EXPECT_NE(file.find("RSPUDCIField=115"), std::string::npos);
}

TEST_F(OptionDialogs, SlaveModeDataRecordButtonsAppendTheEditorsText) {
    SlaveModeSettings v;
    v.RSPUDData = "2F 0A 0B ";
    // One byte, 2F, for the first answer and a separate second part of two bytes, 0A 0B.
    v.RSPUDDataLen = quarn::PackSlaveAnswerLength(1, true, 2);
    CPelkaSlaveValues dlg(v);
    const CPelkaSlaveValues::Controls& c = dlg.controls();
    // Without an editor there is nothing to open.
    EXPECT_FALSE(c.firstRecord->isEnabled());
    EXPECT_FALSE(c.secondRecord->isEnabled());

    std::vector<int> opened;
    bool confirm = true;
    // The stub records which set it was asked to open and returns the text to append, or nullopt
    // as a cancelled editor would.
    dlg.SetDataRecordEditor([&](int set) -> std::optional<std::string> {
        opened.push_back(set);
        if (!confirm) return std::nullopt;
        // Set 3 serves the first answer and set 4 the second; the returned text is normalised
        // before it is appended, so 01fd17 00 becomes 01 FD 17 00.
        return set == 3 ? "0C 13 78 56 34 12 " : "01fd17 00";
    });
    Show(dlg);
    // Setting an editor enables the buttons; the second one only while the second answer is
    // separate.
    EXPECT_TRUE(c.secondRecord->isEnabled());
    c.firstRecord->click();
    c.secondRecord->click();
    confirm = false;
    c.firstRecord->click(); // Cancel in the editor: nothing appended
    EXPECT_EQ(opened, (std::vector<int>{3, 4, 3}));
    EXPECT_EQ(c.firstData->toPlainText(), "2F 0C 13 78 56 34 12 ");
    EXPECT_EQ(c.secondData->toPlainText(), "0A 0B 01 FD 17 00 ");
    c.sameAsFirst->click();
    // Checking sameAsFirst also disables the second record button, along with the hidden answer.
    EXPECT_FALSE(c.secondRecord->isEnabled());
    c.sameAsFirst->click();
    EXPECT_EQ(c.secondData->toPlainText(), "0A 0B 01 FD 17 00 ");
}

TEST_F(OptionDialogs, SlaveModeOpensTheDataRecordEditorOnSetsThreeAndFour) {
    quarn::DataRecordSet sets[quarn::kDataRecordSetCount];
    // Set 3 gets one stored record, from which the real editor builds the text checked below.
    quarn::StoredDataRecord& r = sets[3].Records[0];
    r = quarn::NewDataRecord();
    quarn::SetDataFieldIndex(r, quarn::kDrB8);
    quarn::SetVifCode(r, 0x13);
    std::snprintf(r.Value, sizeof r.Value, "%s", "12345678");
    SlaveModeSettings v;
    v.RSPUDData = "2F 0A ";
    v.RSPUDDataLen = quarn::PackSlaveAnswerLength(1, true, 1);
    CPelkaSlaveValues dlg(v);
    // RecordSetEditor opens the real data-record dialog on the requested set, modal over dlg.
    dlg.SetDataRecordEditor(CPelkaSlaveValues::RecordSetEditor(sets, &dlg));
    Show(dlg);
    const CPelkaSlaveValues::Controls& c = dlg.controls();

    // Confirms or cancels the editor once it is up; tells which set it showed.
    auto answerEditor = [](bool ok, QString* title) {
        // A zero timeout fires once the editor's modal loop is processing events, after click()
        // has opened it; without the timer click() would not return until the editor closed.
        QTimer::singleShot(0, [ok, title] {
            auto* editor = qobject_cast<CDataRecord*>(QApplication::activeModalWidget());
            // With no editor up, the title stays empty, and the check after the click fails.
            if (editor == nullptr) return;
            *title = editor->windowTitle();
            ok ? editor->accept() : editor->reject();
        });
    };
    QString title;
    answerEditor(true, &title);
    c.firstRecord->click();
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(c.firstData->toPlainText(), "2F 0C 13 78 56 34 12 ");
    EXPECT_EQ(sets[3].Text, "0C 13 78 56 34 12 "); // the set is kept for the next time

    // A copy taken before the cancelled run shows that cancelling leaves set 4's text and record
    // count as they were.
    const quarn::DataRecordSet before = sets[4];
    answerEditor(false, &title);
    c.secondRecord->click();
    EXPECT_EQ(c.secondData->toPlainText(), "0A ");
    EXPECT_EQ(sets[4].Text, before.Text);
    EXPECT_EQ(sets[4].Count, before.Count);
}

TEST_F(OptionDialogs, SlaveModeOkRefusesAnAnswerBeyondItsWidth) {
    CPelkaSlaveValues dlg(SlaveModeSettings{});
    Show(dlg);
    const CPelkaSlaveValues::Controls& c = dlg.controls();
    Type(c.firstData, QString(800, 'a'), c.selection); // 1200 characters once normalised
    QString message;
    // The warning is modal, so it is answered from a timer, as the record editor is.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    ClickButton(dlg, QDialogButtonBox::Ok);
    EXPECT_EQ(message, "Please enter no more than 800 characters.");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected); // not accepted (yet)
    // Shortened, the answer is taken.
    dlg.activateWindow();
    QApplication::processEvents();
    Type(c.firstData, "aa", c.selection);
    ClickButton(dlg, QDialogButtonBox::Ok);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // AA is the first answer, followed by the single blank of the empty hidden second answer.
    EXPECT_EQ(dlg.Values().RSPUDData, "AA  ");
}

TEST_F(OptionDialogs, HelpButtonsShowTheirSectionOfTheOptionsPage) {
    CPelkaOptions mbus(quarn::TakeMBusOptions(65));
    CPelkaTestOption test(quarn::TakeSlaveTestOptions());
    CPelkaSlaveValues slave(SlaveModeSettings{});
    // Each help button must open a help window parented to its dialog, pointed at that dialog's
    // anchor of the options page and showing text from that section.
    struct Case {
        QDialog* dlg;
        QPushButton* help;
        const char* anchor;
        const char* words;
    } cases[] = {
        {&mbus, mbus.controls().help, "options.html#mbus", "typed as ABC has the length 3"},
        {&test, test.controls().help, "options.html#slavetest", "WARNING: Slave Test Options"},
        {&slave, slave.controls().help, "options.html#slavemode", "0C 13 78"},
    };
    for (const Case& k : cases) {
        k.help->click();
        // findChild searches recursively, so the help window must be a descendant of the dialog.
        auto* window = k.dlg->findChild<quarn::HelpWindow*>();
        ASSERT_NE(window, nullptr) << k.anchor;
        EXPECT_TRUE(window->CurrentSource().endsWith(k.anchor))
            << window->CurrentSource().toStdString();
        EXPECT_TRUE(window->findChild<QTextBrowser*>()->toPlainText().contains(k.words))
            << k.anchor;
    }
}

TEST(OptionValues, PackedAnswerLength) {
    // The first length 300 appears cut to its low byte 2Ch in both the lowest and highest byte,
    // and the second length 257 keeps only its low byte, 01.
    EXPECT_EQ(static_cast<uint32_t>(quarn::PackSlaveAnswerLength(6, false, 2)), 0x06020006u);
    EXPECT_EQ(static_cast<uint32_t>(quarn::PackSlaveAnswerLength(300, true, 257)), 0x2C01012Cu);
    // With same-as-first checked the hidden second answer is still kept: 6 + 2 bytes at three
    // characters each give 24.
    quarn::SlaveModeTexts t;
    t.FirstData = "01 02 03 04 05 06 ";
    t.HiddenSecondData = "0A 0B ";
    t.SameAsFirst = true;
    SlaveModeSettings v;
    quarn::ReadSlaveModeTexts(t, v);
    EXPECT_EQ(v.RSPUDData.size(), 24u);
    EXPECT_EQ(static_cast<uint32_t>(v.RSPUDDataLen), 0x06020006u);
    EXPECT_EQ(v.RSPUDCField, 0x08); // empty texts
    EXPECT_EQ(v.RSPUDCIField, 0x73);
    EXPECT_EQ(v.RSPUDDeviceID, 0);
}

} // namespace
