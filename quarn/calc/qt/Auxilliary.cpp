/*
 * Builds a modeless converter window whose fields pass their text to conversion functions and show
 * the result in a partner field. buildUi creates every control into c_, connects each field's user
 * edits to its opposite field, and routes the two DES buttons to runDes. The three DES fields
 * share one event filter that normalises a field's text when it loses focus. runDes applies the
 * same normalisation before it reads them, so the cipher always works on normalised texts. The
 * constructor seeds the key field from the library's DES key bytes, which needs buildUi to have
 * run first.
 */
#include "calc/qt/Auxilliary.h"

#include "calc/Calculations.h"
#include "config/OptionValues.h"
#include "pelka/Pelka.h"
#include "widgets/qt/WindowHelp.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Codes and bytes line up digit under digit; the field is as wide as its
// longest text.
QLineEdit* MakeEdit(QWidget* parent, int maxChars, bool fixedFont) {
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(maxChars);
    // The fixed font is set before the metrics are taken, so the width is measured in the font the
    // field actually shows.
    if (fixedFont) edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(edit->font());
    // The minimum width is maxChars + 2 letters 'D' in the field's font; a 16-digit key field is
    // measured as 18 of them.
    edit->setMinimumWidth(fm.horizontalAdvance(QString(maxChars + 2, QLatin1Char('D'))));
    return edit;
}

QComboBox* MakeMediaCombo(QWidget* parent, bool variable) {
    auto* combo = new QComboBox(parent);
    combo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    combo->setMaxVisibleItems(16);
    // The list is filled once, here, in the language current at construction; a later change of
    // PelkaLanguage does not reach an open window.
    for (const std::string& item : quarn::calc::MediumItems(variable, PelkaLanguage))
        combo->addItem(Text(item));
    return combo;
}

// Shows text unless the field already does, so the cursor stays put.
void Show(QLineEdit* edit, const std::string& text) {
    const QString shown = Text(text);
    // setText does not emit textEdited, so showing a result never triggers the partner field's
    // conversion back.
    if (edit->text() != shown) edit->setText(shown);
}

} // namespace

Auxilliary::Auxilliary(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("M-Bus Media / Manufacturer ID / Date Formats"));
    // c_.desKey is null until buildUi has run, so the key can only be written after it.
    buildUi();
    // The key the library decrypts with, as the starting point.
    const uint8_t key[8] = {DESKey0, DESKey1, DESKey2, DESKey3, DESKey4, DESKey5, DESKey6, DESKey7};
    // KeyBytesText writes two hex digits per byte, byte 0 first, so the eight bytes fill the
    // field's 16 characters exactly.
    c_.desKey->setText(Text(quarn::KeyBytesText(key, 8)));
}

Auxilliary::~Auxilliary() = default;

