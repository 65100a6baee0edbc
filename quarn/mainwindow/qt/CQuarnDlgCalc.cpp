// The main window's side of the calculations window.
#include "calc/qt/Auxilliary.h"
#include "mainwindow/qt/CQuarnDlg.h"

void CQuarnDlg::OpenCalculations() {
    // One window at a time; opening it again brings it to the front. A
    // closed window is gone, so the next opening reads the DES key anew.
    if (!calcWindow_) {
        auto* window = new Auxilliary(this);
        window->setAttribute(Qt::WA_DeleteOnClose);
        calcWindow_ = window;
    }
    calcWindow_->show();
    calcWindow_->raise();
    calcWindow_->activateWindow();
}
