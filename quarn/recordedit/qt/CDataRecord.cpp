/*
 * Edits a copy of one data record set in a dialog and shows each record's DIB, VIB and value bytes
 * as they change. buildUi creates the controls and connects each one so that it writes into the
 * current record (record()) straight away. loadRecord fills the controls from that record while
 * loading_ is set, so their signals do not write half-loaded values back; showVifes and refresh
 * then set which controls are enabled and the byte fields. The DIB, VIB and value texts are parsed
 * only when the user leaves them, or through commitEdits before a tab switch, a new record or
 * accept. Only accept copies work_ into choice_, so Cancel returns the set unchanged.
 */
#include "recordedit/qt/CDataRecord.h"

#include "base/TextBasics.h"
#include "pelka/Pelka.h"
#include "recordedit/DataRecordEdit.h"
#include "widgets/qt/WindowHelp.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

using quarn::StoredDataRecord;

namespace {

// Index of the set that holds a command's record; the constructor compares the chosen set with it
// to set commandRecord_.
constexpr int kCommandSet = 1;
// Captions for the table button, indexed by the table number that VifTableOf returns in
// fillVifList.
const char* const kVifButtonTexts[3] = {"&VIF", "&VIF [FB]", "&VIF [FD]"};
// Closed VIF and VIFE lists show their longest item whole; the VIF list is
// as wide as the longest text of all three tables, so that switching tables
// does not move the controls.
constexpr int kItemMargin = 48; // arrow and frame of a closed combo box

// Builds a list item as two hex digits, three blanks and the text; for example code 0x1A gives "1A
// " followed by the text. head holds those five characters and the terminator.
QString TableItem(int code, const char* text) {
    char head[8];
    std::snprintf(head, sizeof head, "%02X   ", code);
    return QString::fromLatin1(head) + QString::fromUtf8(text);
}

// Any table other than FB or FD reads the primary VIF table.
const char* VifText(int table, int code, int language) {
    switch (table) {
    case quarn::kVifTableFB:
        return MBL7_VIFVarFB[code][language];
    case quarn::kVifTableFD:
        return MBL7_VIFVarFD[code][language];
    default:
        return MBL7_VIFVar[code][language];
    }
}

// maxLength limits the digits that can be typed, and the width fits one more digit plus 16 px. For
// example, the subunit field takes 4 digits, enough for 1023, and is as wide as "00000".
QLineEdit* NumberEdit(QWidget* parent, int maxLength, int chars) {
    auto* e = new QLineEdit(parent);
    e->setMaxLength(maxLength);
    const QFontMetrics fm(e->font());
    e->setFixedWidth(fm.horizontalAdvance(QString(chars, QLatin1Char('0'))) + 16);
    return e;
}

QString HexQ(const std::vector<uint8_t>& bytes) {
    return QString::fromStdString(quarn::HexBytesWithBlanks(bytes));
}

} // namespace

// choice_ keeps the set as it came in, and work_ is the copy that is edited. Count is clamped to 1
// … kDataRecordsPerSet so that record() with current_ 0 is valid even for an empty set.
CDataRecord::CDataRecord(const quarn::DataRecordSet (&sets)[quarn::kDataRecordSetCount],
                         int setIndex, QWidget* parent)
    : QDialog(parent) {
    choice_.SetIndex = quarn::DataRecordSetIndex(setIndex);
    choice_.Set = sets[choice_.SetIndex];
    work_ = choice_.Set;
    work_.Count = std::clamp(work_.Count, 1, quarn::kDataRecordsPerSet);
    commandRecord_ = choice_.SetIndex == kCommandSet;
    if (commandRecord_) {
        // The command's own DIB and VIB decide what is shown, not an older record.
        work_.Count = 1;
        // The command's record is parsed from the set's Text into record 0, so the DIB and VIB
        // come from that text and not from a stored record.
        quarn::ReadRecordText(work_.Text, work_.Records[0]);
    }
    setWindowTitle(tr("Data Record"));
    // buildUi reads commandRecord_ and must come before rebuildTabs and loadRecord, which use the
    // controls.
    buildUi();
    rebuildTabs();
    loadRecord();
}

CDataRecord::~CDataRecord() = default;

// The handlers keep current_ within 0 … Count-1.
StoredDataRecord& CDataRecord::record() {
    return work_.Records[current_];
}

