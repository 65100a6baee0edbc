// The main window's own rules, offscreen, without a bus: COM set activation,
// check-box rules, the title, context help and the settings round trip.
#include "../support/OffscreenApp.h"
#include "config/Settings.h"
#include "config/qt/SettingsPath.h"
#include "mainwindow/qt/CQuarnDlg.h"
#include "pelka/MBLayer7.h"
#include "pelka/Pelka.h"
#include "widgets/qt/MainWindowParts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <pty.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test points the XDG folders into its own temporary directory, calls PelkaResetGlobals and
// then opens a fresh window, so settings written by one test are never read by another.
class WindowControls : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        qputenv("XDG_CONFIG_HOME", dirs_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dirs_.filePath(QStringLiteral("data")).toUtf8());
        PelkaResetGlobals();
        // Opening happens in SetUp, so every test begins with a window that has stopped being
        // busy.
        Open();
    }
    // The window is destroyed first, then the device that a test gave to port 9 is cleared, so the
    // mapping does not reach the next test.
    void TearDown() override {
        dlg_.reset();
        MBSetPortDevice(9, nullptr);
    }
    void Open() {
        dlg_ = std::make_unique<CQuarnDlg>();
        // This ASSERT returns only from Open, so a window still busy after 2 s is recorded as a
        // failure while the caller carries on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Busy(); }, 2000));
    }
    // A missing widget is reported by name as a non-fatal failure, and null is returned.
    template <class T> T* Find(const char* name) {
        T* w = dlg_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The match is on the exact text, including the & mnemonic; when no action matches, a failure
    // is added and null is returned.
    QAction* MenuAction(const QString& text) {
        for (QAction* a : dlg_->findChildren<QAction*>())
            if (a->text() == text) return a;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }

    QTemporaryDir dirs_;
    std::unique_ptr<CQuarnDlg> dlg_;
};

// Port 9 is first mapped to a path that does not exist. Selecting set 0 then leaves the port
// closed, checks comRadio4 as the active set and disables all six request controls. Mapping port 9
// to a pseudo-terminal and selecting set 0 again opens it and enables them.
TEST_F(WindowControls, MissingPortFallsBackToComOffAndAWorkingOneEnablesTheRequests) {
    auto requestButtons = [&] {
        std::vector<bool> enabled;
        for (const char* b :
             {"sndNkeButton", "sndUdButton", "reqUd1Button", "reqUd2Button", "slaveSelectButton"})
            enabled.push_back(Find<QPushButton>(b)->isEnabled());
        enabled.push_back(MenuAction(QStringLiteral("M-Bus &Slave"))->isEnabled());
        return enabled;
    };
    dlg_->CurrentSettings().Com[0].COMPort = 9;
    // Called after COMPort changes; the set's label is later expected to read Com9,8,1,E,3.
    quarn::RebuildShortForms(dlg_->CurrentSettings().Com[0]);
    MBSetPortDevice(9, "/nonexistent/ttyNothing");
    dlg_->SelectComSet(0);
    EXPECT_FALSE(dlg_->ComOpen());
    EXPECT_TRUE(Find<QRadioButton>("comRadio4")->isChecked());
    // Six entries: the five request buttons plus the M-Bus Slave menu action.
    EXPECT_EQ(requestButtons(), std::vector<bool>(6, false));
    EXPECT_TRUE(Find<QRadioButton>("comRadio4")->property("activeSet").toBool());

    int master = -1, slave = -1;
    char name[256] = {};
    // openpty gives a real terminal device that the window can open, with no bus behind it.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    MBSetPortDevice(9, name);
    dlg_->SelectComSet(0);
    EXPECT_TRUE(dlg_->ComOpen());
    EXPECT_TRUE(Find<QRadioButton>("comRadio0")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("comRadio0")->property("activeSet").toBool());
    EXPECT_EQ(Find<QRadioButton>("comRadio0")->palette().color(QPalette::WindowText),
              QColor(0, 0, 255));
    EXPECT_EQ(requestButtons(), std::vector<bool>(6, true));
    EXPECT_TRUE(Find<QRadioButton>("comRadio0")->text().startsWith(QStringLiteral("&0 ")));
    EXPECT_EQ(Find<QLabel>("comText0")->text(), QStringLiteral("Com9,8,1,E,3"));
    // The window goes before the pseudo-terminal's ends are closed.
    dlg_.reset();
    close(master);
    close(slave);
}

