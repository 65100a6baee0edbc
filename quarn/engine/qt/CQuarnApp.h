// The application object: runs the main window.
#pragma once

#include <QApplication>

class CQuarnApp : public QApplication {
    Q_OBJECT
  public:
    CQuarnApp(int& argc, char** argv);
    // Shows the main window and runs until it closes; returns the exit code.
    int InitInstance();
};