void CDataRecord::buildUi() {
    // Records.
    c_.tabs = new QTabBar(this);
    c_.tabs->setExpanding(false);
    c_.tabs->setDrawBase(false);
    c_.newRecord = new QPushButton(tr("&New DR"), this);
    c_.removeRecord = new QPushButton(tr("Re&move DR"), this);
    // With auto-default off, focusing these buttons does not make them the default, so Enter does
    // not trigger them.
    for (QPushButton* b : {c_.newRecord, c_.removeRecord})
        b->setAutoDefault(false);
    auto* tabRow = new QHBoxLayout;
    tabRow->addWidget(c_.tabs, 1);
    tabRow->addWidget(c_.newRecord);
    tabRow->addWidget(c_.removeRecord);

    // DIB.
    auto* dibGroup = new QGroupBox(tr("DIB"), this);
    auto* dibGrid = new QGridLayout(dibGroup);
    c_.dataField = new QComboBox(dibGroup);
    for (const char* name : quarn::kDataRecordFieldNames)
        c_.dataField->addItem(QString::fromLatin1(name));
    // Shows every field name without a scroll bar.
    c_.dataField->setMaxVisibleItems(quarn::kDataRecordFieldCount);
    c_.function = new QComboBox(dibGroup);
    for (const char* name : quarn::kDataRecordFunctionNames)
        c_.function->addItem(QString::fromLatin1(name));
    c_.subunit = NumberEdit(dibGroup, 4, 5);
    c_.tariff = NumberEdit(dibGroup, 7, 8);
    c_.storage = NumberEdit(dibGroup, 13, 14);
    c_.dibReset = new QPushButton(tr("Reset"), dibGroup);
    c_.dibReset->setAutoDefault(false);
    c_.dib = new QLineEdit(dibGroup);
    // Each byte takes "XX " (three characters), so eleven bytes need 33, plus 8 more.
    c_.dib->setMaxLength(3 * 11 + 8); // eleven bytes and some room to type
    const QString labels[] = {tr("Data Field"), tr("Function"), tr("Subunit"), tr("Tariff"),
                              tr("Storage")};
    QWidget* fields[] = {c_.dataField, c_.function, c_.subunit, c_.tariff, c_.storage};
    for (int i = 0; i < 5; ++i) {
        dibGrid->addWidget(new QLabel(labels[i], dibGroup), 0, i);
        dibGrid->addWidget(fields[i], 1, i);
    }
    dibGrid->setColumnStretch(5, 1);
    dibGrid->addWidget(c_.dibReset, 1, 6);
    dibGrid->addWidget(new QLabel(tr("DIB bytes"), dibGroup), 2, 0);
    dibGrid->addWidget(c_.dib, 2, 1, 1, 6);

    // VIB.
    auto* vibGroup = new QGroupBox(tr("VIB"), this);
    auto* vibGrid = new QGridLayout(vibGroup);
    c_.vifTable = new QPushButton(QString::fromLatin1(kVifButtonTexts[0]), vibGroup);
    c_.vifTable->setAutoDefault(false);
    // Room for the longest of the three captions.
    c_.vifTable->setMinimumWidth(
        QFontMetrics(c_.vifTable->font()).horizontalAdvance(QStringLiteral("VIF [FD]")) + 24);
    c_.vif = new QComboBox(vibGroup);
    c_.vif->setMaxVisibleItems(20);
    vibGrid->addWidget(c_.vifTable, 0, 0);
    vibGrid->addWidget(c_.vif, 0, 1, 1, 3);
    // VIFE boxes fill a grid of five rows: k 0…4 go to columns 0/1 and k 5…9 to columns 2/3. For
    // example, k = 7 goes to row 3, with its check box in column 2 and its list in column 3.
    for (int k = 0; k < quarn::kVifeCount; ++k) {
        // "VIFE &1" … "VIFE &9", "VIFE 1&0".
        const QString text = k < 9 ? QStringLiteral("VIFE &%1").arg(k + 1) : tr("VIFE 1&0");
        c_.vifeOn[k] = new QCheckBox(text, vibGroup);
        c_.vife[k] = new QComboBox(vibGroup);
        c_.vife[k]->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        c_.vife[k]->setMaxVisibleItems(20);
        // 128 empty items so that the item index equals the VIFE code. loadRecord fills in the
        // texts in the current language.
        for (int code = 0; code < 128; ++code)
            c_.vife[k]->addItem(QString());
        const int row = 1 + k % 5;
        const int col = 2 * (k / 5);
        vibGrid->addWidget(c_.vifeOn[k], row, col);
        vibGrid->addWidget(c_.vife[k], row, col + 1);
    }
    c_.vibReset = new QPushButton(tr("Reset"), vibGroup);
    c_.vibReset->setAutoDefault(false);
    c_.vib = new QLineEdit(vibGroup);
    c_.vib->setMaxLength(3 * 12 + 8);
    vibLabel_ = new QLabel(tr("VIB bytes"), vibGroup);
    vibGrid->addWidget(vibLabel_, 6, 0);
    vibGrid->addWidget(c_.vib, 6, 1, 1, 2);
    vibGrid->addWidget(c_.vibReset, 6, 3, Qt::AlignRight);
    vibGrid->setColumnStretch(1, 1);
    vibGrid->setColumnStretch(3, 1);

    // Value.
    valueGroup_ = new QGroupBox(tr("Value"), this);
    auto* valueGrid = new QGridLayout(valueGroup_);
    c_.valueOn = new QCheckBox(tr("Va&lue"), valueGroup_);
    c_.value = new QLineEdit(valueGroup_);
    // One byte of Value is kept for the terminating zero.
    c_.value->setMaxLength(static_cast<int>(sizeof(StoredDataRecord::Value)) - 1);
    c_.valueBytes = new QLineEdit(valueGroup_);
    c_.valueBytes->setReadOnly(true);
    valueGrid->addWidget(c_.valueOn, 0, 0);
    valueGrid->addWidget(c_.value, 0, 1);
    valueGrid->addWidget(new QLabel(tr("Value bytes"), valueGroup_), 1, 0);
    valueGrid->addWidget(c_.valueBytes, 1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    c_.help = quarn::GiveHelp(*this, QStringLiteral("datarecord.html"), *buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDataRecord::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDataRecord::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tabRow);
    layout->addWidget(dibGroup);
    layout->addWidget(vibGroup);
    layout->addWidget(valueGroup_);
    layout->addWidget(buttons);

    if (commandRecord_) {
        valueGroup_->hide();
        c_.newRecord->hide();
        c_.removeRecord->hide();
    }

    // Each control writes its record at once; loading_ keeps a record being
    // shown from writing itself back half-shown.
    connect(c_.tabs, &QTabBar::currentChanged, this, [this](int index) {
        // index is -1 while rebuildTabs empties the bar.
        if (!loading_ && index >= 0) selectRecord(index);
    });
    connect(c_.newRecord, &QPushButton::clicked, this, [this] {
        // Pending DIB, VIB or value text is applied to the record being left before current_ moves
        // to the new record.
        commitEdits();
        // When AddDataRecord returns false, the current record and the tabs stay as they are.
        if (!quarn::AddDataRecord(work_)) return;
        current_ = work_.Count - 1;
        rebuildTabs();
        loadRecord();
    });
    connect(c_.removeRecord, &QPushButton::clicked, this, [this] {
        // No commitEdits here: the record being edited is the one removed, and loadRecord rewrites
        // every field afterwards.
        if (!quarn::RemoveDataRecord(work_, current_)) return;
        // Removing the last record selects the new last one. For example, with Count 3 and
        // current_ 2, removing gives Count 2 and current_ 1.
        current_ = std::min(current_, work_.Count - 1);
        rebuildTabs();
        loadRecord();
    });
    connect(c_.dataField, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_ || index < 0) return;
        // SetDataFieldIndex may change more of the record than the field, so refresh redraws the
        // byte fields and enabled states.
        quarn::SetDataFieldIndex(record(), index);
        refresh();
    });
    connect(c_.function, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_ || index < 0) return;
        record().FunctionField = index;
        refresh();
    });
    // which selects the limit and the record field in coordinateEdited: 0 subunit, 1 tariff, 2
    // storage.
    connect(c_.subunit, &QLineEdit::textEdited, this, [this] { coordinateEdited(c_.subunit, 0); });
    connect(c_.tariff, &QLineEdit::textEdited, this, [this] { coordinateEdited(c_.tariff, 1); });
    connect(c_.storage, &QLineEdit::textEdited, this, [this] { coordinateEdited(c_.storage, 2); });
    // A reset changes several controls at once, so the whole record is reloaded.
    connect(c_.dibReset, &QPushButton::clicked, this, [this] {
        quarn::ResetDib(record());
        loadRecord();
    });
    // Typed DIB text is parsed only when the field is left or Enter is pressed, not on each
    // keystroke.
    connect(c_.dib, &QLineEdit::editingFinished, this, &CDataRecord::dibLeft);
    connect(c_.vifTable, &QPushButton::clicked, this, [this] {
        // loadRecord refills the VIF list from the new table and changes the button caption.
        quarn::CycleVifTable(record());
        loadRecord();
    });
    connect(c_.vif, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_ || index < 0) return;
        // The VIF code can change which VIFE boxes may be used, so showVifes runs before refresh.
        quarn::SetVifCode(record(), index);
        showVifes();
        refresh();
    });
    for (int k = 0; k < quarn::kVifeCount; ++k) {
        connect(c_.vifeOn[k], &QCheckBox::toggled, this, [this, k](bool on) {
            if (loading_) return;
            quarn::SetVifeChecked(record(), k, on);
            showVifes();
            refresh();
        });
        connect(c_.vife[k], &QComboBox::currentIndexChanged, this, [this, k](int index) {
            if (loading_ || index < 0) return;
            quarn::SetVifeCode(record(), k, index);
            showVifes();
            refresh();
        });
    }
    connect(c_.vibReset, &QPushButton::clicked, this, [this] {
        quarn::ResetVib(record());
        loadRecord();
    });
    connect(c_.vib, &QLineEdit::editingFinished, this, &CDataRecord::vibLeft);
    connect(c_.valueOn, &QCheckBox::toggled, this, [this](bool on) {
        if (loading_) return;
        quarn::SetValueChecked(record(), on);
        refresh();
    });
    // The bytes follow every keystroke; the text itself is corrected on leaving.
    connect(c_.value, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires only for user input, not for setText in loadRecord, so no loading_
        // check is needed. At most sizeof Value - 1 bytes are copied, followed by a terminator.
        const QByteArray utf8 = text.toUtf8();
        StoredDataRecord& r = record();
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(utf8.size()), sizeof r.Value - 1);
        std::memcpy(r.Value, utf8.constData(), n);
        r.Value[n] = '\0';
        refresh();
    });
    connect(c_.value, &QLineEdit::editingFinished, this, &CDataRecord::valueLeft);

    c_.dataField->setWhatsThis(
        tr("Data field of the DIF: how the value is coded. Sp1, Sp2, Idle and Glob. are "
           "records of one byte."));
    c_.function->setWhatsThis(tr("Function of the DIF: instantaneous, maximum, minimum or "
                                 "value during an error state."));
    c_.subunit->setWhatsThis(tr("Subunit 0 … 1023, coded in the DIFEs."));
    c_.tariff->setWhatsThis(tr("Tariff 0 … 1048575, coded in the DIFEs."));
    c_.storage->setWhatsThis(tr("Storage number 0 … 2199023255551: bit 0 in the DIF, the "
                                "others in the DIFEs."));
    c_.dib->setWhatsThis(tr("The DIB as bytes. You may type here; leaving the field sets the "
                            "controls above from the bytes."));
    c_.vifTable->setWhatsThis(tr("Switches between the primary VIF table and the extension "
                                 "tables FB and FD."));
    c_.vib->setWhatsThis(tr("The VIB as bytes. You may type here; leaving the field sets the "
                            "VIF and VIFE controls from the bytes."));
    c_.value->setWhatsThis(tr("The value in the form of the data field; it is corrected when "
                              "you leave the field."));
    c_.valueBytes->setWhatsThis(tr("The value's bytes, least significant first."));
}