void Auxilliary::buildUi() {
    auto* fixed = new QGroupBox(tr("Fixed Protocol Media"), this);
    c_.fixedMedia = MakeMediaCombo(fixed, false);
    (new QVBoxLayout(fixed))->addWidget(c_.fixedMedia);

    auto* variable = new QGroupBox(tr("Variable Protocol Media"), this);
    c_.variableMedia = MakeMediaCombo(variable, true);
    (new QVBoxLayout(variable))->addWidget(c_.variableMedia);

    auto* manufacturer = new QGroupBox(tr("Calculate Manufacturer ID"), this);
    // Three letters on one side, four hex digits (the 16-bit code) on the other.
    c_.manufacturerText = MakeEdit(manufacturer, 3, true);
    c_.manufacturerHex = MakeEdit(manufacturer, 4, true);
    auto* manufacturerLayout = new QHBoxLayout(manufacturer);
    manufacturerLayout->addWidget(new QLabel(tr("Text:"), manufacturer));
    manufacturerLayout->addWidget(c_.manufacturerText);
    manufacturerLayout->addSpacing(12);
    manufacturerLayout->addWidget(new QLabel(tr("HEX:"), manufacturer));
    manufacturerLayout->addWidget(c_.manufacturerHex);
    manufacturerLayout->addStretch(1);

    auto* des = new QGroupBox(tr("DES Encryption / Decryption"), this);
    // 16 characters each: eight bytes as hex digits, the length NormaliseBlockText and
    // DesBlockText work with.
    c_.desKey = MakeEdit(des, 16, true);
    c_.desIv = MakeEdit(des, 16, true);
    c_.desData = MakeEdit(des, 16, true);
    c_.encrypt = new QPushButton(tr("&Encrypt"), des);
    c_.decrypt = new QPushButton(tr("&Decrypt"), des);
    auto* desLayout = new QGridLayout(des);
    desLayout->addWidget(new QLabel(tr("Key:"), des), 0, 0);
    desLayout->addWidget(c_.desKey, 0, 1);
    desLayout->addWidget(new QLabel(tr("IV:"), des), 1, 0);
    desLayout->addWidget(c_.desIv, 1, 1);
    desLayout->addWidget(new QLabel(tr("Data:"), des), 2, 0);
    desLayout->addWidget(c_.desData, 2, 1);
    auto* desButtons = new QHBoxLayout;
    desButtons->addStretch(1);
    desButtons->addWidget(c_.encrypt);
    desButtons->addWidget(c_.decrypt);
    // The button row takes row 3 across both columns, pushed to the right by the stretch.
    desLayout->addLayout(desButtons, 3, 0, 1, 2);

    // Makes one date group: the date text and its hex side by side, the caption under the hex
    // field, and a stretching empty column 2 that keeps both fields at their own width.
    auto dateBox = [this](const QString& title, const QString& hexCaption, int dateChars,
                          int hexChars, QLineEdit*& date, QLineEdit*& hex) {
        auto* box = new QGroupBox(title, this);
        date = MakeEdit(box, dateChars, true);
        hex = MakeEdit(box, hexChars, true);
        auto* layout = new QGridLayout(box);
        layout->addWidget(date, 0, 0);
        layout->addWidget(hex, 0, 1);
        layout->addWidget(new QLabel(hexCaption, box), 1, 1);
        layout->setColumnStretch(2, 1);
        return box;
    };
    QGroupBox* dateF = dateBox(tr("Calculate M-Bus Dates (Type F, CP32)"),
                               tr("M-Bus Type F, LSB First"), 16, 11, c_.dateF, c_.dateFHex);
    QGroupBox* dateG = dateBox(tr("Calculate M-Bus Dates (Type G, CP16)"),
                               tr("M-Bus Type G, LSB First"), 8, 5, c_.dateG, c_.dateGHex);

    c_.manufacturerText->setWhatsThis(
        tr("Three letters of a manufacturer; the code appears under HEX: as you type."));
    c_.manufacturerHex->setWhatsThis(
        tr("The 16-bit manufacturer code, high byte first; the letters appear under Text:."));
    c_.dateF->setWhatsThis(tr("Date and time as dd.mm.yy hh:mm. An S anywhere marks summer "
                              "time, an I marks the value invalid."));
    c_.dateFHex->setWhatsThis(tr("The four bytes of type F, least significant first."));
    c_.dateG->setWhatsThis(tr("Date as dd.mm.yy."));
    c_.dateGHex->setWhatsThis(tr("The two bytes of type G, least significant first."));
    for (QLineEdit* e : {c_.desKey, c_.desIv, c_.desData}) {
        e->setWhatsThis(tr("16 hexadecimal digits, byte 0 first; missing digits become F "
                           "when you leave the field."));
        // These hints ask input methods not to store or predict what is typed into the key, IV and
        // data fields.
        e->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        // The dialog filters the events of these three fields only; see eventFilter.
        e->installEventFilter(this);
    }

    // Only what the user types converts: the other field's new text must
    // not convert back and move the cursor of the field being typed in.
    connect(c_.manufacturerText, &QLineEdit::textEdited, this, [this](const QString& t) {
        // Only the first three characters are converted, as Latin-1 bytes; Qt turns characters
        // outside Latin-1 into '?'.
        Show(c_.manufacturerHex,
             quarn::calc::ManufacturerHexFromText(t.left(3).toLatin1().toStdString()));
    });
    connect(c_.manufacturerHex, &QLineEdit::textEdited, this, [this](const QString& t) {
        Show(c_.manufacturerText, quarn::calc::ManufacturerTextFromHex(t.toStdString()));
    });
    connect(c_.dateF, &QLineEdit::textEdited, this, [this](const QString& t) {
        Show(c_.dateFHex, quarn::calc::DateFHexFromText(t.toStdString()));
    });
    connect(c_.dateFHex, &QLineEdit::textEdited, this, [this](const QString& t) {
        Show(c_.dateF, quarn::calc::DateFTextFromHex(t.toStdString()));
    });
    connect(c_.dateG, &QLineEdit::textEdited, this, [this](const QString& t) {
        Show(c_.dateGHex, quarn::calc::DateGHexFromText(t.toStdString()));
    });
    connect(c_.dateGHex, &QLineEdit::textEdited, this, [this](const QString& t) {
        Show(c_.dateG, quarn::calc::DateGTextFromHex(t.toStdString()));
    });
    // clicked passes a checked flag that both lambdas ignore; the direction is fixed per button.
    connect(c_.encrypt, &QPushButton::clicked, this, [this] { runDes(true); });
    connect(c_.decrypt, &QPushButton::clicked, this, [this] { runDes(false); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    c_.help = quarn::GiveHelp(*this, QStringLiteral("calculations.html"), *buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &Auxilliary::close);
    // Enter in a field is no click on a button of the window.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* left = new QVBoxLayout;
    left->addWidget(fixed);
    left->addWidget(variable);
    left->addWidget(manufacturer);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(des);
    right->addWidget(dateF);
    right->addWidget(dateG);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    // Only the left column stretches; the right keeps its natural width.
    columns->addLayout(left, 1);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
}

bool Auxilliary::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Focus taken by a popup, such as the field's own context menu, is not a real leave, so the
    // text is not rewritten then.
    if (edit != nullptr && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        Show(edit, quarn::calc::NormaliseBlockText(edit->text().toStdString()));
    // The filter never consumes an event; the field still gets its focus-out.
    return QDialog::eventFilter(watched, event);
}

void Auxilliary::runDes(bool encrypt) {
    // A button pressed by its shortcut leaves the field without a focus
    // change: every field counts as left.
    for (QLineEdit* e : {c_.desKey, c_.desIv, c_.desData})
        Show(e, quarn::calc::NormaliseBlockText(e->text().toStdString()));
    // The result replaces the data field, so a second press works on the previous output with the
    // same key and IV.
    Show(c_.desData, quarn::calc::DesBlockText(encrypt, c_.desKey->text().toStdString(),
                                               c_.desIv->text().toStdString(),
                                               c_.desData->text().toStdString()));
}
