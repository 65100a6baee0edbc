/*
 * Builds the export settings dialog from a copy of ExportSettings and reads the controls back into
 * such a copy. The constructor sets check boxes for the parts of a transaction that go out, three
 * radio buttons for the form, and four key-sequence choices beside three editable sequences.
 * Result starts from the stored copy and overwrites only the fields the controls own, so every
 * other field comes back as it was given. UpdateEnabled runs once at the end of construction and
 * again on each toggle of the answers box, so E5 and errors are greyed out whenever answers are
 * off.
 */
#include "export/qt/CDataExportDlg.h"

#include "widgets/qt/WindowHelp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

CDataExportDlg::CDataExportDlg(const quarn::ExportSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle(tr("Data Export Settings"));

    auto* contents = new QGroupBox(tr("Transmission list"), this);
    requests_ = new QCheckBox(tr("Export &Requests"), contents);
    answers_ = new QCheckBox(tr("Export &Answers"), contents);
    e5_ = new QCheckBox(tr("Export &E5"), contents);
    errors_ = new QCheckBox(tr("Export E&rrors"), contents);
    // Any nonzero stored value counts as checked; Result writes back only 0 or 1.
    requests_->setChecked(settings.ActReq != 0);
    answers_->setChecked(settings.ActAnsw != 0);
    e5_->setChecked(settings.ActAnswE5 != 0);
    errors_->setChecked(settings.ActAnswError != 0);
    requests_->setWhatsThis(tr("The request line of every transaction is exported."));
    answers_->setWhatsThis(tr("The answer line and the data records of every transaction are "
                              "exported. A transaction whose answer is left out below is then "
                              "left out as a whole."));
    e5_->setWhatsThis(tr("Single-character answers (E5, A2) are exported."));
    errors_->setWhatsThis(tr("Failed receptions (time-outs, checksum errors, ...) are exported."));
    auto* contentsLayout = new QVBoxLayout(contents);
    contentsLayout->addWidget(requests_);
    contentsLayout->addWidget(answers_);
    // E5 and errors qualify the answers, so they are indented under them.
    auto* answerOptions = new QVBoxLayout;
    answerOptions->setContentsMargins(20, 0, 0, 0);
    answerOptions->addWidget(e5_);
    answerOptions->addWidget(errors_);
    contentsLayout->addLayout(answerOptions);
    connect(answers_, &QCheckBox::toggled, this, &CDataExportDlg::UpdateEnabled);

    auto* form = new QGroupBox(tr("Form"), this);
    asText_ = new QRadioButton(tr("Export as &Text"), form);
    asHex_ = new QRadioButton(tr("Export as HE&X-bytes"), form);
    asDecimal_ = new QRadioButton(tr("Export as &Decimal-bytes"), form);
    // The text form wins over the byte base: ActType 1 checks Text whatever ActHexOrDec holds.
    // Otherwise ActHexOrDec 1 checks HEX and ActHexOrDec 0 checks Decimal.
    if (settings.ActType == 1)
        asText_->setChecked(true);
    else if (settings.ActHexOrDec != 0)
        asHex_->setChecked(true);
    else
        asDecimal_->setChecked(true);
    asText_->setWhatsThis(tr("Every transaction as interpreted text: the request, the answer's "
                             "fields and one line per data record."));
    asHex_->setWhatsThis(tr("Every transaction as the bytes sent and received, in hexadecimal."));
    asDecimal_->setWhatsThis(tr("Every transaction as the bytes sent and received, in decimal."));
    auto* formLayout = new QVBoxLayout(form);
    formLayout->addWidget(asText_);
    formLayout->addWidget(asHex_);
    formLayout->addWidget(asDecimal_);

    auto* keys = new QGroupBox(tr("Excel key sequence"), this);
    auto* keyGroup = new QButtonGroup(this);
    auto* keyLayout = new QGridLayout(keys);
    // Button i gets group id i and grid row i, so choice 0 is None and choices 1 to 3 line up with
    // the ExcelActive values 1 to 3.
    const char* const choiceTexts[4] = {"&None", "&1", "&2", "&3"};
    for (int i = 0; i < 4; ++i) {
        keyChoice_[i] = new QRadioButton(tr(choiceTexts[i]), keys);
        keyGroup->addButton(keyChoice_[i], i);
        keyLayout->addWidget(keyChoice_[i], i, 0);
        keyChoice_[i]->setWhatsThis(
            tr("A key sequence for the spreadsheet after an export (\"!\" stands for Enter). "
               "It is kept with the settings but not sent: the workbook is opened by the "
               "desktop, which offers no way to type into the spreadsheet program."));
    }
    // ExcelActive indexes keyChoice_, so a stored value outside 0 … 3 falls back to None; for
    // example 7 checks "None".
    const int active =
        settings.ExcelActive >= 0 && settings.ExcelActive <= 3 ? settings.ExcelActive : 0;
    keyChoice_[active]->setChecked(true);
    // Sequence i sits in row i + 1 beside choice i + 1, which is why it borrows that choice's help
    // text.
    for (int i = 0; i < 3; ++i) {
        keys_[i] = new QLineEdit(keys);
        keys_[i]->setMaxLength(kKeySequenceLength);
        keys_[i]->setText(QString::fromStdString(settings.ExcelKeys[i]));
        keys_[i]->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
        keys_[i]->setWhatsThis(keyChoice_[i + 1]->whatsThis());
        keyLayout->addWidget(keys_[i], i + 1, 1);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    quarn::GiveHelp(*this, QStringLiteral("export.html#settings"), *buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDataExportDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDataExportDlg::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(contents);
    top->addWidget(form);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(keys);
    layout->addWidget(buttons);
    // The connection only reacts to later toggles, so this call sets the enabled state for the
    // settings just loaded.
    UpdateEnabled();
}

// Disabling keeps the check marks, so Result still stores E5 and errors as they stand while
// answers are off.
void CDataExportDlg::UpdateEnabled() {
    e5_->setEnabled(answers_->isChecked());
    errors_->setEnabled(answers_->isChecked());
}

quarn::ExportSettings CDataExportDlg::Result() const {
    quarn::ExportSettings s = settings_;
    s.ActReq = requests_->isChecked() ? 1 : 0;
    s.ActAnsw = answers_->isChecked() ? 1 : 0;
    s.ActAnswE5 = e5_->isChecked() ? 1 : 0;
    s.ActAnswError = errors_->isChecked() ? 1 : 0;
    // With Text chosen, ActHexOrDec keeps its old value, so switching back to a byte form later
    // starts from the previous base.
    if (asText_->isChecked()) {
        s.ActType = 1; // the byte form's base stays as it was
    } else {
        s.ActType = 0;
        s.ActHexOrDec = asHex_->isChecked() ? 1 : 0;
    }
    // Only choices 1 to 3 set a value; with None checked, ExcelActive stays 0.
    s.ExcelActive = 0;
    for (int i = 1; i < 4; ++i)
        if (keyChoice_[i]->isChecked()) s.ExcelActive = i;
    // left() keeps every stored sequence to at most kKeySequenceLength (100) characters, whatever
    // the line edit holds.
    for (int i = 0; i < 3; ++i)
        s.ExcelKeys[i] = keys_[i]->text().left(kKeySequenceLength).toStdString();
    return s;
}
