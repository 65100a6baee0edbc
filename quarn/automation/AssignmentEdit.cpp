/*
 * Keeps the assignment dialog's working copy of the slot table. The constructor normalizes each
 * slot into slots_, the editing calls change only slots_ and items_, and WriteTo merges the result
 * back into a table. Delay -1 in the table marks a program function: it becomes Kind -1 here and
 * is written back as -1.
 */
#include "automation/AssignmentEdit.h"

#include "base/TextBasics.h"

#include <algorithm>
#include <utility>

namespace quarn {

const char* const kProgramFunctions[kProgramFunctionCount] = {
    "Exit",        "Data Rec.",   "Com. Lists",  "Scripts",      "Slave List", "Res.Sl.List",
    "Res.Tr.List", "Res.Wd.Size", "Opt.Export",  "Opt.M-Bus",    "Opt.Test",   "Enable Test",
    "List Slider", "Show Script", "Slave Prop.", "Remote Conn.", "Key Wrap"};

namespace {

// Example: -1 or 40000 read 1, 0 stays 0.
int InRangeOrOne(int32_t value) {
    return value >= 0 && value <= kAssignmentValueMax ? value : 1;
}

} // namespace

// Scripts come before program functions; the indices Activate, Drop and Buttons take refer to this
// order.
std::vector<AssignmentItem> AssignmentItems(const std::vector<std::string>& scripts) {
    std::vector<AssignmentItem> items;
    items.reserve(scripts.size() + kProgramFunctionCount);
    for (const std::string& s : scripts)
        items.push_back({s, true});
    for (const char* f : kProgramFunctions)
        items.push_back({f, false});
    return items;
}

std::string ExcelCaption(int keySequence) {
    if (keySequence >= 1 && keySequence <= 3) return "Excel Keys" + std::to_string(keySequence);
    return "Excel None";
}

AssignmentEdit::AssignmentEdit(const ScriptSlot (&table)[kScriptSlotCount],
                               std::vector<AssignmentItem> items)
    : items_(std::move(items)) {
    for (int i = 0; i < kScriptSlotCount; ++i) {
        const ScriptSlot& in = table[i];
        Slot& s = slots_[i];
        s.Kind = in.Delay == -1 ? -1 : 1;
        // The repeat buttons are named after their captions, never after a list item.
        if (AssignableSlot(i))
            s.Name = IsItemText(in.Name) ? in.Name : std::string();
        else
            s.Name = in.Name;
        s.Repetitions = InRangeOrOne(in.Repetitions);
        s.Delay = InRangeOrOne(in.Delay);
        const int target = in.ExportTarget();
        // Targets above 2 read -1, no radio chosen, and key sequences above 3 read 0.
        s.Target = target <= 2 ? target : -1;
        const int keys = in.ExportKeys();
        s.KeySequence = keys <= 3 ? keys : 0;
    }
}

bool AssignmentEdit::IsItemText(std::string_view name) const {
    return std::any_of(items_.begin(), items_.end(),
                       [name](const AssignmentItem& item) { return item.Text == name; });
}

bool AssignmentEdit::ShowsValues(int slot) const {
    if (slot < 0 || slot >= kScriptSlotCount) return false;
    if (!AssignableSlot(slot)) return true;
    return !slots_[slot].Name.empty() && slots_[slot].Kind != -1;
}

AssignmentButtons AssignmentEdit::Buttons(int selectedItem, int currentSlot) const {
    AssignmentButtons b;
    // An assignable current slot decides the buttons even when an item is selected; Activate is
    // enabled only without one and with a valid item.
    if (AssignableSlot(currentSlot)) {
        b.Deactivate = !slots_[currentSlot].Name.empty();
        b.Edit = HoldsScript(currentSlot);
    } else if (selectedItem >= 0 && selectedItem < static_cast<int>(items_.size())) {
        b.Activate = true;
        b.Edit = items_[selectedItem].Script;
    }
    return b;
}

void AssignmentEdit::Assign(int slot, const AssignmentItem& item) {
    slots_[slot].Name = CutChars(item.Text, kScriptSlotNameChars);
    slots_[slot].Kind = item.Script ? 1 : -1;
}

int AssignmentEdit::Activate(int item) {
    if (item < 0 || item >= static_cast<int>(items_.size())) return -1;
    // Example: slots 0 and 1 named, 2 empty gives slot 2; with all four named, slot 3 is
    // overwritten.
    int slot = 3;
    for (int i = 0; i <= 3; ++i) {
        if (slots_[i].Name.empty()) {
            slot = i;
            break;
        }
    }
    Assign(slot, items_[item]);
    return slot;
}

bool AssignmentEdit::Drop(int item, int slot) {
    if (!AssignableSlot(slot) || item < 0 || item >= static_cast<int>(items_.size())) return false;
    Assign(slot, items_[item]);
    return true;
}

void AssignmentEdit::Deactivate(int slot) {
    if (AssignableSlot(slot)) slots_[slot].Name.clear();
}

void AssignmentEdit::SetRepetitions(int slot, int value) {
    if (slot >= 0 && slot < kScriptSlotCount)
        slots_[slot].Repetitions = std::clamp(value, 0, kAssignmentValueMax);
}

void AssignmentEdit::SetDelay(int slot, int value) {
    if (slot >= 0 && slot < kScriptSlotCount)
        slots_[slot].Delay = std::clamp(value, 0, kAssignmentValueMax);
}

void AssignmentEdit::ClickExport(int slot, int radio) {
    if (!AssignableSlot(slot) || radio < 0 || radio > 2) return;
    Slot& s = slots_[slot];
    // Example: KeySequence 3 and another click on Excel gives 0; a click coming from another radio
    // only selects Excel.
    if (radio == 1 && s.Target == 1) s.KeySequence = (s.KeySequence + 1) % 4;
    s.Target = radio;
}

void AssignmentEdit::SetItems(std::vector<AssignmentItem> items) {
    items_ = std::move(items);
    for (int i = 0; i < kScriptSlotCount; ++i)
        if (AssignableSlot(i) && !IsItemText(slots_[i].Name)) slots_[i].Name.clear();
}

void AssignmentEdit::WriteTo(ScriptSlot (&table)[kScriptSlotCount]) const {
    for (int i = 0; i < kScriptSlotCount; ++i) {
        const Slot& s = slots_[i];
        ScriptSlot& out = table[i];
        out.Repetitions = s.Repetitions;
        // Kind -1 writes Delay -1, so reopening rebuilds Kind -1.
        out.Delay = s.Kind == -1 ? -1 : s.Delay;
        // Slots 4 and 5 get only R and D; their name and export stay as they came.
        if (!AssignableSlot(i)) continue;
        const int target = s.Target < 0 ? 0 : s.Target;
        // Key sequence from bit 16, target below it, with no radio written as 0: key sequence 2
        // with target 1 gives 20001h.
        out.Export = static_cast<int32_t>(static_cast<uint32_t>(s.KeySequence) << 16 |
                                          static_cast<uint32_t>(target));
        // A script name must still be a list item; a program function name is kept even when it is
        // not.
        const bool keep = IsItemText(s.Name) || (!s.Name.empty() && s.Kind == -1);
        out.Name = keep ? s.Name : std::string();
    }
}

} // namespace quarn