// The minimum width is measured over all 128 items of all three tables, so switching tables keeps
// the controls in place. The signal blocker stops clear and addItem from firing
// currentIndexChanged, which would otherwise write a VIF code into the record.
void CDataRecord::fillVifList() {
    const int table = quarn::VifTableOf(record());
    const int language = quarn::LanguageSlot(PelkaLanguage);
    const QFontMetrics fm(c_.vif->font());
    int widest = 0;
    for (int t : {quarn::kVifPrimary, quarn::kVifTableFB, quarn::kVifTableFD})
        for (int code = 0; code < 128; ++code)
            widest =
                std::max(widest, fm.horizontalAdvance(TableItem(code, VifText(t, code, language))));
    c_.vif->setMinimumWidth(widest + kItemMargin);
    const QSignalBlocker block(c_.vif);
    c_.vif->clear();
    for (int code = 0; code < 128; ++code)
        c_.vif->addItem(TableItem(code, VifText(table, code, language)));
    c_.vifTable->setText(QString::fromLatin1(kVifButtonTexts[table]));
}

// loading_ stops the currentChanged signals that removing and adding tabs emit from reaching
// selectRecord.
void CDataRecord::rebuildTabs() {
    loading_ = true;
    while (c_.tabs->count() > 0)
        c_.tabs->removeTab(0);
    if (commandRecord_) {
        c_.tabs->addTab(QStringLiteral("DR1"));
    } else {
        for (int i = 0; i < work_.Count; ++i)
            c_.tabs->addTab(QStringLiteral("DR%1").arg(i));
    }
    c_.tabs->setCurrentIndex(commandRecord_ ? 0 : current_);
    c_.newRecord->setEnabled(work_.Count < quarn::kDataRecordsPerSet);
    // Removing needs at least two records, so Count never drops below 1.
    c_.removeRecord->setEnabled(work_.Count >= 2);
    loading_ = false;
}

