// The main window's side of the remote connection.
#include "engine/qt/CQuarnDlg.h"

void CQuarnDlg::OpenRemoteConnection() {}

bool CQuarnDlg::RefuseComChange() {
    return false;
}

void CQuarnDlg::HangUpAtExit() {}