TEST_F(WindowControls, CustomerBoxesHideTheIdentityFields) {
    // isVisibleTo asks about visibility relative to the window, which works although the window is
    // never shown.
    auto visible = [&](const char* name) { return Find<QWidget>(name)->isVisibleTo(dlg_.get()); };
    Find<QCheckBox>("fabCheck")->setChecked(true);
    EXPECT_TRUE(visible("idEdit"));
    EXPECT_TRUE(visible("fabEdit"));
    EXPECT_FALSE(visible("custAddrEdit"));
    Find<QCheckBox>("custAddrCheck")->setChecked(true);
    // With the customer-address box ticked, every identity field is hidden, the fab box included,
    // and only the customer-address field shows.
    for (const char* hidden : {"idEdit", "manEdit", "genEdit", "medEdit", "fabEdit", "fabCheck"})
        EXPECT_FALSE(visible(hidden)) << hidden;
    EXPECT_TRUE(visible("custAddrEdit"));
    EXPECT_FALSE(visible("custNoEdit"));
    Find<QCheckBox>("custAddrCheck")->setChecked(false);
    EXPECT_TRUE(visible("idEdit"));
    EXPECT_TRUE(visible("fabEdit")); // its box is still ticked
    Find<QCheckBox>("difCheck")->setChecked(false);
    EXPECT_FALSE(visible("difEdit"));
}

// The warning needs both parts. Ticking the option with no fault chosen keeps the plain title, and
// so does choosing a fault with the option off. Only with both is the warning appended after 46
// spaces.
TEST_F(WindowControls, TitleWarnsOnlyWhileATestFaultIsEnabled) {
    QAction* enable = MenuAction(QStringLiteral("&Enable Slave Test Options"));
    ASSERT_NE(enable, nullptr);
    enable->setChecked(true); // no fault chosen yet
    EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("M-Bus"));
    PelkaTestOption.REQUDChecksumWrong = 1;
    enable->setChecked(false);
    EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("M-Bus"));
    enable->setChecked(true);
    EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("M-Bus") + QString(46, QLatin1Char(' ')) +
                                       QStringLiteral("WARNING: Slave Test Options Active !"));
    EXPECT_EQ(PelkaTestOption.TestOptionEnable, 1);
}

TEST_F(WindowControls, ContextHelpOpensTheTopicOfTheClickedGroup) {
    struct Case {
        const char* widget;
        const char* topic;
    } cases[] = {{"reqUd2Button", "main.html#requests"},
                 {"idEdit", "main.html#secondary"},
                 {"comRadio2", "main.html#com"},
                 {"transmissionList", "main.html#transmissions"}};
    for (const Case& c : cases) {
        QWidget* w = Find<QWidget>(c.widget);
        // A help event carries a local and a global position; the global one is derived from the
        // same point with mapToGlobal.
        QHelpEvent help(QEvent::WhatsThis, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(w, &help);
        auto* window = dlg_->findChild<quarn::HelpWindow*>();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->CurrentSource().endsWith(QLatin1String(c.topic)))
            << window->CurrentSource().toStdString();
        EXPECT_TRUE(window->isVisible());
    }
}