// Edits still pending are committed to the old record before current_ changes, because dibLeft and
// the others write through record().
void CDataRecord::selectRecord(int index) {
    if (index == current_ || index >= work_.Count) return;
    commitEdits();
    current_ = index;
    loadRecord();
}

void CDataRecord::loadRecord() {
    StoredDataRecord& r = record();
    // A negative table setting is set to the primary table before the first fillVifList reads it.
    if (r.VIFFBSetting < 0) r.VIFFBSetting = quarn::kVifPrimary; // first use
    loading_ = true;
    c_.dataField->setCurrentIndex(quarn::DataFieldIndex(r));
    c_.function->setCurrentIndex(quarn::FunctionOf(r));
    c_.subunit->setText(QString::number(quarn::SubunitOf(r)));
    c_.tariff->setText(QString::number(quarn::TariffOf(r)));
    c_.storage->setText(QString::number(quarn::StorageOf(r)));
    fillVifList();
    c_.vif->setCurrentIndex(quarn::VifCodeOf(r));
    const int language = quarn::LanguageSlot(PelkaLanguage);
    // The VIFE texts are refreshed on each load. Codes below 0x20 take their text from the action
    // table, all others from the plain VIFE table.
    for (QComboBox* box : c_.vife) {
        for (int code = 0; code < 128; ++code) {
            const char* text =
                code < 0x20 ? MBL7_VIFEVarAction[code][language] : MBL7_VIFEVar[code][language];
            box->setItemText(code, TableItem(code, text));
        }
    }
    c_.valueOn->setChecked(quarn::ValueChecked(r));
    c_.value->setText(
        QString::fromUtf8(r.Value, static_cast<int>(strnlen(r.Value, sizeof r.Value))));
    loading_ = false;
    showVifes();
    refresh();
}

