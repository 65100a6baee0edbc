// The calculations window as the user works it, offscreen: typing into one
// field fills the other, DES runs on its buttons, the main window opens one
// modeless window.
#include "../support/OffscreenApp.h"
#include "calc/qt/Auxilliary.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/Pelka.h"
#include "widgets/qt/MainWindowParts.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CalculationsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        PelkaResetGlobals();
    }
    void TearDown() override { PelkaResetGlobals(); }

    static void Show(QWidget& w) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QApplication::processEvents();
    }
    // Replaces the field's text key by key, as a user does.
    static void Type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QApplication::processEvents();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

TEST_F(CalculationsWindow, TypingConvertsIntoTheOtherField) {
    Auxilliary window;
    Show(window);
    const auto& c = window.controls();
    EXPECT_EQ(window.windowTitle(), "M-Bus Media / Manufacturer ID / Date Formats");

    struct Case {
        QLineEdit* typed;
        const char* text;
        QLineEdit* other;
        const char* shown;
    } cases[] = {
        {c.manufacturerText, "ABC", c.manufacturerHex, "0443"},
        {c.manufacturerText, "ZZZZ", c.manufacturerHex, "6B5A"}, // three letters at most
        {c.manufacturerHex, "0443", c.manufacturerText, "ABC"},
        {c.manufacturerHex, "0G43", c.manufacturerText, ""},
        {c.dateF, "31.12.08 23:59", c.dateFHex, "3B 17 1F 1C"},
        {c.dateF, "31.12.08 23:59S", c.dateFHex, "3B 97 1F 1C"},
        {c.dateF, "", c.dateFHex, "00 00 01 01"},
        {c.dateFHex, "00 0C 21 C1", c.dateF, "01.01.97 12:00"},
        {c.dateFHex, "3B 97 1F 1Cxx", c.dateF, "S31.12.08 23:59"}, // 11 characters at most
        {c.dateFHex, "3B 97 1Z", c.dateF, ""},
        {c.dateG, "31.12.08", c.dateGHex, "1F 1C"},
        {c.dateGHex, "21 C1", c.dateG, "01.01.97"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // Something else there first, to see the field change.
        k.other->setText(QStringLiteral("x"));
        Type(k.typed, QString::fromUtf8(k.text));
        EXPECT_EQ(k.other->text().toStdString(), k.shown);
        // The typed field keeps what was typed (up to its limit), and its
        // cursor stays at the end for the next key.
        EXPECT_TRUE(QString::fromUtf8(k.text).startsWith(k.typed->text()));
        EXPECT_EQ(k.typed->cursorPosition(), k.typed->text().size());
    }

    // Key by key: every intermediate text converts too.
    Type(c.manufacturerText, QStringLiteral("A"));
    // "A" and two blanks: a blank is no letter and wraps the code around.
    EXPECT_EQ(c.manufacturerHex->text(), "FFE0");
    QTest::keyClicks(c.manufacturerText, QStringLiteral("BC"));
    EXPECT_EQ(c.manufacturerHex->text(), "0443");
    QTest::keyClick(c.manufacturerText, Qt::Key_Backspace);
    EXPECT_EQ(c.manufacturerHex->text(), "0420");
}

TEST_F(CalculationsWindow, MediaListsAndTheStartingKey) {
    DESKey0 = 0x13;
    DESKey1 = DESKey2 = DESKey3 = DESKey4 = DESKey5 = DESKey6 = 0x00;
    DESKey7 = 0xF1;
    PelkaLanguage = 1;
    Auxilliary window;
    const auto& c = window.controls();
    EXPECT_EQ(c.desKey->text(), "13" + QString(12, QLatin1Char('0')) + "F1");
    ASSERT_EQ(c.fixedMedia->count(), 16);
    ASSERT_EQ(c.variableMedia->count(), 64);
    EXPECT_EQ(c.fixedMedia->itemText(7), "07     Wasser");
    EXPECT_EQ(c.variableMedia->itemText(4), "04     Wärme_(Rücklauf)");
    EXPECT_EQ(c.variableMedia->itemText(63).left(7), "3F     ");
}

TEST_F(CalculationsWindow, DesButtonsWorkOnTheFieldsAndLeaveTheLibraryKeyAlone) {
    DESKey0 = 0x55;
    DESKey1 = 0x00;
    Auxilliary window;
    Show(window);
    const auto& c = window.controls();

    // Leaving a field tidies it: 16 digits, upper case, F filled in.
    Type(c.desKey, QStringLiteral("13 34 57 79 9b"));
    Type(c.desIv, QStringLiteral(""));
    EXPECT_EQ(c.desKey->text(), "133457799BFFFFFF");
    Type(c.desData, QStringLiteral("0"));
    EXPECT_EQ(c.desIv->text(), "FFFFFFFFFFFFFFFF");

    Type(c.desKey, QStringLiteral("133457799bbcdff1"));
    Type(c.desIv, QStringLiteral("1111111111111111"));
    Type(c.desData, QStringLiteral("1032547698BADCFE"));
    QTest::mouseClick(c.encrypt, Qt::LeftButton);
    EXPECT_EQ(c.desKey->text(), "133457799BBCDFF1");
    EXPECT_EQ(c.desData->text(), "85E813540F0AB405");
    QTest::mouseClick(c.decrypt, Qt::LeftButton);
    EXPECT_EQ(c.desData->text(), "1032547698BADCFE");

    // A button pressed without taking the focus (as its shortcut does): the
    // untidy field the focus is still in counts as left.
    Type(c.desIv, QStringLiteral("0000000000000000"));
    Type(c.desData, QStringLiteral("0123456789abcdef"));
    c.encrypt->click();
    EXPECT_EQ(c.desData->text(), "85E813540F0AB405");
    c.decrypt->click();
    EXPECT_EQ(c.desData->text(), "0123456789ABCDEF");

    // Enter in a field is no button click.
    Type(c.desData, QStringLiteral("0123456789ABCDEF"));
    QTest::keyClick(c.desData, Qt::Key_Return);
    EXPECT_EQ(c.desData->text(), "0123456789ABCDEF");
    EXPECT_TRUE(window.isVisible());

    EXPECT_EQ(DESKey0, 0x55);
    EXPECT_EQ(DESKey1, 0x00);
}

TEST_F(CalculationsWindow, HelpShowsTheCalculationsPage) {
    Auxilliary window;
    Show(window);
    window.controls().help->click();
    auto* help = window.findChild<quarn::HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->CurrentSource().endsWith("calculations.html"))
        << help->CurrentSource().toStdString();
}

