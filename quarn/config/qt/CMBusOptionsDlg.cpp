/*
 * Builds the M-Bus options dialog, fills it from a copy of the values and writes that copy back on
 * OK. buildUi lays out three columns of controls and the button groups, and showValues then moves
 * values_ into them. Range checks send stored numbers outside a list to a fixed item. The five key
 * fields go through eventFilter: leaving one rewrites its text in normal form, and entering the
 * DES or wrap fields selects their text. done() sets closing_ so that focus lost while the dialog
 * shuts is ignored, and accept() reads every control back into values_ before QDialog::accept.
 */
#include "config/qt/CMBusOptionsDlg.h"

#include "base/TextBasics.h"
#include "config/qt/CommitSpinBox.h"
#include "widgets/qt/WindowHelp.h"

#include <QButtonGroup>
#include <QCheckBox>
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
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

using quarn::CommitSpinBox;

// The index of an item is the SearchByte value: showValues selects item SearchByte (index 0
// outside 0..3), and accept stores the current index.
const char* const CPelkaOptions::kSearchByteItems[4] = {"CI=52H", "CI=56H", "CI=51H", "CI=55H"};
// The index of an item is the FCB option value, and fcbGroup gives each radio button that same id;
// a stored value outside 0..4 shows and saves as 1, "FCB toggle".
const char* const CPelkaOptions::kFcbItems[5] = {"FCB / FCV reset", "FCB toggle", "FCB inverted",
                                                 "FCB set", "FCB reset"};

namespace {

// The list height the Reset button sets, and the one shown when the stored AnswerListSize lies
// outside 10..1000.
constexpr int kDefaultListSize = 65;

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

std::string Std(const QString& s) {
    return s.toStdString();
}

// Hex keys line up digit under digit.
QLineEdit* MakeKeyEdit(QWidget* parent, int maxChars) {
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(maxChars);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(edit->font());
    // The width is that of maxChars + 2 letters 'D' in the fixed font, so a 32-digit AES key gets
    // room for 34 of them.
    edit->setMinimumWidth(fm.horizontalAdvance(QString(maxChars + 2, QLatin1Char('D'))));
    // Input methods are not to learn or suggest key material.
    edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return edit;
}

// An exclusive group never lets its checked button be unchecked through setChecked(false), so
// exclusivity is switched off while every button is set and switched on again afterwards.
void CheckExclusive(QButtonGroup* group, int id) {
    // An index outside the group checks no button at all.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons())
        b->setChecked(group->id(b) == id);
    group->setExclusive(true);
}

} // namespace

// buildUi must run before showValues, because showValues writes into the controls and button
// groups that buildUi creates.
CPelkaOptions::CPelkaOptions(const quarn::MBusOptionValues& values, QWidget* parent)
    : QDialog(parent), values_(values) {
    setWindowTitle(tr("M-Bus Options"));
    buildUi();
    showValues();
}

CPelkaOptions::~CPelkaOptions() = default;