// The earlier loading_ value is saved and restored because this runs both inside handlers and
// right after loadRecord. Setting the boxes must not call the VIFE handlers back.
void CDataRecord::showVifes() {
    const StoredDataRecord& r = record();
    const bool wasLoading = loading_;
    loading_ = true;
    const bool special = quarn::IsSpecialDataField(quarn::DataFieldIndex(r));
    for (int k = 0; k < quarn::kVifeCount; ++k) {
        // A check box is ticked only when it is enabled and VIFEOn is set, and its list can be
        // used only when it is ticked. A stored code outside 0 … 127 is shown as 0.
        const bool enabled = !special && quarn::VifeBoxEnabled(r, k);
        const bool on = enabled && r.VIFEOn[k] != 0;
        c_.vifeOn[k]->setChecked(on);
        c_.vifeOn[k]->setEnabled(enabled);
        c_.vife[k]->setCurrentIndex(r.VIFE[k] >= 0 && r.VIFE[k] < 128 ? r.VIFE[k] : 0);
        c_.vife[k]->setEnabled(on);
    }
    loading_ = wasLoading;
}

// A special data field is a one-byte record, so the function, coordinates and the whole VIB are
// disabled. The value needs a field other than none and a ticked value box.
void CDataRecord::refresh() {
    const StoredDataRecord& r = record();
    const int index = quarn::DataFieldIndex(r);
    const bool special = quarn::IsSpecialDataField(index);
    for (QWidget* w :
         std::initializer_list<QWidget*>{c_.function, c_.subunit, c_.tariff, c_.storage,
                                         c_.vifTable, c_.vif, c_.vibReset, c_.vib, vibLabel_})
        w->setEnabled(!special);
    c_.valueOn->setEnabled(!special && index != quarn::kDrNone);
    c_.value->setEnabled(!special && index != quarn::kDrNone && quarn::ValueChecked(r));
    if (special) {
        // Nothing of these belongs to the record.
        for (int k = 0; k < quarn::kVifeCount; ++k) {
            c_.vifeOn[k]->setEnabled(false);
            c_.vife[k]->setEnabled(false);
        }
    }
    c_.dib->setText(HexQ(quarn::DibBytes(r)));
    // After this, the modified flag marks only the user's own typing, which commitEdits tests.
    c_.dib->setModified(false);
    c_.vib->setText(special ? QString() : HexQ(quarn::VibBytes(r)));
    c_.vib->setModified(false);
    c_.valueBytes->setText(HexQ(quarn::ValueBytes(r)));
}

