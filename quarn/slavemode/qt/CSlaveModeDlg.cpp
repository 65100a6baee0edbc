/*
 * Edits the slave-mode settings through a working copy of their texts: the constructor takes
 * texts_ from the settings, showTexts writes texts_ into the controls and readControls reads the
 * controls back. Each field that loses focus passes through leaveField, which reads every control,
 * normalises only the field that was left and shows the result again. The same-as check box and
 * the two Datarecord buttons follow the same read, change, show order. Only accept turns texts_
 * back into values_, and closing_ keeps the event filter out of the focus changes that closing the
 * dialog causes.
 */
#include "slavemode/qt/CSlaveModeDlg.h"

#include "base/Version.h"
#include "config/qt/CommitSpinBox.h"
#include "recordedit/qt/CDataRecord.h"
#include "widgets/qt/WindowHelp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using quarn::CommitSpinBox;

// The combo box gets these entries in this order, and SelectionIndex in the texts is a position in
// this array, so reordering it changes what stored indexes mean.
const char* const CPelkaSlaveValues::kSelectionItems[4] = {"CI=52H", "CI=56H", "CI=51H", "CI=55H"};

namespace {

// Both helpers treat std::string as UTF-8, the encoding that QString::fromStdString and
// toStdString use.
QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

std::string Std(const QString& s) {
    return s.toStdString();
}

// A multi-line edit that refuses typing and pasting beyond its width, as a
// line edit does; the program's own normalisation may still make it longer.
// Enter belongs to the dialog (OK), Tab moves on.
class LimitedTextEdit : public QPlainTextEdit {
  public:
    // With Tab moving focus instead of inserting a tab character, leaving the field by keyboard
    // also reaches the dialog's focus-out handling.
    LimitedTextEdit(int maxChars, QWidget* parent) : QPlainTextEdit(parent), maxChars_(maxChars) {
        setTabChangesFocus(true);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // An ignored key event goes on to the dialog, which presses its default button (OK) on
        // Return or Enter.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        const QString typed = event->text();
        // Only printable typed text is blocked, so Backspace, Delete and cursor keys always work.
        // For example, with width 800, 800 characters and nothing selected, Room is 0 and typing
        // "A" (size 1) is swallowed. With 3 characters selected, Room is 3 and the typed key
        // replaces them.
        if (!typed.isEmpty() && typed.at(0).isPrint() && Room() < typed.size()) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    // Line breaks are dropped or turned into blanks so the pasted text stays one run.
    // QString::left with a negative count returns the whole string, so max(0, Room()) stops a
    // field that normalising has already made too long from taking a whole paste.
    void insertFromMimeData(const QMimeData* source) override {
        if (source == nullptr || !source->hasText()) return;
        QString text = source->text();
        text.remove(QLatin1Char('\r')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        insertPlainText(text.left(std::max(0, Room())));
    }

  private:
    // The characters left free once the current selection is replaced. For example, width 800, 790
    // characters and 5 selected give 800 - 785 = 15.
    int Room() const {
        return maxChars_ -
               static_cast<int>(toPlainText().size() - textCursor().selectedText().size());
    }
    int maxChars_;
};

// The fixed width fits max(maxChars, 4) + 2 wide characters, so a 2-digit field still shows room
// for 6 and a 12-digit one for 14.
QLineEdit* MakeHexEdit(QWidget* parent, int maxChars) {
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(maxChars);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(edit->font());
    edit->setFixedWidth(fm.horizontalAdvance(QString(std::max(maxChars, 4) + 2, QLatin1Char('D'))));
    return edit;
}

} // namespace

// editor_ starts empty, so showTexts leaves both Datarecord buttons disabled until
// SetDataRecordEditor is called.
CPelkaSlaveValues::CPelkaSlaveValues(const quarn::SlaveModeSettings& values, QWidget* parent)
    : QDialog(parent), values_(values), texts_(quarn::SlaveModeTextsOf(values)) {
    setWindowTitle(tr("M-Bus Slave Mode Properties"));
    buildUi();
    showTexts();
}

CPelkaSlaveValues::~CPelkaSlaveValues() = default;

// Shown again only to enable the Datarecord buttons that depend on editor_.
void CPelkaSlaveValues::SetDataRecordEditor(DataRecordEditor editor) {
    editor_ = std::move(editor);
    showTexts();
}

// The returned function holds sets by reference, so the array must outlive it. The record editor
// may confirm a set other than the one asked for; Choice().SetIndex decides where it is stored,
// and that set's text is what gets appended.
CPelkaSlaveValues::DataRecordEditor
CPelkaSlaveValues::RecordSetEditor(quarn::DataRecordSet (&sets)[quarn::kDataRecordSetCount],
                                   QWidget* parent) {
    return [&sets, parent](int set) -> std::optional<std::string> {
        CDataRecord editor(sets, set, parent);
        if (editor.exec() != QDialog::Accepted) return std::nullopt;
        const DataRecordChoice& choice = editor.Choice();
        sets[choice.SetIndex] = choice.Set;
        return choice.Set.Text;
    };
}

void CPelkaSlaveValues::buildUi() {
    c_.cField = MakeHexEdit(this, 2);
    c_.ciField = MakeHexEdit(this, 2);
    c_.selection = new QComboBox(this);
    for (const char* item : kSelectionItems)
        c_.selection->addItem(QString::fromLatin1(item));
    // The emulated slave's primary address is one byte.
    c_.primaryAddress = new CommitSpinBox(this);
    c_.primaryAddress->setRange(0, 255);
    c_.primaryAddress->setSingleStep(1);
    // Room for three digits beside the arrows.
    c_.primaryAddress->setMinimumWidth(
        c_.primaryAddress->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
        c_.primaryAddress->sizeHint().height() + 8);

    // Labels go in row 0 and fields in row 1; the stretch on the empty column 4 keeps the fields
    // packed to the left.
    auto* addressing = new QGridLayout;
    const char* addressingLabels[4] = {"RSP_UD C-Field", "RSP_UD CI-Field", "Selection CI-Field",
                                       "P-Address"};
    QWidget* addressingFields[4] = {c_.cField, c_.ciField, c_.selection, c_.primaryAddress};
    for (int i = 0; i < 4; ++i) {
        addressing->addWidget(new QLabel(tr(addressingLabels[i]), this), 0, i);
        addressing->addWidget(addressingFields[i], 1, i, Qt::AlignLeft);
    }
    addressing->setColumnStretch(4, 1);

    struct Identity {
        const char* label;
        QLineEdit* Controls::*edit;
        int width;
    };
    // Each width becomes the edit's maxLength. leaveField repeats the same widths for normalising,
    // so a change belongs in both tables.
    const Identity identity[9] = {
        {"Status", &Controls::status, 2},           {"Signature", &Controls::signature, 4},
        {"Device ID", &Controls::deviceId, 8},      {"Man", &Controls::manufacturer, 4},
        {"Ge", &Controls::generation, 2},           {"Me", &Controls::medium, 2},
        {"Fabrication", &Controls::fabrication, 8}, {"CustomerA", &Controls::customerA, 12},
        {"CustomerN", &Controls::customerN, 12}};
    auto* identityGrid = new QGridLayout;
    for (int i = 0; i < 9; ++i) {
        c_.*identity[i].edit = MakeHexEdit(this, identity[i].width);
        identityGrid->addWidget(new QLabel(tr(identity[i].label), this), 0, i);
        identityGrid->addWidget(c_.*identity[i].edit, 1, i, Qt::AlignLeft);
    }
    identityGrid->setColumnStretch(9, 1);

    // Creates an answer group whose edit and button are handed back into c_ through the reference
    // parameters.
    auto answerBox = [this](const char* title, QPlainTextEdit*& edit, QPushButton*& button,
                            const char* caption) {
        auto* box = new QGroupBox(tr(title), this);
        edit = new LimitedTextEdit(quarn::kSlaveDataTextChars, box);
        edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        const QFontMetrics fm(edit->font());
        // Sixteen bytes a line, four lines in sight.
        edit->setMinimumWidth(fm.horizontalAdvance(QString(50, QLatin1Char('D'))));
        edit->setFixedHeight(fm.lineSpacing() * 4 + 2 * edit->frameWidth() + 8);
        button = new QPushButton(tr(caption), box);
        // Without this, a focused Datarecord button would take Enter instead of OK.
        button->setAutoDefault(false);
        auto* layout = new QHBoxLayout(box);
        layout->addWidget(edit, 1);
        layout->addWidget(button, 0, Qt::AlignTop);
        return box;
    };
    QGroupBox* first = answerBox("Answer to REQ_UD2 with C-Field = 7BH", c_.firstData,
                                 c_.firstRecord, "&Datarecord");
    c_.sameAsFirst = new QCheckBox(tr("&Same as for C-Field = 7BH"), this);
    QGroupBox* second = answerBox("Answer to REQ_UD2 with C-Field = 5BH", c_.secondData,
                                  c_.secondRecord, "Data&record");

    // clicked fires only on user action, not on the setChecked in showTexts, so sameAsClicked is
    // not re-entered. Sets 3 and 4 are the record sets of the first and second answer.
    connect(c_.sameAsFirst, &QCheckBox::clicked, this, &CPelkaSlaveValues::sameAsClicked);
    connect(c_.firstRecord, &QPushButton::clicked, this, [this] { appendRecords(3); });
    connect(c_.secondRecord, &QPushButton::clicked, this, [this] { appendRecords(4); });

    // The selection combo box and the address spin box are left out, so they are never normalised
    // on focus-out; the address is taken in accept instead.
    for (QWidget* w : {static_cast<QWidget*>(c_.cField), static_cast<QWidget*>(c_.ciField),
                       static_cast<QWidget*>(c_.status), static_cast<QWidget*>(c_.signature),
                       static_cast<QWidget*>(c_.deviceId), static_cast<QWidget*>(c_.manufacturer),
                       static_cast<QWidget*>(c_.generation), static_cast<QWidget*>(c_.medium),
                       static_cast<QWidget*>(c_.fabrication), static_cast<QWidget*>(c_.customerA),
                       static_cast<QWidget*>(c_.customerN), static_cast<QWidget*>(c_.firstData),
                       static_cast<QWidget*>(c_.secondData)})
        w->installEventFilter(this);
    c_.firstData->setWhatsThis(tr("Data of the answer to REQ_UD2 with C-field 7Bh: hexadecimal "
                                  "bytes, at most 800 characters. Datarecord appends records "
                                  "composed in the data record editor."));
    c_.sameAsFirst->setWhatsThis(tr("Checked, the slave answers every REQ_UD2 with the first "
                                    "data; the second is kept but not used. Unchecked, it "
                                    "alternates between the two."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    c_.help = quarn::GiveHelp(*this, QStringLiteral("options.html#slavemode"), *buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPelkaSlaveValues::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPelkaSlaveValues::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(addressing);
    layout->addLayout(identityGrid);
    layout->addWidget(first);
    layout->addWidget(c_.sameAsFirst);
    layout->addWidget(second);
    layout->addWidget(buttons);
}

void CPelkaSlaveValues::readControls() {
    quarn::SlaveModeTexts& t = texts_;
    t.CField = Std(c_.cField->text());
    t.CIField = Std(c_.ciField->text());
    t.SelectionIndex = c_.selection->currentIndex();
    t.PrimaryAddress = c_.primaryAddress->value();
    t.Status = Std(c_.status->text());
    t.Signature = Std(c_.signature->text());
    t.DeviceID = Std(c_.deviceId->text());
    t.Manufacturer = Std(c_.manufacturer->text());
    t.Generation = Std(c_.generation->text());
    t.Medium = Std(c_.medium->text());
    t.Fabrication = Std(c_.fabrication->text());
    t.CustomerA = Std(c_.customerA->text());
    t.CustomerN = Std(c_.customerN->text());
    t.FirstData = Std(c_.firstData->toPlainText());
    t.SecondData = Std(c_.secondData->toPlainText());
    t.SameAsFirst = c_.sameAsFirst->isChecked();
}

// A control is rewritten only when its text differs, because setText and setPlainText move the
// cursor and clear undo history even for an unchanged value.
void CPelkaSlaveValues::showTexts() {
    const quarn::SlaveModeTexts& t = texts_;
    auto set = [](QLineEdit* edit, const std::string& text) {
        if (edit->text() != Text(text)) edit->setText(Text(text));
    };
    auto setData = [](QPlainTextEdit* edit, const std::string& text) {
        if (edit->toPlainText() != Text(text)) edit->setPlainText(Text(text));
    };
    set(c_.cField, t.CField);
    set(c_.ciField, t.CIField);
    // An index outside 0..3 is shown as entry 0, and the next readControls stores that 0.
    c_.selection->setCurrentIndex(t.SelectionIndex >= 0 && t.SelectionIndex <= 3 ? t.SelectionIndex
                                                                                 : 0);
    c_.primaryAddress->setValue(t.PrimaryAddress);
    set(c_.status, t.Status);
    set(c_.signature, t.Signature);
    set(c_.deviceId, t.DeviceID);
    set(c_.manufacturer, t.Manufacturer);
    set(c_.generation, t.Generation);
    set(c_.medium, t.Medium);
    set(c_.fabrication, t.Fabrication);
    set(c_.customerA, t.CustomerA);
    set(c_.customerN, t.CustomerN);
    setData(c_.firstData, t.FirstData);
    setData(c_.secondData, t.SecondData);
    c_.sameAsFirst->setChecked(t.SameAsFirst);
    // With same-as on, the second data and its Datarecord button are disabled; the first button
    // needs only an editor.
    c_.secondData->setEnabled(!t.SameAsFirst);
    c_.firstRecord->setEnabled(static_cast<bool>(editor_));
    c_.secondRecord->setEnabled(!t.SameAsFirst && static_cast<bool>(editor_));
}

// Reading first lets the rule see every control's current text, and showing afterwards updates the
// enabling as well.
void CPelkaSlaveValues::sameAsClicked() {
    readControls();
    quarn::ApplySameAsRule(texts_);
    showTexts();
}

// The base result is always returned, so the filter only watches and never consumes an event.
bool CPelkaSlaveValues::eventFilter(QObject* watched, QEvent* event) {
    auto* field = qobject_cast<QWidget*>(watched);
    if (closing_ || field == nullptr) return QDialog::eventFilter(watched, event);
    // Losing focus to a popup, such as a context menu, does not count as leaving the field.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        leaveField(field);
    } else if (event->type() == QEvent::FocusIn) {
        // After the click that gave the focus has placed the cursor.
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            QTimer::singleShot(0, edit, &QLineEdit::selectAll);
        else if (auto* text = qobject_cast<QPlainTextEdit*>(field))
            QTimer::singleShot(0, text, &QPlainTextEdit::selectAll);
    }
    return QDialog::eventFilter(watched, event);
}

void CPelkaSlaveValues::leaveField(QWidget* field) {
    struct Identity {
        QLineEdit* edit;
        std::string quarn::SlaveModeTexts::*text;
        int width;
    };
    const Identity identity[9] = {{c_.status, &quarn::SlaveModeTexts::Status, 2},
                                  {c_.signature, &quarn::SlaveModeTexts::Signature, 4},
                                  {c_.deviceId, &quarn::SlaveModeTexts::DeviceID, 8},
                                  {c_.manufacturer, &quarn::SlaveModeTexts::Manufacturer, 4},
                                  {c_.generation, &quarn::SlaveModeTexts::Generation, 2},
                                  {c_.medium, &quarn::SlaveModeTexts::Medium, 2},
                                  {c_.fabrication, &quarn::SlaveModeTexts::Fabrication, 8},
                                  {c_.customerA, &quarn::SlaveModeTexts::CustomerA, 12},
                                  {c_.customerN, &quarn::SlaveModeTexts::CustomerN, 12}};
    // Every control is read, but only the left field is normalised. A widget in none of these
    // lists, such as a button that holds focus in accept, is read and shown again unchanged.
    readControls();
    quarn::SlaveModeTexts& t = texts_;
    if (field == c_.cField) {
        t.CField = quarn::NormaliseSlaveByteText(t.CField);
    } else if (field == c_.ciField) {
        t.CIField = quarn::NormaliseSlaveByteText(t.CIField);
    } else if (field == c_.firstData) {
        t.FirstData = quarn::NormaliseSlaveDataText(t.FirstData);
    } else if (field == c_.secondData) {
        t.SecondData = quarn::NormaliseSlaveDataText(t.SecondData);
        // The normalised second data is also kept in HiddenSecondData.
        t.HiddenSecondData = t.SecondData;
    } else {
        for (const Identity& i : identity)
            if (field == i.edit) t.*i.text = quarn::NormaliseSlaveHexText(t.*i.text, i.width);
    }
    showTexts();
}

// The modal record editor runs before the controls are read, so anything typed before the click is
// still in them. The appended text is normalised and may outgrow the width; accept catches that.
// Set 3 goes to the first data, any other set to the second.
void CPelkaSlaveValues::appendRecords(int set) {
    if (!editor_) return;
    const std::optional<std::string> records = editor_(set);
    if (!records) return;
    readControls();
    if (set == 3) {
        texts_.FirstData += *records;
        texts_.FirstData = quarn::NormaliseSlaveDataText(texts_.FirstData);
    } else {
        texts_.SecondData += *records;
        texts_.SecondData = quarn::NormaliseSlaveDataText(texts_.SecondData);
        texts_.HiddenSecondData = texts_.SecondData;
    }
    showTexts();
}

// While QDialog::done hides the dialog, focus-out events would run leaveField on controls being
// closed. The flag is cleared afterwards so a later exec of the same dialog filters again.
void CPelkaSlaveValues::done(int result) {
    closing_ = true;
    QDialog::done(result);
    closing_ = false;
}

// On any early return the dialog stays open and values_ is left untouched.
void CPelkaSlaveValues::accept() {
    // Enter in a field confirms without leaving it; treat it as left, as the
    // click on OK does.
    if (QWidget* focus = focusWidget(); focus != nullptr && focus != c_.primaryAddress)
        leaveField(focus);
    // Committed before readControls, so the value read is whatever commit settles on.
    c_.primaryAddress->commit();
    readControls();
    // Normalising adds blanks, so a text typed to the full width may have
    // outgrown it.
    for (QPlainTextEdit* edit : {c_.firstData, c_.secondData}) {
        // The check counts QString length. The first data over the width gets the warning and the
        // focus, and the second is not checked in that round.
        if (edit->toPlainText().size() <= quarn::kSlaveDataTextChars) continue;
        QMessageBox::warning(
            this, QString::fromUtf8(quarn::ProgramName()),
            tr("Please enter no more than %1 characters.").arg(quarn::kSlaveDataTextChars));
        edit->setFocus();
        return;
    }
    // The only place values_ changes. Cancel leaves it as constructed, though record sets
    // confirmed in the record editor have already been stored.
    quarn::ReadSlaveModeTexts(texts_, values_);
    QDialog::accept();
}
