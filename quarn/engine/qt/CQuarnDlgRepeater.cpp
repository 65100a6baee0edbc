// The main window's side of the CPU-repeater slave list window.
#include "engine/qt/CQuarnDlg.h"

void CQuarnDlg::OpenCpuRepeaterList() {}