// LimitCoordinateText returns the number and, if it changed the text, the corrected text. The
// cursor stays where it was unless the new text is shorter.
void CDataRecord::coordinateEdited(QLineEdit* edit, int which) {
    static constexpr uint64_t kLimits[3] = {quarn::kMaxSubunit, quarn::kMaxTariff,
                                            quarn::kMaxStorage};
    const quarn::CoordinateText t =
        quarn::LimitCoordinateText(edit->text().toStdString(), kLimits[which]);
    if (t.rewritten) {
        const int cursor = edit->cursorPosition();
        edit->setText(QString::fromStdString(t.text));
        edit->setCursorPosition(std::min(cursor, static_cast<int>(t.text.size())));
    }
    StoredDataRecord& r = record();
    if (which == 0) r.UnitNumber = static_cast<int32_t>(t.value);
    if (which == 1) r.TariffNumber = static_cast<int32_t>(t.value);
    if (which == 2) r.StorageNumber = t.value;
    refresh();
}

// The text is normalised and shown, then its bytes are read into the record. A full reload then
// sets every DIB control from the result.
void CDataRecord::dibLeft() {
    const std::string text = quarn::NormaliseHexText(c_.dib->text().toStdString());
    c_.dib->setText(QString::fromStdString(text));
    quarn::ReadDibBytes(quarn::HexTextBytes(text), record());
    loadRecord();
}

void CDataRecord::vibLeft() {
    const std::string text = quarn::NormaliseHexText(c_.vib->text().toStdString());
    c_.vib->setText(QString::fromStdString(text));
    quarn::ReadVibBytes(quarn::HexTextBytes(text), record());
    loadRecord();
}

// The edit is set only when the normalised text differs from it, so an unchanged field keeps its
// cursor.
void CDataRecord::valueLeft() {
    StoredDataRecord& r = record();
    quarn::NormaliseValueText(r);
    const QString shown =
        QString::fromUtf8(r.Value, static_cast<int>(strnlen(r.Value, sizeof r.Value)));
    if (c_.value->text() != shown) c_.value->setText(shown);
    refresh();
}

// The edit fields as if the user had left them.
void CDataRecord::commitEdits() {
    if (c_.dib->isModified()) dibLeft();
    if (c_.vib->isModified()) vibLeft();
    valueLeft();
}

// Every record's value is normalised, not only the one shown. The command record leaves with its
// value unticked, Text is rebuilt from the records, and only then is work_ copied into choice_.
void CDataRecord::accept() {
    commitEdits();
    for (int i = 0; i < work_.Count; ++i)
        quarn::NormaliseValueText(work_.Records[i]);
    if (commandRecord_) quarn::SetValueChecked(work_.Records[0], false);
    work_.Text = quarn::JoinRecordTexts(work_);
    choice_.Set = work_;
    QDialog::accept();
}
