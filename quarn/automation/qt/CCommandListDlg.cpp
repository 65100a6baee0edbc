/*
 * A dialog that splits the command list names of one folder into an active list, whose order is
 * the load order, and an inactive list. Entries move between the two by buttons, by double-click
 * or by drag. rebuild refills both lists from a given active order plus the folder's names; it
 * runs at construction and after each editor run. OpenEditor runs CCommandListEdit on the dialog's
 * copy of the record sets and takes them back. accept stores the texts of both lists in choice_,
 * which Choice() returns.
 */
#include "automation/qt/CCommandListDlg.h"

#include "automation/CommandList.h"
#include "automation/qt/CCommandListEdit.h"
#include "automation/qt/ScriptIcons.h"
#include "widgets/qt/WindowHelp.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

CCommandListDlg::CCommandListDlg(
    const std::vector<std::string>& active, const std::string& folder,
    const quarn::DataRecordSet (&recordSets)[quarn::kDataRecordSetCount], QWidget* parent)
    : QDialog(parent), folder_(folder) {
    // The record sets are held here so that the editor can change them; the caller reads them
    // through RecordSets() whether the dialog was accepted or not.
    std::copy(std::begin(recordSets), std::end(recordSets), recordSets_);
    setWindowTitle(tr("Activate or Deactivate M-Bus Command Lists"));
    buildUi();
    // An active name that the folder lacks still shows in the active list.
    rebuild(active);
}

CCommandListDlg::~CCommandListDlg() = default;

void CCommandListDlg::buildUi() {
    auto list = [this] {
        auto* l = new QListWidget(this);
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Entries are dragged from one list to the other (and reordered in
        // the active list, whose order is the load order).
        l->setDragDropMode(QAbstractItemView::DragDrop);
        l->setDefaultDropAction(Qt::MoveAction);
        // The filter records which list last got focus, which Edit uses to pick its list.
        l->installEventFilter(this);
        return l;
    };
    c_.active = list();
    c_.inactive = list();
    auto button = [this](const char* caption) { return new QPushButton(tr(caption), this); };
    c_.activate = button("&Activate");
    c_.deactivate = button("&Deactivate");
    c_.edit = button("&Edit");
    c_.newList = button("&New");
    c_.ok = button("OK");
    c_.cancel = button("Cancel");
    c_.help = button("&Help");
    c_.ok->setDefault(true);

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(tr("Active Command Lists"), this), 0, 0);
    lists->addWidget(new QLabel(tr("Inactive Command Lists"), this), 0, 2);
    lists->addWidget(c_.active, 1, 0);
    lists->addWidget(c_.inactive, 1, 2);
    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    moves->addWidget(c_.activate);
    moves->addWidget(c_.deactivate);
    moves->addStretch(1);
    lists->addLayout(moves, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(c_.edit);
    buttons->addWidget(c_.newList);
    buttons->addStretch(1);
    for (QPushButton* b : {c_.ok, c_.cancel, c_.help})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(buttons);

    connect(c_.activate, &QPushButton::clicked, this, [this] { move(c_.inactive, c_.active); });
    connect(c_.deactivate, &QPushButton::clicked, this, [this] { move(c_.active, c_.inactive); });
    connect(c_.inactive, &QListWidget::itemDoubleClicked, this,
            [this] { move(c_.inactive, c_.active); });
    connect(c_.active, &QListWidget::itemDoubleClicked, this,
            [this] { move(c_.active, c_.inactive); });
    connect(c_.edit, &QPushButton::clicked, this, [this] {
        // Edit uses the list that last had focus, or the active list before either had it. It
        // takes the current item if that item is selected, otherwise the first of selectedItems(),
        // and does nothing when nothing is selected.
        QListWidget* from = lastFocused_ ? lastFocused_ : c_.active;
        QListWidgetItem* item = from->currentItem();
        if (!item || !item->isSelected()) {
            const QList<QListWidgetItem*> selected = from->selectedItems();
            item = selected.isEmpty() ? nullptr : selected.front();
        }
        if (!item) return;
        OpenEditor(item->text().toStdString());
        // The lists are refilled from the folder, so a list the editor just saved under a new name
        // appears among the inactive ones, while the active side keeps its present order.
        rebuild(Names(c_.active));
    });
    connect(c_.newList, &QPushButton::clicked, this, [this] {
        OpenEditor(std::string());
        rebuild(Names(c_.active));
    });
    connect(c_.ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(c_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    quarn::GiveHelp(*this, QStringLiteral("scripts.html#commandlists"), c_.help);
    setWhatsThis(tr("<b>Command lists</b><p>The commands of the active lists fill the command "
                    "box of the main window and of the script editor, the first list's entries "
                    "first. Double-click or drag a list to move it to the other side. See the "
                    "help page on scripts and command lists.</p>"));
}

// Returns the item texts from top to bottom. For the active list, that is the load order.
std::vector<std::string> CCommandListDlg::Names(const QListWidget* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->count(); ++i)
        names.push_back(list->item(i)->text().toStdString());
    return names;
}

void CCommandListDlg::rebuild(const std::vector<std::string>& active) {
    // An active name counts only once: it goes only to the active side, even if the folder also
    // lists it.
    const std::vector<std::string> available = quarn::ListCommandListNames(folder_);
    c_.active->clear();
    c_.inactive->clear();
    // The active entries keep the given order, and the inactive ones follow the order of
    // ListCommandListNames.
    for (const std::string& name : active)
        c_.active->addItem(Q(name));
    for (const std::string& name : available)
        if (std::find(active.begin(), active.end(), name) == active.end())
            c_.inactive->addItem(Q(name));
}

void CCommandListDlg::move(QListWidget* from, QListWidget* to) {
    // i advances only past unselected items, because takeItem shifts the following items up. The
    // moved entries keep their relative order at the end of to.
    for (int i = 0; i < from->count();) {
        if (from->item(i)->isSelected()) {
            QListWidgetItem* item = from->takeItem(i);
            // The selection is cleared so that a moved entry is not still selected in the target
            // list, where a second move would carry it back.
            item->setSelected(false);
            to->addItem(item);
        } else {
            ++i;
        }
    }
}

bool CCommandListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Focus on any other watched object leaves lastFocused_ unchanged.
        if (watched == c_.active) lastFocused_ = c_.active;
        if (watched == c_.inactive) lastFocused_ = c_.inactive;
    }
    return QDialog::eventFilter(watched, event);
}

void CCommandListDlg::OpenEditor(const std::string& name) {
    // The editor is modal and receives the current record sets, including changes made by earlier
    // editor runs in this dialog.
    CCommandListEdit editor(name, folder_, recordSets_, this);
    editor.exec();
    // The sets are copied back whether the editor was saved or cancelled.
    std::copy(std::begin(editor.RecordSets()), std::end(editor.RecordSets()), recordSets_);
}

void CCommandListDlg::accept() {
    // Only OK fills choice_. After Cancel, Choice() stays as default-constructed, with both
    // vectors empty.
    choice_.Active = Names(c_.active);
    choice_.Available = Names(c_.inactive);
    QDialog::accept();
}
