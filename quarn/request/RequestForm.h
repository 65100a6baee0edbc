// The request form: address, CI, DIF, data field and its format, the
// predefined command and the secondary-address fields, as the main window
// shows them and as scripts and the command-line master fill them. Which
// controls are enabled and shown follows from the form alone, so the window
// only mirrors it and a script run's snapshot is a copy of it.
#pragma once

#include "engine/Engine.h"
#include "engine/TransactionEngine.h"
#include "request/DataFieldFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The hexadecimal entry fields.
enum class FormField {
    Ci,
    Dif,
    Id,
    Manufacturer,
    Generation,
    Medium,
    Fabrication,
    CustomerAddress,
    CustomerNumber,
};
inline constexpr int kFormFieldCount = 9;

// Characters a field is padded to with "F"; 0 for CI and DIF, which are not
// padded.
int FormFieldWidth(FormField field);

// A predefined command as the form uses it.
struct FormCommand {
    std::string description;
    std::string ciText;
    std::vector<uint8_t> record; // DIB and VIB
    int dataFormat = -1;         // the format it selects; -1: it takes no data
    bool TakesData() const { return dataFormat >= 0; }
};

// Which controls of the form are enabled and shown.
struct FormLayout {
    bool ciEnabled = true;  // CI edit
    bool difEnabled = true; // DIF box and DIF edit
    bool difShown = false;  // DIF edit
    bool customerAddressShown = false;
    bool customerNumberShown = false;
    // ID, manufacturer, generation, medium with their labels, and the
    // fabrication box.
    bool standardShown = false;
    bool fabricationShown = false; // fabrication edit
};

class RequestForm {
  public:
    // Address spin position, 0 ... 255.
    int Address() const { return address_; }
    void SetAddress(int position);

    const std::string& Text(FormField field) const;
    // Normalises the typed text as leaving the field does: trimmed, identity
    // fields padded with "F", every pair re-read as a byte. The CI typed
    // without a command and every DIF are what "<No predefined command>"
    // brings back.
    void SetText(FormField field, std::string_view typed);
    // Every field normalised again (before a request is built).
    void NormalizeFields();

    bool DifChecked() const { return difChecked_; }
    void SetDifChecked(bool checked);
    bool FabricationChecked() const { return selection_.fabricationChecked; }
    void SetFabricationChecked(bool checked) { selection_.fabricationChecked = checked; }
    bool CustomerAddressChecked() const { return selection_.customerAddressChecked; }
    void SetCustomerAddressChecked(bool checked) { selection_.customerAddressChecked = checked; }
    bool CustomerNumberChecked() const { return selection_.customerNumberChecked; }
    void SetCustomerNumberChecked(bool checked) { selection_.customerNumberChecked = checked; }
    bool CustomerSelect() const { return selection_.CustomerSelect(); }

    // The secondary-address fields and their boxes.
    const SelectionFields& Selection() const { return selection_; }
    // Texts as the program composed them (a slave-list entry, a search
    // pattern, a script's selection): they are what goes out, so they are
    // shown as they are.
    void SetSelection(const SelectionFields& fields);

    int Format() const { return format_; }
    // Out-of-range indexes read as "HEX".
    void SetFormat(int format);
    const std::string& Data() const { return data_; }
    void SetData(std::string text) { data_ = std::move(text); }

    // The command combo's item: 0 none, n >= 2 a predefined command (item 1,
    // the data record editor, is never kept).
    int CommandItem() const { return commandItem_; }
    bool CommandActive() const { return commandItem_ != 0; }
    const FormCommand& Command() const { return command_; }
    // Fills CI and format from the command and clears the DIF box; the first
    // command after none remembers CI, DIF and the DIF box.
    void SelectCommand(int item, FormCommand command);
    // Back to "<No predefined command>": "HEX", and the remembered CI, DIF
    // and DIF box.
    void ClearCommand();
    // The CI the user typed, also while a command fills the field.
    const std::string& UserCi() const { return CommandActive() ? savedCi_ : ci_; }

    // masterFamily: master or CPU-repeater mode; outside it the edits hide.
    FormLayout Layout(bool masterFamily) const;

    // Parses the data field by its format behind the command's record and
    // rewrites it to show what is sent; a command without data format sends
    // its record only and leaves the field alone.
    std::vector<uint8_t> ParseData();
    // Every field normalised and the data parsed, as a request takes them.
    RequestFields ToRequestFields(int searchByte);
    // What a script step wrote: address, CI and the selection with its boxes.
    void ShowStep(const RequestFields& fields);

  private:
    std::string& TextRef(FormField field);

    int address_ = 254;
    std::string ci_ = "51";
    std::string dif_ = "0F";
    bool difChecked_ = false;
    SelectionFields selection_;
    int format_ = kFormatHex;
    std::string data_;
    int commandItem_ = 0;
    FormCommand command_;
    std::string savedCi_ = "51", savedDif_ = "0F";
    bool savedDifChecked_ = false;
};

} // namespace quarn
