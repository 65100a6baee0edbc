/*
 * Holds the state of the request form and derives from it everything the window needs. Edits go
 * through SetText, which normalises them and remembers the CI and DIF that clearing a command
 * brings back. SelectCommand and ClearCommand swap the command's CI, format and cleared DIF box in
 * and out around those saved values. Layout computes which controls are enabled and shown, and
 * ToRequestFields normalises every field and parses the data before copying them into a request.
 */
#include "request/RequestForm.h"

#include "base/HexInput.h"

#include <algorithm>
#include <utility>

namespace quarn {

int FormFieldWidth(FormField field) {
    switch (field) {
    case FormField::Id:
    case FormField::Fabrication:
        return 8;
    case FormField::Manufacturer:
        return 4;
    case FormField::Generation:
    case FormField::Medium:
        return 2;
    case FormField::CustomerAddress:
    case FormField::CustomerNumber:
        return 12;
    case FormField::Ci:
    case FormField::Dif:
        break;
    }
    // CI and DIF end here with width 0, so they are not padded.
    return 0;
}

void RequestForm::SetAddress(int position) {
    address_ = std::clamp(position, 0, 255);
}

std::string& RequestForm::TextRef(FormField field) {
    switch (field) {
    case FormField::Ci:
        return ci_;
    case FormField::Dif:
        return dif_;
    case FormField::Id:
        return selection_.id;
    case FormField::Manufacturer:
        return selection_.manufacturer;
    case FormField::Generation:
        return selection_.generation;
    case FormField::Medium:
        return selection_.medium;
    case FormField::Fabrication:
        return selection_.fabrication;
    case FormField::CustomerAddress:
        return selection_.customerAddress;
    case FormField::CustomerNumber:
        break;
    }
    // CustomerNumber, and any value outside the enum, map to the customer number.
    return selection_.customerNumber;
}

const std::string& RequestForm::Text(FormField field) const {
    // TextRef only returns a reference, so casting away const here changes nothing in the form.
    return const_cast<RequestForm*>(this)->TextRef(field);
}

void RequestForm::SetText(FormField field, std::string_view typed) {
    std::string& text = TextRef(field);
    text = NormalizeHexField(typed, FormFieldWidth(field));
    // While a command fills CI, a write to it does not replace the CI the user typed.
    if (field == FormField::Ci && !CommandActive()) savedCi_ = text;
    if (field == FormField::Dif) savedDif_ = text;
}

void RequestForm::NormalizeFields() {
    for (int i = 0; i < kFormFieldCount; ++i) {
        const auto field = static_cast<FormField>(i);
        // A copy is needed because SetText assigns to the same string it would otherwise be
        // reading from.
        const std::string text = Text(field);
        SetText(field, text);
    }
}

void RequestForm::SetDifChecked(bool checked) {
    difChecked_ = checked;
    if (!CommandActive()) savedDifChecked_ = checked;
}

void RequestForm::SetSelection(const SelectionFields& fields) {
    selection_ = fields;
}

void RequestForm::SetFormat(int format) {
    format_ = format >= 0 && format < kDataFieldFormatCount ? format : kFormatHex;
}

void RequestForm::SelectCommand(int item, FormCommand command) {
    // Items 0 and 1 both mean there is no command to keep.
    if (item < 2) {
        ClearCommand();
        return;
    }
    // Only the first command after none saves these values, so switching from one command to
    // another keeps the user's values from before both.
    if (!CommandActive()) {
        savedCi_ = ci_;
        savedDif_ = dif_;
        savedDifChecked_ = difChecked_;
    }
    commandItem_ = item;
    command_ = std::move(command);
    ci_ = command_.ciText;
    // The command's record carries its own DIF.
    difChecked_ = false;
    // A command without a data format leaves the current format unchanged.
    if (command_.TakesData()) SetFormat(command_.dataFormat);
}

void RequestForm::ClearCommand() {
    // Without an active command nothing is restored, so the user's current edits stay.
    if (!CommandActive()) return;
    commandItem_ = 0;
    command_ = FormCommand{};
    format_ = kFormatHex;
    difChecked_ = savedDifChecked_;
    ci_ = savedCi_;
    dif_ = savedDif_;
}

FormLayout RequestForm::Layout(bool masterFamily) const {
    FormLayout l;
    l.ciEnabled = !CommandActive();
    l.difEnabled = !CommandActive();
    l.difShown = masterFamily && difChecked_;
    l.customerAddressShown = masterFamily && selection_.customerAddressChecked;
    l.customerNumberShown = masterFamily && selection_.customerNumberChecked;
    // The customer numbers replace the standard secondary address.
    l.standardShown = masterFamily && !CustomerSelect();
    l.fabricationShown = l.standardShown && selection_.fabricationChecked;
    return l;
}

std::vector<uint8_t> RequestForm::ParseData() {
    std::vector<uint8_t> bytes;
    // The data text is left untouched here, because the returned record is all that is sent.
    if (CommandActive() && !command_.TakesData()) return command_.record;
    data_ = ParseDataField(format_, data_, bytes);
    // The data bytes are parsed on their own first, and the command's record is then put in front
    // of them.
    if (CommandActive())
        bytes.insert(bytes.begin(), command_.record.begin(), command_.record.end());
    return bytes;
}

RequestFields RequestForm::ToRequestFields(int searchByte) {
    NormalizeFields();
    RequestFields f;
    f.commandData = ParseData();
    f.address = address_;
    f.ciText = ci_;
    f.difChecked = difChecked_;
    f.difText = dif_;
    f.dataText = data_;
    if (CommandActive())
        f.dataText = command_.description + " " + (command_.TakesData() ? data_ : std::string());
    f.selection = selection_;
    f.searchByte = searchByte;
    return f;
}

void RequestForm::ShowStep(const RequestFields& fields) {
    // Only the selection, the clamped address and CI change; DIF, data, format and command stay as
    // they are.
    selection_ = fields.selection;
    SetAddress(fields.address);
    ci_ = fields.ciText;
}

} // namespace quarn
