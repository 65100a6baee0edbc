/*
 * Lets the user assign scripts and program functions from a list to eight button groups, by
 * dragging a row onto a group or by selecting it and pressing Activate. The slot table is copied
 * into slots_ and handed to an AssignmentEdit, which holds all assignment state. showGroup draws
 * each group from edit_, and the drop handler, radios, spin boxes and buttons send changes back
 * through edit_. The two user groups show the pair of user slots picked by the slider
 * (pairOnView_), and showing_ keeps redraws from being written back as edits. accept commits every
 * spin box and writes edit_ into slots_.
 */
#include "automation/qt/CScriptEdit2.h"

#include "automation/qt/CScriptEdit.h"
#include "automation/qt/ScriptIcons.h"
#include "config/qt/CommitSpinBox.h"
#include "widgets/qt/WindowHelp.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

using quarn::AssignmentEdit;
using quarn::CommitSpinBox;

namespace {

// Indices of the two user groups in c_.groups. Their slot is not fixed: SlotOfGroup asks
// UserSlotOnView using the slider position.
constexpr int kUserLeft = 6;
constexpr int kUserRight = 7;
// Groups "Button 1" … "Button 6" stand for these slots.
constexpr int kFixedGroupSlot[6] = {4, 5, 0, 1, 2, 3};
// The drag carries only the list row, as decimal text. ItemMime writes it and ItemOf reads it
// back, so the drop side looks up the item in edit_.
const char* const kMimeItem = "application/x-quarn-assignment-item";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The list starts its own drag so that the cursor shows what is carried:
// the script or the function picture, and the "not allowed" cursor where
// no group takes it.
class ItemList : public QListWidget {
  public:
    using QListWidget::QListWidget;

  protected:
    // The offered actions are ignored. The drag always offers and performs a copy, so the list row
    // is never removed.
    void startDrag(Qt::DropActions) override {
        QListWidgetItem* item = currentItem();
        if (!item) return;
        // The QDrag takes ownership of this mime data through setMimeData.
        QMimeData* mime = CScriptEdit2::ItemMime(row(item));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        const bool script = item->data(Qt::UserRole).toBool();
        const QPixmap cursor = quarn::DragCursorPixmap(script);
        drag->setDragCursor(cursor, Qt::CopyAction);
        drag->setPixmap(quarn::ItemIcon(script).pixmap(16, 16));
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }
};

// Returns -1 for null data, a foreign format or text that is not an integer; for example "3" gives
// 3. The -1 makes the drag handlers ignore the drop.
int ItemOf(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(kMimeItem)) return -1;
    bool ok = false;
    const int item = mime->data(kMimeItem).toInt(&ok);
    return ok ? item : -1;
}

} // namespace

// The caller owns the result until it hands it to a QDrag.
QMimeData* CScriptEdit2::ItemMime(int item) {
    auto* mime = new QMimeData;
    mime->setData(kMimeItem, QByteArray::number(item));
    return mime;
}

// The caller's table is taken by const reference and never changed here. Order matters: edit_ must
// exist before fillItems and showAll read it, and buildUi must have created the widgets they fill.
CScriptEdit2::CScriptEdit2(const quarn::ScriptSlot (&table)[quarn::kScriptSlotCount],
                           const quarn::ScriptEditorContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    std::copy(std::begin(table), std::end(table), slots_);
    setWindowTitle(
        tr("Edit, Activate or Deactivate M-Bus Scripts / Assign Program Functions to Buttons"));
    edit_ = std::make_unique<AssignmentEdit>(
        slots_, quarn::AssignmentItems(quarn::ListScriptNames(context_.Folder)));
    buildUi();
    fillItems();
    showAll();
    updateButtons();
}

CScriptEdit2::~CScriptEdit2() = default;

// Groups 0–5 map through kFixedGroupSlot: group 0 ("Button 1") is slot 4 and group 2 ("Button 3")
// is slot 0. The user groups depend on pairOnView_, and anything else gives -1.
int CScriptEdit2::SlotOfGroup(int group) const {
    if (group >= 0 && group < 6) return kFixedGroupSlot[group];
    if (group == kUserLeft || group == kUserRight)
        return quarn::UserSlotOnView(pairOnView_, group == kUserRight);
    return -1;
}

