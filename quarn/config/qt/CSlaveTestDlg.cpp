/*
 * Builds the slave test dialog: a grid of Wrong and Twice boxes for each byte of the SND_UD frame
 * (8 rows) and of the REQ_UD frame (4 rows), a break list, and an Enable/Disable pair. The row
 * tables hold member pointers, so showValues and accept read and write every fault field through
 * the same loops. buildUi runs before showValues. Reset clears only the controls, and accept
 * copies every control back into values_ before closing.
 */
#include "config/qt/CSlaveTestDlg.h"

#include "widgets/qt/WindowHelp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using T = PelkaTestOptionStruct;

// The index of an item is the BreakOption value.
const char* const CPelkaTestOption::kBreakItems[3] = {"UART-Break off", "UART-Break after request",
                                                      "UART-Break after first received byte"};

// The rows as the frame's bytes follow each other on the line; the record
// keeps both start bytes before both length bytes, so each row names its
// fields.
const CPelkaTestOption::Row CPelkaTestOption::kSndUdRows[8] = {
    {"1.Startbyte:", &T::SNDUDStartByte1Wrong, &T::SNDUDStartByte1Twice},
    {"1.Lengthbyte:", &T::SNDUDLengthByte1Wrong, &T::SNDUDLengthByte1Twice},
    {"2.Lengthbyte:", &T::SNDUDLengthByte2Wrong, &T::SNDUDLengthByte2Twice},
    {"2.Startbyte:", &T::SNDUDStartByte2Wrong, &T::SNDUDStartByte2Twice},
    {"C-Field:", &T::SNDUDCFieldWrong, &T::SNDUDCFieldTwice},
    {"CI-Field:", &T::SNDUDCIFieldWrong, &T::SNDUDCIFieldTwice},
    {"Checksum:", &T::SNDUDChecksumWrong, &T::SNDUDChecksumTwice},
    {"Stopbyte:", &T::SNDUDStopByteWrong, &T::SNDUDStopByteTwice},
};
// Each REQ_UD row takes its start byte, C-field, checksum and stop byte in the order these bytes
// follow each other in the frame.
const CPelkaTestOption::Row CPelkaTestOption::kReqUdRows[4] = {
    {"Startbyte:", &T::REQUDStartByteWrong, &T::REQUDStartByteTwice},
    {"C-Field:", &T::REQUDCFieldWrong, &T::REQUDCFieldTwice},
    {"Checksum:", &T::REQUDChecksumWrong, &T::REQUDChecksumTwice},
    {"Stopbyte:", &T::REQUDStopByteWrong, &T::REQUDStopByteTwice},
};

CPelkaTestOption::CPelkaTestOption(const PelkaTestOptionStruct& values, QWidget* parent)
    : QDialog(parent), values_(values) {
    setWindowTitle(tr("M-Bus Slave Test Options"));
    buildUi();
    showValues();
}

CPelkaTestOption::~CPelkaTestOption() = default;

