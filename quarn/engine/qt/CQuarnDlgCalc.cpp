// The main window's side of the calculations window.
#include "engine/qt/CQuarnDlg.h"

void CQuarnDlg::OpenCalculations() {}