TEST_F(CalculationsWindow, MainWindowKeepsOneModelessWindow) {
    QTemporaryDir dirs;
    qputenv("XDG_CONFIG_HOME", dirs.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dirs.filePath(QStringLiteral("data")).toUtf8());
    CQuarnDlg dlg;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Busy(); }, 2000));
    DESKey0 = 0xAB;
    dlg.OpenCalculations();
    auto windows = dlg.findChildren<Auxilliary*>();
    ASSERT_EQ(windows.size(), 1);
    QPointer<Auxilliary> first = windows.front();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->controls().desKey->text().startsWith("AB"));
    // The main window keeps working while it is open.
    EXPECT_TRUE(dlg.isEnabled());

    first->controls().manufacturerText->setText(QStringLiteral("XYZ"));
    dlg.OpenCalculations();
    EXPECT_EQ(dlg.findChildren<Auxilliary*>().size(), 1);
    EXPECT_EQ(first->controls().manufacturerText->text(), "XYZ");

    // Closed, it is gone; the next one starts from the library's key again.
    QTest::keyClick(first, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    DESKey0 = 0xCD;
    dlg.OpenCalculations();
    windows = dlg.findChildren<Auxilliary*>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows.front()->controls().desKey->text().startsWith("CD"));
    EXPECT_TRUE(windows.front()->controls().manufacturerText->text().isEmpty());
}

} // namespace