void CScriptEdit2::buildUi() {
    c_.items = new ItemList(this);
    c_.items->setSelectionMode(QAbstractItemView::SingleSelection);
    c_.items->setDragEnabled(true);
    c_.items->setDragDropMode(QAbstractItemView::DragOnly);
    c_.items->setIconSize(QSize(16, 16));
    // Keeps the list at least 26 average "x" characters wide.
    c_.items->setMinimumWidth(fontMetrics().horizontalAdvance(QString(26, QLatin1Char('x'))));
    auto* listHeader = new QLabel(tr("Available Scripts / Program Functions"), this);
    auto* left = new QVBoxLayout;
    left->addWidget(listHeader);
    left->addWidget(c_.items, 1);

    const char* titles[8] = {"Button 1", "Button 2", "Button 3",      "Button 4",
                             "Button 5", "Button 6", "User Button 1", "User Button 2"};
    const QFontMetrics fm(font());
    // All eight groups are built the same way. Only groups from index 2 on get export radios.
    for (int g = 0; g < 8; ++g) {
        Group& grp = c_.groups[g];
        grp.box = new QGroupBox(tr(titles[g]), this);
        grp.box->setAcceptDrops(true);
        grp.box->installEventFilter(this);
        grp.name = new QLineEdit(grp.box);
        grp.name->setReadOnly(true);
        grp.name->setMinimumWidth(fm.horizontalAdvance(QString(16, QLatin1Char('x'))));
        // Each R/D box spans 0..kAssignmentValueMax and starts at 1. Its minimum width fits six
        // digits plus the box's hinted height.
        auto spin = [&](QLabel*& label, CommitSpinBox*& box, const char* text) {
            label = new QLabel(tr(text), grp.box);
            box = new CommitSpinBox(grp.box);
            box->setRange(0, quarn::kAssignmentValueMax);
            box->setSingleStep(1);
            box->setValue(1);
            box->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("000000")) +
                                 box->sizeHint().height());
            label->setBuddy(box);
        };
        spin(grp.rLabel, grp.r, "R");
        spin(grp.dLabel, grp.d, "D");
        auto* layout = new QGridLayout(grp.box);
        layout->addWidget(grp.name, 0, 0, 1, 4);
        layout->addWidget(grp.rLabel, 1, 0);
        layout->addWidget(grp.r, 1, 1);
        layout->addWidget(grp.dLabel, 1, 2);
        layout->addWidget(grp.d, 1, 3);
        layout->setColumnStretch(1, 1);
        layout->setColumnStretch(3, 1);
        QList<QWidget*> focusers{grp.name, grp.r, grp.d};
        // Groups 0 and 1 ("Button 1", "Button 2") never take a drop, so they get no export choice.
        if (g >= 2) {
            grp.exportGroup = new QButtonGroup(this);
            auto* radios = new QHBoxLayout;
            const char* captions[3] = {"Clipboard", "Excel None", "File"};
            for (int i = 0; i < 3; ++i) {
                grp.exportRadio[i] = new QRadioButton(tr(captions[i]), grp.box);
                grp.exportGroup->addButton(grp.exportRadio[i], i);
                radios->addWidget(grp.exportRadio[i]);
                focusers << grp.exportRadio[i];
                // The radio index 0..2 is the export choice passed to edit_. The group is then
                // redrawn from edit_'s state rather than left as clicked.
                connect(grp.exportRadio[i], &QRadioButton::clicked, this, [this, g, i] {
                    edit_->ClickExport(SlotOfGroup(g), i);
                    showGroup(g);
                });
            }
            layout->addLayout(radios, 2, 0, 1, 4);
        }
        // Focus on any of these widgets makes their group's slot current, which is handled in
        // eventFilter.
        for (QWidget* w : focusers)
            w->installEventFilter(this);
        // A group shows its values only while it holds a script; its size
        // stays, so that the dialog does not grow and the groups stay in line
        // when one is activated.
        for (QWidget* w : focusers) {
            if (w == grp.name) continue;
            QSizePolicy policy = w->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            w->setSizePolicy(policy);
        }
        for (QLabel* label : {grp.rLabel, grp.dLabel}) {
            QSizePolicy policy = label->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            label->setSizePolicy(policy);
        }
        // showGroup replaces the middle radio's caption with ExcelCaption, so its width is padded
        // by the width of "None" to hold longer captions.
        if (grp.exportGroup)
            grp.exportRadio[1]->setMinimumWidth(grp.exportRadio[1]->sizeHint().width() +
                                                fm.horizontalAdvance(QStringLiteral("None")));
        // While showGroup fills the boxes, showing_ is true, so only the user's own changes reach
        // edit_.
        connect(grp.r, &CommitSpinBox::valueChanged, this, [this, g](int v) {
            if (!showing_) edit_->SetRepetitions(SlotOfGroup(g), v);
        });
        connect(grp.d, &CommitSpinBox::valueChanged, this, [this, g](int v) {
            if (!showing_) edit_->SetDelay(SlotOfGroup(g), v);
        });
    }

    c_.slider = new QSlider(Qt::Vertical, this);
    // Six positions, each showing one pair of user slots. This matches the tooltip's twelve user
    // buttons.
    c_.slider->setRange(0, 5);
    c_.slider->setValue(0);
    c_.slider->setPageStep(1);
    c_.slider->setInvertedAppearance(true);
    c_.slider->setTickPosition(QSlider::TicksRight);
    c_.slider->setToolTip(tr("User buttons 1 … 12"));
    connect(c_.slider, &QSlider::valueChanged, this, &CScriptEdit2::sliderMoved);

    // Buttons 1 and 2 sit in row 0, Buttons 3–6 in rows 1–2 with two per row, and the user pair in
    // row 3 beside the slider.
    auto* groups = new QGridLayout;
    groups->addWidget(c_.groups[0].box, 0, 0);
    groups->addWidget(c_.groups[1].box, 0, 1);
    for (int g = 2; g < 6; ++g)
        groups->addWidget(c_.groups[g].box, 1 + (g - 2) / 2, (g - 2) % 2);
    groups->addWidget(c_.groups[kUserLeft].box, 3, 0);
    groups->addWidget(c_.groups[kUserRight].box, 3, 1);
    groups->addWidget(c_.slider, 3, 2);

    c_.activate = new QPushButton(tr("&Activate"), this);
    c_.deactivate = new QPushButton(tr("&Deactivate"), this);
    c_.edit = new QPushButton(tr("&Edit"), this);
    c_.newScript = new QPushButton(tr("&New"), this);
    c_.ok = new QPushButton(tr("OK"), this);
    c_.cancel = new QPushButton(tr("Cancel"), this);
    c_.help = new QPushButton(tr("&Help"), this);
    c_.ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {c_.activate, c_.deactivate, c_.edit, c_.newScript})
        buttons->addWidget(b);
    buttons->addStretch(1);
    for (QPushButton* b : {c_.ok, c_.cancel, c_.help})
        buttons->addWidget(b);

    auto* top = new QHBoxLayout;
    top->addLayout(left, 2);
    top->addLayout(groups, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    connect(c_.items, &QListWidget::itemSelectionChanged, this, &CScriptEdit2::updateButtons);
    // Pressing a list row makes no slot current, so the buttons follow the list selection.
    connect(c_.items, &QListWidget::itemPressed, this, [this] {
        // A click in the list makes no slot current.
        currentSlot_ = -1;
        updateButtons();
    });
    connect(c_.items, &QListWidget::itemDoubleClicked, this, [this] { c_.activate->click(); });
    // Activate works on the selected list row. Afterwards no slot is current and every group is
    // redrawn.
    connect(c_.activate, &QPushButton::clicked, this, [this] {
        edit_->Activate(c_.items->currentRow());
        forgetCurrent();
        showAll();
    });
    connect(c_.deactivate, &QPushButton::clicked, this, [this] {
        edit_->Deactivate(currentSlot_);
        forgetCurrent();
        showAll();
    });
    // The name comes from the current slot when it is assignable and holds a script; otherwise
    // from the selected list row when that row is a script. Without a name the editor is not
    // opened.
    connect(c_.edit, &QPushButton::clicked, this, [this] {
        std::string name;
        if (quarn::AssignableSlot(currentSlot_)) {
            if (edit_->HoldsScript(currentSlot_)) name = edit_->At(currentSlot_).Name;
        } else {
            const int row = c_.items->currentRow();
            if (row >= 0 && row < static_cast<int>(edit_->Items().size()) &&
                edit_->Items()[row].Script)
                name = edit_->Items()[row].Text;
        }
        forgetCurrent();
        if (name.empty()) return;
        OpenEditor(name);
        // The editor may have written a new .MBS file, so the list is read again from the folder.
        rebuildList();
    });
    connect(c_.newScript, &QPushButton::clicked, this, [this] {
        forgetCurrent();
        // An empty name makes the editor start a new script.
        OpenEditor(std::string());
        rebuildList();
    });
    connect(c_.ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(c_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    // GiveHelp wires the help page. This lambda only clears the current slot.
    connect(c_.help, &QPushButton::clicked, this, [this] { forgetCurrent(); });
    quarn::GiveHelp(*this, QStringLiteral("scripts.html#assignment"), c_.help);
    const QString help = tr("<b>Script and button assignment</b><p>Drag a script or a program "
                            "function onto a button group, or select it and press "
                            "<i>Activate</i>. R is the number of passes (0 runs until Break), "
                            "D the pause between passes in tenths of a second; the radios choose "
                            "where the lines of the script's export steps go. See the help page "
                            "on scripts.</p>");
    setWhatsThis(help);
}

void CScriptEdit2::fillItems() {
    c_.items->clear();
    for (const quarn::AssignmentItem& item : edit_->Items()) {
        auto* row = new QListWidgetItem(quarn::ItemIcon(item.Script), Q(item.Text), c_.items);
        row->setData(Qt::UserRole, item.Script);
    }
}

// Values and radios are hidden, not removed, while the slot shows no values. Their retained size
// keeps the groups from resizing.
void CScriptEdit2::showGroup(int g) {
    Group& grp = c_.groups[g];
    const int slot = SlotOfGroup(g);
    const AssignmentEdit::Slot& s = edit_->At(slot);
    showing_ = true;
    grp.name->setText(Q(s.Name));
    grp.r->setValue(s.Repetitions);
    grp.d->setValue(s.Delay);
    const bool values = edit_->ShowsValues(slot);
    for (QWidget* w : {static_cast<QWidget*>(grp.rLabel), static_cast<QWidget*>(grp.r),
                       static_cast<QWidget*>(grp.dLabel), static_cast<QWidget*>(grp.d)})
        w->setVisible(values);
    if (grp.exportGroup) {
        // A Target outside 0..2 must leave all three radios unchecked, which an exclusive group
        // would not allow. So exclusivity is off while checking.
        grp.exportGroup->setExclusive(false);
        for (int i = 0; i < 3; ++i) {
            grp.exportRadio[i]->setChecked(i == s.Target);
            grp.exportRadio[i]->setVisible(values);
        }
        grp.exportGroup->setExclusive(true);
        grp.exportRadio[1]->setText(Q(quarn::ExcelCaption(s.KeySequence)));
    }
    // User groups are titled from their slot: slot 6 reads "User Button 1", slot 17 "User Button
    // 12".
    if (g == kUserLeft || g == kUserRight) grp.box->setTitle(tr("User Button %1").arg(slot - 5));
    showing_ = false;
}

void CScriptEdit2::showAll() {
    for (int g = 0; g < 8; ++g)
        showGroup(g);
}

void CScriptEdit2::updateButtons() {
    const QList<QListWidgetItem*> selected = c_.items->selectedItems();
    // -1 means nothing is selected. edit_->Buttons decides from this row and currentSlot_ which
    // buttons are enabled.
    const int item = selected.isEmpty() ? -1 : c_.items->row(selected.front());
    const quarn::AssignmentButtons b = edit_->Buttons(item, currentSlot_);
    c_.activate->setEnabled(b.Activate);
    c_.deactivate->setEnabled(b.Deactivate);
    c_.edit->setEnabled(b.Edit);
}

void CScriptEdit2::forgetCurrent() {
    currentSlot_ = -1;
    updateButtons();
}

// Commits text typed but not yet committed in the user pair. The resulting valueChanged still
// reaches the pair that was on view.
void CScriptEdit2::commitUserPair() {
    for (int g : {kUserLeft, kUserRight}) {
        c_.groups[g].r->commit();
        c_.groups[g].d->commit();
    }
}

// The commit must come before pairOnView_ changes, or the typed values would go to the newly shown
// pair.
void CScriptEdit2::sliderMoved(int position) {
    // The pair that leaves the view keeps what was typed into it.
    commitUserPair();
    pairOnView_ = position;
    showGroup(kUserLeft);
    showGroup(kUserRight);
    // A current user slot (6 and up) is no longer on view, so it is dropped.
    if (currentSlot_ >= 6) forgetCurrent();
}

// Maps a watched widget to its group. The null radios of groups 0 and 1 are skipped.
int CScriptEdit2::groupOf(QObject* watched) const {
    for (int g = 0; g < 8; ++g) {
        const Group& grp = c_.groups[g];
        if (watched == grp.box || watched == grp.name || watched == grp.r || watched == grp.d)
            return g;
        for (QRadioButton* r : grp.exportRadio)
            if (r && watched == r) return g;
    }
    return -1;
}

// Drops on groups 0 and 1, or on unknown groups, are refused. edit_->Drop decides about the item
// and slot.
bool CScriptEdit2::DropItem(int item, int group) {
    if (group < 2 || group >= 8) return false;
    if (!edit_->Drop(item, SlotOfGroup(group))) return false;
    showGroup(group);
    updateButtons();
    return true;
}

// Focus on a group's child widgets sets the current slot. Drag and drop are handled only on the
// group box itself, and returning true there stops further handling.
bool CScriptEdit2::eventFilter(QObject* watched, QEvent* event) {
    const int g = groupOf(watched);
    if (g >= 0) {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (watched != c_.groups[g].box) {
                // "Button 1" and "Button 2" are never assigned here.
                currentSlot_ = g >= 2 ? SlotOfGroup(g) : -1;
                updateButtons();
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
            if (watched == c_.groups[g].box) {
                auto* e = static_cast<QDropEvent*>(event);
                // Only groups 2..7 accept, and only data that carries a valid row number.
                if (g >= 2 && ItemOf(e->mimeData()) >= 0)
                    e->acceptProposedAction();
                else
                    e->ignore();
                return true;
            }
            break;
        case QEvent::Drop:
            if (watched == c_.groups[g].box) {
                auto* e = static_cast<QDropEvent*>(event);
                if (DropItem(ItemOf(e->mimeData()), g))
                    e->acceptProposedAction();
                else
                    e->ignore();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The editor runs modally. Its context is taken back because its data record dialog may have
// changed record set 2.
void CScriptEdit2::OpenEditor(const std::string& name) {
    CScriptEdit editor(name, context_, this);
    editor.exec();
    context_ = editor.Context();
}

void CScriptEdit2::rebuildList() {
    edit_->SetItems(quarn::AssignmentItems(quarn::ListScriptNames(context_.Folder)));
    fillItems();
    showAll();
    updateButtons();
}

// Typed but uncommitted R and D values are committed first, so that WriteTo copies them into
// slots_.
void CScriptEdit2::accept() {
    for (int g = 0; g < 8; ++g) {
        c_.groups[g].r->commit();
        c_.groups[g].d->commit();
    }
    edit_->WriteTo(slots_);
    QDialog::accept();
}
