// The request form without its window: what leaving a field makes of the
// typed text, which controls the checks and a predefined command enable and
// show, and the fields a request takes from it.
#include "request/RequestForm.h"

#include <gtest/gtest.h>

using namespace quarn;

namespace {

FormCommand Command(std::string ci, std::vector<uint8_t> record, int format) {
    return {"Set volume", std::move(ci), std::move(record), format};
}

} // namespace

TEST(RequestForm, LeavingAFieldNormalisesIt) {
    struct Case {
        FormField field;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {FormField::Id, "1234", "1234FFFF"},
        {FormField::Id, "12G4", "1200FFFF"},
        {FormField::Id, "123456789", "12345678"},
        {FormField::Manufacturer, " ab ", "ABFF"},
        {FormField::Generation, "", "FF"},
        {FormField::Medium, "7", "7F"},
        {FormField::Fabrication, "x1", "00FFFFFF"},
        {FormField::CustomerAddress, "1", "1FFFFFFFFFFF"},
        {FormField::CustomerNumber, "abcdef", "ABCDEFFFFFFF"},
        {FormField::Ci, "", "00"},
        {FormField::Ci, "5", "F5"},
        {FormField::Dif, "4x", "4F"},
    };
    for (const Case& c : cases) {
        RequestForm form;
        form.SetText(c.field, c.typed);
        EXPECT_EQ(form.Text(c.field), c.shown)
            << static_cast<int>(c.field) << " '" << c.typed << "'";
    }
}

TEST(RequestForm, ChecksAndCommandDecideWhatIsShownAndEnabled) {
    struct Case {
        bool dif, fab, custAddr, custNo, command, master;
        FormLayout expected;
    };
    // ciEnabled, difEnabled, difShown, custAddrShown, custNoShown, standard, fabrication
    const Case cases[] = {
        {false, false, false, false, false, true, {true, true, false, false, false, true, false}},
        {true, true, false, false, false, true, {true, true, true, false, false, true, true}},
        // A customer box hides the standard address and the fabrication edit.
        {false, true, true, false, false, true, {true, true, false, true, false, false, false}},
        {false, true, false, true, false, true, {true, true, false, false, true, false, false}},
        // A command fills CI and clears the DIF box; both are disabled.
        {true, false, false, false, true, true, {false, false, false, false, false, true, false}},
        // Slave mode hides every edit.
        {true, true, true, true, false, false, {true, true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        RequestForm form;
        form.SetDifChecked(c.dif);
        form.SetFabricationChecked(c.fab);
        form.SetCustomerAddressChecked(c.custAddr);
        form.SetCustomerNumberChecked(c.custNo);
        if (c.command) form.SelectCommand(2, Command("51", {0x0C, 0x13}, kFormatI2));
        const FormLayout l = form.Layout(c.master);
        const FormLayout& e = c.expected;
        const auto row = static_cast<int>(&c - cases);
        EXPECT_EQ(l.ciEnabled, e.ciEnabled) << row;
        EXPECT_EQ(l.difEnabled, e.difEnabled) << row;
        EXPECT_EQ(l.difShown, e.difShown) << row;
        EXPECT_EQ(l.customerAddressShown, e.customerAddressShown) << row;
        EXPECT_EQ(l.customerNumberShown, e.customerNumberShown) << row;
        EXPECT_EQ(l.standardShown, e.standardShown) << row;
        EXPECT_EQ(l.fabricationShown, e.fabricationShown) << row;
        EXPECT_EQ(form.CustomerSelect(), c.custAddr || c.custNo) << row;
    }
}

// What the user had typed comes back with "<No predefined command>", however
// many commands were chosen in between.
TEST(RequestForm, NoPredefinedCommandBringsBackTheUsersFields) {
    RequestForm form;
    form.SetText(FormField::Ci, "52");
    form.SetText(FormField::Dif, "2F");
    form.SetDifChecked(true);
    form.SetFormat(kFormatAsc);

    form.SelectCommand(2, Command("51", {0x0C, 0x13}, kFormatI2));
    EXPECT_EQ(form.Text(FormField::Ci), "51");
    EXPECT_FALSE(form.DifChecked());
    EXPECT_EQ(form.Format(), kFormatI2);
    EXPECT_EQ(form.UserCi(), "52");
    form.SelectCommand(3, Command("50", {}, -1));
    EXPECT_EQ(form.Format(), kFormatI2); // a command without data format leaves it
    EXPECT_EQ(form.CommandItem(), 3);
    form.SetDifChecked(true); // the box under a command is not the user's
    form.SetText(FormField::Ci, "53");

    form.ClearCommand();
    EXPECT_FALSE(form.CommandActive());
    EXPECT_EQ(form.Text(FormField::Ci), "52");
    EXPECT_EQ(form.Text(FormField::Dif), "2F");
    EXPECT_TRUE(form.DifChecked());
    EXPECT_EQ(form.Format(), kFormatHex);
}

TEST(RequestForm, RequestFieldsFollowTheFormAndItsCommand) {
    RequestForm form;
    form.SetAddress(300);
    form.SetData(" 1 23 a");
    RequestFields f = form.ToRequestFields(2);
    EXPECT_EQ(f.address, 255);
    EXPECT_EQ(f.commandData, (std::vector<uint8_t>{0x01, 0x23, 0x0A}));
    EXPECT_EQ(f.dataText, "01 23 0A ");
    EXPECT_EQ(form.Data(), "01 23 0A "); // the field shows what is sent
    EXPECT_EQ(f.searchByte, 2);
    EXPECT_EQ(f.ciText, "51");

    // A command's record goes first; its format reads the field.
    form.SelectCommand(2, Command("5", {0x0C, 0x13}, kFormatI2));
    form.SetData("300");
    f = form.ToRequestFields(0);
    EXPECT_EQ(f.ciText, "F5");
    EXPECT_EQ(f.commandData, (std::vector<uint8_t>{0x0C, 0x13, 0x2C, 0x01}));
    EXPECT_EQ(f.dataText, "Set volume 300");

    // Without a data format the field is neither sent nor rewritten.
    form.SelectCommand(3, Command("50", {0x2F}, -1));
    form.SetData("junk");
    f = form.ToRequestFields(0);
    EXPECT_EQ(f.commandData, (std::vector<uint8_t>{0x2F}));
    EXPECT_EQ(f.dataText, "Set volume ");
    EXPECT_EQ(form.Data(), "junk");
}