void CPelkaOptions::buildUi() {
    // Each check box is created with the dialog as parent and a translated caption; the layout it
    // joins later places it in its group box.
    auto check = [this](const char* caption) { return new QCheckBox(tr(caption), this); };

    // Telegram interpretation and the automatic follow-up requests.
    auto* interpretation = new QGroupBox(tr("Telegram Interpretation"), this);
    c_.valueAfterErrorVife = check("&Value-field in data records with error-VIFE ");
    c_.unitsWithoutMultiplier = check("VIF Units without multiplier");
    c_.vif7c = check("Alternate VIF 0x7C Interpretation");
    c_.autoReqUd1 = check("&Automatic REQ_UD1 on ACD");
    c_.autoReqUd2 = check("&Automatic REQ_UD2 on DIF = 1F");
    auto* interpretationLayout = new QVBoxLayout(interpretation);
    for (QCheckBox* b : {c_.valueAfterErrorVife, c_.unitsWithoutMultiplier, c_.vif7c, c_.autoReqUd1,
                         c_.autoReqUd2})
        interpretationLayout->addWidget(b);

    auto* language = new QGroupBox(tr("M-Bus VIF / VIFE Language"), this);
    // The button ids 0 and 1 are the values checkedId returns; with no button checked it returns
    // -1.
    languageGroup_ = new QButtonGroup(this);
    c_.language[0] = new QRadioButton(tr("&English"), language);
    c_.language[1] = new QRadioButton(tr("&German"), language);
    auto* languageLayout = new QHBoxLayout(language);
    for (int i = 0; i < 2; ++i) {
        languageGroup_->addButton(c_.language[i], i);
        languageLayout->addWidget(c_.language[i]);
    }
    languageLayout->addStretch(1);

    auto* search = new QGroupBox(tr("Slave Search / Slave Select"), this);
    c_.primarySearch = check("&Primary Address Search");
    c_.secondarySearch = check("&Secondary Address Search");
    c_.searchByte = new QComboBox(this);
    for (const char* item : kSearchByteItems)
        c_.searchByte->addItem(QString::fromLatin1(item));
    c_.resetSlaveList = check("&Reset slave-list before slave search");
    auto* searchLayout = new QGridLayout(search);
    searchLayout->addWidget(c_.primarySearch, 0, 0);
    searchLayout->addWidget(c_.secondarySearch, 1, 0);
    searchLayout->addWidget(c_.searchByte, 1, 1);
    searchLayout->addWidget(c_.resetSlaveList, 2, 0, 1, 2);

    auto* left = new QVBoxLayout;
    left->addWidget(interpretation);
    left->addWidget(language);
    left->addWidget(search);
    left->addStretch(1);

    // FCB handling.
    auto fcbGroup = [this](const char* title, QButtonGroup*& group, QRadioButton*(&radios)[5]) {
        auto* box = new QGroupBox(tr(title), this);
        group = new QButtonGroup(this);
        auto* layout = new QVBoxLayout(box);
        for (int i = 0; i < 5; ++i) {
            radios[i] = new QRadioButton(tr(kFcbItems[i]), box);
            group->addButton(radios[i], i);
            layout->addWidget(radios[i]);
        }
        return box;
    };
    auto* fcbRow = new QHBoxLayout;
    fcbRow->addWidget(fcbGroup("FCB   SND_UD", sndGroup_, c_.fcbSndUd));
    fcbRow->addWidget(fcbGroup("FCB   REQ_UD", reqGroup_, c_.fcbReqUd));
    c_.fcbOffAt255 = check("F&CB / FCV reset for address 255");

    auto* size = new QGroupBox(tr("Size of Datarecord List Window"), this);
    c_.listSize = new CommitSpinBox(size);
    // The same bounds that showValues checks before it shows a stored size.
    c_.listSize->setRange(10, 1000);
    c_.listSize->setSingleStep(1);
    // Room for four digits beside the arrows.
    c_.listSize->setMinimumWidth(
        c_.listSize->fontMetrics().horizontalAdvance(QStringLiteral("00000")) +
        c_.listSize->sizeHint().height() + 8);
    // Reset only sets the spin box; values_ changes only in accept, so Cancel still discards the
    // reset.
    c_.listSizeReset = new QPushButton(tr("Rese&t"), size);
    auto* sizeLayout = new QHBoxLayout(size);
    sizeLayout->addWidget(c_.listSize);
    sizeLayout->addWidget(new QLabel(tr("Screen Units"), size));
    sizeLayout->addStretch(1);
    sizeLayout->addWidget(c_.listSizeReset);
    connect(c_.listSizeReset, &QPushButton::clicked, this,
            [this] { c_.listSize->setValue(kDefaultListSize); });

    auto* middle = new QVBoxLayout;
    middle->addLayout(fcbRow);
    middle->addWidget(c_.fcbOffAt255);
    middle->addWidget(size);
    middle->addStretch(1);

    // Keys of the wireless telegrams.
    auto* prios = new QGroupBox(this);
    priosGroup_ = new QButtonGroup(this);
    // The button ids 0..2 are the PRIOSOption values.
    const char* priosCaptions[3] = {"No PRIOS", "PRIOS standard", "PRIOS key:"};
    auto* priosLayout = new QGridLayout(prios);
    for (int i = 0; i < 3; ++i) {
        c_.prios[i] = new QRadioButton(tr(priosCaptions[i]), prios);
        priosGroup_->addButton(c_.prios[i], i);
        priosLayout->addWidget(c_.prios[i], i, 0);
    }
    // The maximum lengths in digits: PRIOS 16, DES 16, AES key 32, wrap key 32, wrap IV 16.
    c_.priosKey = MakeKeyEdit(prios, 16);
    priosLayout->addWidget(c_.priosKey, 2, 1);
    c_.desKey = MakeKeyEdit(prios, 16);
    priosLayout->addWidget(new QLabel(tr("DES Key:"), prios), 3, 0);
    priosLayout->addWidget(c_.desKey, 3, 1);

    auto* aes = new QGroupBox(this);
    c_.aesEnable = check("Enable automatic AES 128 decryption");
    c_.aesVerify = check("AES 128 decryption with verification 2F 2F");
    c_.aesKey = MakeKeyEdit(aes, 32);
    auto* aesLayout = new QGridLayout(aes);
    aesLayout->addWidget(c_.aesEnable, 0, 0, 1, 2);
    aesLayout->addWidget(c_.aesVerify, 1, 0, 1, 2);
    aesLayout->addWidget(new QLabel(tr("AES Key:"), aes), 2, 0);
    aesLayout->addWidget(c_.aesKey, 2, 1);

    auto* wrap = new QGroupBox(tr("AES128 Key Wrap"), this);
    c_.wrapKey = MakeKeyEdit(wrap, 32);
    c_.wrapIv = MakeKeyEdit(wrap, 16);
    auto* wrapLayout = new QGridLayout(wrap);
    wrapLayout->addWidget(new QLabel(tr("Wrap Key:"), wrap), 0, 0);
    wrapLayout->addWidget(c_.wrapKey, 0, 1);
    wrapLayout->addWidget(new QLabel(tr("Key Wrap IV: "), wrap), 1, 0);
    wrapLayout->addWidget(c_.wrapIv, 1, 1, Qt::AlignLeft);

    auto* right = new QVBoxLayout;
    right->addWidget(prios);
    right->addWidget(aes);
    right->addWidget(wrap);
    right->addStretch(1);

    // Without the filter, eventFilter would never see the FocusIn and FocusOut events of these
    // five fields.
    for (QLineEdit* edit : {c_.priosKey, c_.desKey, c_.aesKey, c_.wrapKey, c_.wrapIv})
        edit->installEventFilter(this);
    c_.listSize->setWhatsThis(tr("Height of the data-record list in the main window, in screen "
                                 "units (10 … 1000). Reset gives 65."));
    c_.priosKey->setWhatsThis(tr("User key of the PRIOS scheme, up to 16 hexadecimal digits. "
                                 "Its length counts: leaving the field takes it at once."));
    c_.desKey->setWhatsThis(tr("DES key of wireless telegrams, 16 hexadecimal digits; missing "
                               "digits are filled with F."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // GiveHelp links the help page to the button box, and the button pointer it returns is kept in
    // c_.help.
    c_.help = quarn::GiveHelp(*this, QStringLiteral("options.html#mbus"), *buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPelkaOptions::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPelkaOptions::reject);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
}

// Nonzero flags check their boxes, but the 0x7C box is checked only for exactly 1. Out-of-range
// values fall back: FCB to 1, search byte to 0, list size to 65 and PRIOS to 0.
void CPelkaOptions::showValues() {
    const PelkaOptionStruct& o = values_.Options;
    c_.valueAfterErrorVife->setChecked(o.ValueAfterErrorVIFE != 0);
    c_.resetSlaveList->setChecked(o.SearchSlaveListReset != 0);
    c_.primarySearch->setChecked(o.PrimaryAddressSearch != 0);
    c_.secondarySearch->setChecked(o.SecondaryAddressSearch != 0);
    c_.fcbOffAt255->setChecked(o.FCBFCVoffat255 != 0);
    c_.autoReqUd1->setChecked(o.AutoREQUD1onACD != 0);
    c_.autoReqUd2->setChecked(o.AutoREQUD2onDIF1F != 0);
    c_.unitsWithoutMultiplier->setChecked(o.OnlyUnitsWithoutMultiplier != 0);
    c_.vif7c->setChecked(o.VIF7CInterpretation == 1);

    // The third language slot has no button of its own.
    CheckExclusive(languageGroup_, quarn::LanguageSlot(values_.Language));
    // A stored mode of 7, for example, checks button 1, "FCB toggle".
    auto fcb = [](int32_t mode) { return mode >= 0 && mode <= 4 ? mode : 1; };
    CheckExclusive(sndGroup_, fcb(o.FCBSND_UDOption));
    CheckExclusive(reqGroup_, fcb(o.FCBREQ_UDOption));
    c_.searchByte->setCurrentIndex(o.SearchByte >= 0 && o.SearchByte <= 3 ? o.SearchByte : 0);

    const int size = values_.AnswerListSize;
    c_.listSize->setValue(size >= 10 && size <= 1000 ? size : kDefaultListSize);

    // The byte counts match those accept reads back: 8 bytes for DES, 16 for AES, 16 for the wrap
    // key and 8 for the IV. The PRIOS key is shown with its stored length.
    c_.desKey->setText(Text(quarn::KeyBytesText(values_.DESKey, 8)));
    c_.priosKey->setText(Text(quarn::PRIOSKeyText(values_.PRIOSKey, values_.PRIOSKeyLength)));
    c_.aesKey->setText(Text(quarn::KeyBytesText(values_.AESKey, 16)));
    c_.wrapKey->setText(Text(quarn::KeyBytesText(values_.AESWrapKey, 16)));
    c_.wrapIv->setText(Text(quarn::KeyBytesText(values_.AESWrapIV, 8)));

    const int prios = values_.PRIOSOption;
    CheckExclusive(priosGroup_, prios >= 0 && prios <= 2 ? prios : 0);
    // AESOption 1 checks both boxes, and any other nonzero value checks only Enable; accept writes
    // 2 for the latter case.
    c_.aesEnable->setChecked(values_.AESOption != 0);
    c_.aesVerify->setChecked(values_.AESOption == 1);
}

// Every event is passed on to QDialog::eventFilter afterwards, so the filter only adds work and
// never swallows an event.
bool CPelkaOptions::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // The focus leaves a field also when the dialog closes; that is no
    // leaving by the user (and a second pass would recount the PRIOS key).
    if (closing_) return QDialog::eventFilter(watched, event);
    // PopupFocusReason is left out: focus lost to a popup, such as the field's context menu, does
    // not count as leaving the field.
    if (edit != nullptr && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        leaveField(edit);
    } else if (edit != nullptr && event->type() == QEvent::FocusIn &&
               (edit == c_.desKey || edit == c_.wrapKey || edit == c_.wrapIv)) {
        // After the click that gave the focus has placed the cursor.
        QTimer::singleShot(0, edit, &QLineEdit::selectAll);
    }
    return QDialog::eventFilter(watched, event);
}

// Each field is rewritten in its own normal form, and a widget that is not a key field returns
// unchanged. For the PRIOS key, the length the normaliser reports goes both into values_ and, at
// once, into Pelka.
void CPelkaOptions::leaveField(QLineEdit* edit) {
    const std::string text = Std(edit->text());
    std::string shown;
    if (edit == c_.desKey) {
        shown = quarn::NormaliseDESKeyText(text);
    } else if (edit == c_.priosKey) {
        int length = 0;
        shown = quarn::NormalisePRIOSKeyText(text, length);
        values_.PRIOSKeyLength = length;
        quarn::SetPRIOSKeyLengthAtOnce(length);
    } else if (edit == c_.aesKey || edit == c_.wrapKey) {
        shown = quarn::NormaliseKeyText(text, 32);
    } else if (edit == c_.wrapIv) {
        shown = quarn::NormaliseKeyText(text, 16);
    } else {
        return;
    }
    // The text is set only when normalising changed it, so a field that is already in normal form
    // is left alone.
    if (Text(shown) != edit->text()) edit->setText(Text(shown));
}

// closing_ stays true for the whole of QDialog::done, which covers the FocusOut that hiding the
// dialog sends. It is cleared afterwards, so a dialog that is shown again reacts to leaving
// fields.
void CPelkaOptions::done(int result) {
    closing_ = true;
    QDialog::done(result);
    closing_ = false;
}

void CPelkaOptions::accept() {
    // Enter in a field confirms without leaving it; treat it as left, as the
    // click on OK does.
    if (auto* edit = qobject_cast<QLineEdit*>(focusWidget())) leaveField(edit);
    c_.listSize->commit();

    PelkaOptionStruct& o = values_.Options;
    auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    o.ValueAfterErrorVIFE = flag(c_.valueAfterErrorVife);
    o.SearchSlaveListReset = flag(c_.resetSlaveList);
    o.PrimaryAddressSearch = flag(c_.primarySearch);
    o.SecondaryAddressSearch = flag(c_.secondarySearch);
    // checkedId is -1 when no language button is checked.
    values_.Language = quarn::LanguageSlot(languageGroup_->checkedId());
    // With no button checked, checkedId gives -1, and the option is stored as 1.
    auto fcb = [](int id) { return id >= 0 && id <= 4 ? id : 1; };
    o.FCBREQ_UDOption = fcb(reqGroup_->checkedId());
    o.FCBSND_UDOption = fcb(sndGroup_->checkedId());
    o.FCBFCVoffat255 = flag(c_.fcbOffAt255);
    o.AutoREQUD1onACD = flag(c_.autoReqUd1);
    o.AutoREQUD2onDIF1F = flag(c_.autoReqUd2);
    o.OnlyUnitsWithoutMultiplier = flag(c_.unitsWithoutMultiplier);
    o.VIF7CInterpretation = flag(c_.vif7c);
    o.SearchByte = c_.searchByte->currentIndex();
    values_.AnswerListSize = c_.listSize->value();

    // Each key is read into an array of the byte count that showValues displays for it.
    quarn::ReadKeyText(Std(c_.desKey->text()), 0, values_.DESKey, 8);
    quarn::ReadKeyText(Std(c_.priosKey->text()), 16, values_.PRIOSKey, 8);
    const int prios = priosGroup_->checkedId();
    values_.PRIOSOption = prios >= 0 ? prios : 0;
    quarn::ReadKeyText(Std(c_.aesKey->text()), 32, values_.AESKey, 16);
    // Enable with Verify gives 1, and Enable alone gives 2; with Enable unchecked the Verify box
    // is ignored and the option is 0.
    values_.AESOption = !c_.aesEnable->isChecked() ? 0 : c_.aesVerify->isChecked() ? 1 : 2;
    quarn::ReadKeyText(Std(c_.wrapKey->text()), 32, values_.AESWrapKey, 16);
    quarn::ReadKeyText(Std(c_.wrapIv->text()), 32, values_.AESWrapIV, 8);
    // Comes last, because QDialog::accept closes the dialog through done(), and values_ must
    // already be complete by then.
    QDialog::accept();
}