void CPelkaTestOption::buildUi() {
    // Row r puts its caption in column 0, Wrong in column 1 and Twice in column 2. The stretch in
    // column 3 keeps the boxes at the left, and the wrong and twice arrays must hold count
    // entries.
    auto rowsBox = [this](const char* title, const Row* rows, int count, QCheckBox** wrong,
                          QCheckBox** twice) {
        auto* box = new QGroupBox(tr(title), this);
        auto* grid = new QGridLayout(box);
        for (int r = 0; r < count; ++r) {
            grid->addWidget(new QLabel(tr(rows[r].caption), box), r, 0);
            wrong[r] = new QCheckBox(tr("Wrong"), box);
            twice[r] = new QCheckBox(tr("Twice"), box);
            grid->addWidget(wrong[r], r, 1);
            grid->addWidget(twice[r], r, 2);
        }
        grid->setColumnStretch(3, 1);
        return box;
    };
    // The counts 8 and 4 must match the sizes of the row tables and of the Controls arrays that
    // the loops below index.
    QGroupBox* sndUd = rowsBox("SND_UD", kSndUdRows, 8, c_.sndUdWrong, c_.sndUdTwice);
    QGroupBox* reqUd = rowsBox("REQ_UD", kReqUdRows, 4, c_.reqUdWrong, c_.reqUdTwice);

    c_.breakOption = new QComboBox(this);
    for (const char* item : kBreakItems)
        c_.breakOption->addItem(tr(item));

    // Push-like radio buttons: one of them stays pressed.
    c_.enable = new QPushButton(tr("&Enable"), this);
    c_.disable = new QPushButton(tr("&Disable"), this);
    // A QButtonGroup is exclusive by default, so pressing Enable releases Disable and the other
    // way round.
    auto* enableGroup = new QButtonGroup(this);
    for (QPushButton* b : {c_.enable, c_.disable}) {
        b->setCheckable(true);
        // Without auto-default, pressing Enter in the dialog never triggers these buttons.
        b->setAutoDefault(false);
        enableGroup->addButton(b);
    }
    c_.reset = new QPushButton(tr("&Reset"), this);
    c_.reset->setAutoDefault(false);
    connect(c_.reset, &QPushButton::clicked, this, &CPelkaTestOption::resetFaults);

    auto* switches = new QHBoxLayout;
    switches->addWidget(c_.enable);
    switches->addWidget(c_.disable);
    switches->addStretch(1);
    switches->addWidget(c_.reset);

    auto* right = new QVBoxLayout;
    right->addWidget(reqUd);
    right->addWidget(c_.breakOption);
    right->addStretch(1);
    right->addLayout(switches);

    auto* columns = new QHBoxLayout;
    columns->addWidget(sndUd);
    columns->addLayout(right);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    c_.ok = buttons->button(QDialogButtonBox::Ok);
    c_.cancel = buttons->button(QDialogButtonBox::Cancel);
    c_.cancel->setText(tr("&Cancel"));
    c_.help = quarn::GiveHelp(*this, QStringLiteral("options.html#slavetest"), *buttons);
    // Enter cancels: a fault is never switched on by a stray key.
    for (QPushButton* b : {c_.ok, c_.help})
        b->setAutoDefault(false);
    // Cancel is the default button, so Enter rejects the dialog and values_ stays as it was.
    c_.cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPelkaTestOption::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPelkaTestOption::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
}

void CPelkaTestOption::showValues() {
    for (int r = 0; r < 8; ++r) {
        // Row 0, for example, reads SNDUDStartByte1Wrong through the member pointer in
        // kSndUdRows[0].
        c_.sndUdWrong[r]->setChecked(values_.*kSndUdRows[r].wrong != 0);
        c_.sndUdTwice[r]->setChecked(values_.*kSndUdRows[r].twice != 0);
    }
    for (int r = 0; r < 4; ++r) {
        c_.reqUdWrong[r]->setChecked(values_.*kReqUdRows[r].wrong != 0);
        c_.reqUdTwice[r]->setChecked(values_.*kReqUdRows[r].twice != 0);
    }
    const int mode = values_.BreakOption;
    // A mode outside 0..2 shows no item, because the index is -1.
    c_.breakOption->setCurrentIndex(mode >= 0 && mode <= 2 ? mode : -1);
    (values_.TestOptionEnable != 0 ? c_.enable : c_.disable)->setChecked(true);
}

// Clears all 24 fault boxes and turns the break off. Enable and Disable keep their state, and
// values_ changes only on OK.
void CPelkaTestOption::resetFaults() {
    for (QCheckBox* const* boxes : {c_.sndUdWrong, c_.sndUdTwice})
        for (int r = 0; r < 8; ++r)
            boxes[r]->setChecked(false);
    for (QCheckBox* const* boxes : {c_.reqUdWrong, c_.reqUdTwice})
        for (int r = 0; r < 4; ++r)
            boxes[r]->setChecked(false);
    c_.breakOption->setCurrentIndex(0);
}

// Each box is written as 1 or 0 through the same member pointers that showValues reads.
void CPelkaTestOption::accept() {
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    for (int r = 0; r < 8; ++r) {
        values_.*kSndUdRows[r].wrong = flag(c_.sndUdWrong[r]);
        values_.*kSndUdRows[r].twice = flag(c_.sndUdTwice[r]);
    }
    for (int r = 0; r < 4; ++r) {
        values_.*kReqUdRows[r].wrong = flag(c_.reqUdWrong[r]);
        values_.*kReqUdRows[r].twice = flag(c_.reqUdTwice[r]);
    }
    // The stored value is the current index, which is -1 when no item is selected.
    values_.BreakOption = c_.breakOption->currentIndex();
    values_.TestOptionEnable = c_.enable->isChecked() ? 1 : 0;
    QDialog::accept();
}