// reject() normalises the fields and writes the settings, and Open then builds a second window
// from them. The ID "1234" comes back padded with F to eight digits as "1234FFFF", and the CI "5"
// comes back as "F5".
TEST_F(WindowControls, FieldsAndListSettingsSurviveARestart) {
    Find<QSpinBox>("addressSpin")->setValue(17);
    Find<QLineEdit>("idEdit")->setText(QStringLiteral("1234"));
    Find<QLineEdit>("ciEdit")->setText(QStringLiteral("5"));
    Find<QCheckBox>("fabCheck")->setChecked(true);
    dlg_->setGeometry(QRect(100, 120, 900, 700));
    dlg_->reject(); // Exit: fields normalised, settings written
    Open();         // the stored placement comes back with the first tick
    EXPECT_EQ(dlg_->geometry(), QRect(100, 120, 900, 700));
    EXPECT_EQ(Find<QSpinBox>("addressSpin")->value(), 17);
    EXPECT_EQ(Find<QLineEdit>("idEdit")->text(), QStringLiteral("1234FFFF"));
    EXPECT_EQ(Find<QLineEdit>("ciEdit")->text(), QStringLiteral("F5"));
    EXPECT_TRUE(Find<QCheckBox>("fabCheck")->isChecked());
    EXPECT_EQ(dlg_->CurrentMode(), quarn::ProgramMode::Master); // every start is in master mode
}

// The groups keep their widths whatever the lists hold: a restart with a
// slave list of long entries does not squeeze the request group.
TEST_F(WindowControls, RequestGroupKeepsItsWidthAcrossARestartWithASlaveList) {
    // The width is taken from the first shown window. The restart then loads 24 long slave
    // entries, and the request group must come back with the same width.
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    const int first = Find<QWidget>("requestGroup")->width();
    std::vector<std::string> entries;
    // For i = 0 an entry begins "010 12345610 QBX"; i runs to 23, so the numbers reach 033 and
    // 12345633.
    for (int i = 0; i < 24; ++i)
        entries.push_back("0" + std::to_string(10 + i) + " 123456" + std::to_string(10 + i) +
                          " QBX 01 Heat/inlet FFFFFFFFFFFF FFFFFFFFFFFF 14.12.2026 10:30:00 "
                          "00014527");
    quarn::Settings s;
    // reject() writes the settings file first, so LoadSettings finds it. Its slave list is then
    // replaced and saved before the window is opened again.
    dlg_->reject();
    const std::string ini = quarn::DefaultSettingsPath();
    ASSERT_TRUE(quarn::LoadSettings(ini, s));
    s.SlaveList = entries;
    std::string why;
    ASSERT_TRUE(quarn::SaveSettings(ini, s, &why)) << why;
    Open();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    // The combo holds one item more than the 24 stored entries.
    ASSERT_EQ(Find<QComboBox>("slaveCombo")->count(), 25);
    EXPECT_EQ(Find<QWidget>("requestGroup")->width(), first);
}

// On a first start the data-record list has room for a whole typical
// answer of a dozen records.
TEST_F(WindowControls, FirstStartShowsADozenRecordRows) {
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    auto* records = Find<QTableView>("recordList");
    // Twelve rows are needed: the header height plus 12 default row heights. It is compared with
    // the viewport plus the header, because the viewport excludes the header.
    const int needed = records->horizontalHeader()->height() +
                       12 * records->verticalHeader()->defaultSectionSize();
    EXPECT_GE(records->viewport()->height() + records->horizontalHeader()->height(), needed);
    EXPECT_GE(Find<QTableView>("transmissionList")->height(),
              4 * records->verticalHeader()->defaultSectionSize());
}

TEST_F(WindowControls, EveryMenuEntryIsEnabledWhileIdle) {
    for (const char* text : {"Reset &Transmission List", "Reset &Slave List", "Sho&w Slave List",
                             "&About", "&Data Records...", "&Command Lists...", "&M-Bus Scripts...",
                             "C&alculations...", "&Remote Connection...", "C&PURepeater Slave List",
                             "&M-Bus...", "M-Bus (Slave &Test)...", "Sl&ave Mode Properties..."})
        EXPECT_TRUE(MenuAction(QString::fromLatin1(text))->isEnabled()) << text;
}

