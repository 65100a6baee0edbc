// The rules of the script and button assignment, free of widgets: which items
// the list offers, where "Activate" and a drop put an item, which controls a
// slot shows, how the export radios cycle the spreadsheet key sequence, and
// what OK writes back into the slot table. The dialog only mirrors this state.
#pragma once

#include "config/ScriptSlot.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr int kProgramFunctionCount = 17;
// The program functions a slot can hold, in the order the list offers them.
extern const char* const kProgramFunctions[kProgramFunctionCount];

// Highest R and D value the dialog shows and accepts.
inline constexpr int kAssignmentValueMax = 32767;

// One entry of the list "Available Scripts / Program Functions".
struct AssignmentItem {
    std::string Text;
    bool Script = true; // false: a program function
};

// The list: the scripts (ListScriptNames of the program's directory), then
// the seventeen program functions.
std::vector<AssignmentItem> AssignmentItems(const std::vector<std::string>& scripts);

// Slots the dialog may assign: 0 … 3 and the user slots 6 … 17.
constexpr bool AssignableSlot(int slot) {
    return (slot >= 0 && slot <= 3) || (slot >= 6 && slot < kScriptSlotCount);
}
// The two user slots the slider position (0 … 5) puts on view.
constexpr int UserSlotOnView(int sliderPosition, int right) {
    return 6 + 2 * sliderPosition + (right ? 1 : 0);
}

// "Excel None", "Excel Keys1" … "Excel Keys3" (other sequences read "None").
std::string ExcelCaption(int keySequence);

// Which of "&Activate", "&Deactivate" and "&Edit" are enabled.
struct AssignmentButtons {
    bool Activate = false;
    bool Deactivate = false;
    bool Edit = false;
};

// The dialog's copy of the slot table while it is open.
class AssignmentEdit {
  public:
    struct Slot {
        std::string Name; // "" = nothing shown / assigned
        int Repetitions = 1;
        int Delay = 1;
        int Target = 0;      // export radio 0 clipboard, 1 spreadsheet, 2 file; -1 none
        int KeySequence = 0; // 0 … 3
        int Kind = 1;        // -1 program function, 1 anything else
    };

    // Takes the table as the dialog opens: names that match no item are
    // dropped (slots 4 and 5 keep theirs), R and D outside 0 … 32767 read 1.
    AssignmentEdit(const ScriptSlot (&table)[kScriptSlotCount], std::vector<AssignmentItem> items);

    const std::vector<AssignmentItem>& Items() const { return items_; }
    const Slot& At(int slot) const { return slots_[slot]; }

    // The group shows R, D, their labels and the radios only for a script.
    bool ShowsValues(int slot) const;
    bool HoldsScript(int slot) const { return ShowsValues(slot); }

    // Button states for the selected item (-1 none) and the current slot
    // (-1 none).
    AssignmentButtons Buttons(int selectedItem, int currentSlot) const;

    // "&Activate": into the first empty slot of 0 … 3, else slot 3. Returns
    // the slot, -1 when the item does not exist.
    int Activate(int item);
    // A drop of item on slot; false (nothing changes) for a slot that is not
    // assignable or an item that does not exist.
    bool Drop(int item, int slot);
    // "&Deactivate": the slot's name is emptied (slots 4 and 5 stay).
    void Deactivate(int slot);

    // R and D as the controls committed them.
    void SetRepetitions(int slot, int value);
    void SetDelay(int slot, int value);

    // The export radios: 0 "Clipboard", 1 "Excel", 2 "File". A click on
    // "Excel" when it is already chosen advances the key sequence.
    void ClickExport(int slot, int radio);

    // After the editor wrote or removed files: the new list, and every shown
    // script name that is no longer in it is emptied.
    void SetItems(std::vector<AssignmentItem> items);

    // What OK writes: table as it came in, with slots 0 … 3 and 6 … 17 and
    // the R/D of slots 4 and 5 replaced by the dialog's.
    void WriteTo(ScriptSlot (&table)[kScriptSlotCount]) const;

  private:
    bool IsItemText(std::string_view name) const;
    void Assign(int slot, const AssignmentItem& item);

    std::vector<AssignmentItem> items_;
    std::array<Slot, kScriptSlotCount> slots_;
};

} // namespace quarn
