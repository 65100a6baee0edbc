/*
 * Builds the main window with its title and a 900 by 600 starting size.
 */
#include "engine/qt/CQuarnDlg.h"

CQuarnDlg::CQuarnDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("M-Bus"));
    resize(900, 600);
}

CQuarnDlg::~CQuarnDlg() = default;