// The lists' exports are in the File menu too, not only in the lists'
// right-click menus.
TEST_F(WindowControls, FileMenuOffersTheListExports) {
    // The File menu is found by its mnemonic text in the menu bar. aboutToShow is emitted by hand,
    // as if the menu opened, before its submenus are read.
    QMenu* file = nullptr;
    for (QAction* a : dlg_->findChild<QMenuBar*>()->actions())
        if (a->text() == QStringLiteral("&File")) file = a->menu();
    ASSERT_NE(file, nullptr);
    emit file->aboutToShow();
    // Entries are grouped by submenu title; separators and top-level actions without a submenu are
    // left out.
    std::map<QString, std::vector<QString>> entries;
    for (QAction* a : file->actions())
        if (QMenu* sub = a->menu())
            for (QAction* e : sub->actions())
                if (!e->isSeparator()) entries[a->text()].push_back(e->text());
    EXPECT_EQ(
        entries[QStringLiteral("&Transmission List")],
        (std::vector<QString>{"Copy &All", "Copy &Selection", "F&ile (All)", "&File (Selection)",
                              "&Excel (All)", "Ex&cel (Selection)", "Save &directly to file"}));
    EXPECT_EQ(entries[QStringLiteral("&Data-Record List")],
              (std::vector<QString>{"Copy &All", "Copy &Selection", "&Excel (All)",
                                    "Ex&cel (Selection)"}));
    EXPECT_EQ(entries[QStringLiteral("&Slave List")],
              (std::vector<QString>{"Copy &All", "&Excel (All)"}));
    EXPECT_EQ(file->actions().back()->text(), QStringLiteral("E&xit"));
}

// Pixels of the field that are drawn in the mark's red.
int RedPixels(QWidget* field) {
    // A pixel counts as the mark's red when red is above 150 and green and blue are both below 90,
    // in a grab of the field as drawn.
    const QImage image = field->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
    return red;
}

// What the conversion will skip is marked while it is typed; the
// conversion itself still takes what it can.
TEST_F(WindowControls, DataFieldMarksWhatItsConversionSkips) {
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    auto* data = Find<QLineEdit>("dataEdit");
    auto* format = Find<QComboBox>("formatCombo");
    // The format is the combo index: 0 is HEX, 1 is ASC, 5 is I 2 and 11 is B 4, as the case
    // comments name them. marked expects both red pixels and the tooltip's "struck out in red"
    // note.
    const struct {
        int format;
        const char* typed;
        bool marked;
    } cases[] = {
        {0, "hello world zz 12 G7", true}, // HEX
        {0, "0e 0d 12 07", false},
        {1, "hello world", false}, // ASC takes every character
        {5, "300 kWh", true},      // I 2: the unit is not read
        {5, "-300", false},
        {11, "12x4", true}, // B 4: x becomes 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        format->setCurrentIndex(c.format);
        data->setFocus();
        data->clear();
        QTest::keyClicks(data, QLatin1String(c.typed));
        EXPECT_EQ(RedPixels(data) > 0, c.marked);
        EXPECT_EQ(data->toolTip().contains(QStringLiteral("struck out in red")), c.marked);
    }
    // Moving the focus to the address converts the text. In HEX only hex digits survive: "hello"
    // keeps e, giving 0E; "world" keeps d, giving 0D; "zz" gives nothing; "12" stays 12; "G7"
    // keeps 7, giving 07. No red is left after the conversion.
    format->setCurrentIndex(0);
    data->setText(QStringLiteral("hello world zz 12 G7"));
    Find<QSpinBox>("addressSpin")->setFocus();
    EXPECT_EQ(data->text(), QStringLiteral("0E 0D 12 07 "));
    EXPECT_EQ(RedPixels(data), 0);
}

// A third digit that leaves the address range is refused where it is
// typed, and the status line says why.
TEST_F(WindowControls, AddressRefusesADigitPastItsRangeAndSaysSo) {
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    auto* address = Find<QSpinBox>("addressSpin");
    address->setFocus();
    // Everything is selected so that the typed digits replace the current value instead of joining
    // it.
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("300"));
    // The third digit of "300" is refused, so the field keeps "30" and the status line gives the
    // reason; "250" is within 0…255 and is taken whole.
    EXPECT_EQ(address->text(), QStringLiteral("30"));
    EXPECT_EQ(Find<QLineEdit>("statusEdit")->text(),
              QStringLiteral("Addr. is 0 … 255: 300 is no address"));
    EXPECT_TRUE(address->toolTip().contains(QStringLiteral("0 … 255")));
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("250"));
    EXPECT_EQ(address->value(), 250);
}

} // namespace
