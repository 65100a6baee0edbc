// The application object: runs the main window.
#pragma once

#include <QApplication>

class CQuarnApp : public QApplication {
    Q_OBJECT
  public:
    CQuarnApp(int& argc, char** argv);
    // Registers the automation name on the session bus, shows the main window
    // modally and returns the exit code when it closes.
    int InitInstance();
    // Whether "Quarn.Application" was registered on the session bus.
    bool AutomationRegistered() const { return automationRegistered_; }

  private:
    bool automationRegistered_ = false;
};
