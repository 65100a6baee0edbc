// Not a test: opens the calculations window with every conversion filled in
// as a user would type it and saves a picture of it (argv[1]). Run it under
// Xvfb to see the window as it is drawn on a real display.
#include "calc/qt/Auxilliary.h"
#include "pelka/Pelka.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    Auxilliary window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    const auto& c = window.controls();
    auto type = [](QLineEdit* field, const char* text) {
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(text));
    };
    c.variableMedia->setCurrentIndex(7);
    type(c.manufacturerText, "ABC");
    type(c.dateF, "S31.12.08 23:59");
    type(c.dateGHex, "21 C1");
    type(c.desKey, "133457799BBCDFF1");
    type(c.desIv, "0000000000000000");
    type(c.desData, "0123456789ABCDEF");
    c.encrypt->click();
    c.dateF->setFocus();
    QTest::qWait(200);
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
