#include "mainwindow/qt/CQuarnApp.h"

int main(int argc, char** argv) {
    CQuarnApp app(argc, argv);
    return app.InitInstance();
}
