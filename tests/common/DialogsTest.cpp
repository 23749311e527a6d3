// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Dialogs.h"

#include <gtest/gtest.h>

namespace talvo::test {
namespace {

// With no user the box returns the answer that commits to nothing: OK when it is the only button,
// Cancel when one is offered, otherwise No.
TEST(HeadlessDialogsTest, TakeTheAnswerThatNeedsNoUser) {
    HeadlessDialogs dialogs;
    const struct {
        MsgBoxButtons buttons;
        MsgBoxAnswer answer;
    } cases[] = {
        {MsgBoxButtons::OK, MsgBoxAnswer::OK},
        {MsgBoxButtons::OKCancel, MsgBoxAnswer::Cancel},
        {MsgBoxButtons::YesNo, MsgBoxAnswer::No},
        {MsgBoxButtons::YesNoCancel, MsgBoxAnswer::Cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialogs.messageBox({QStringLiteral("Set as default?"), c.buttons, MsgBoxIcon::Question, {}}), c.answer)
            << static_cast<int>(c.buttons);
}

// chooseProfile returns the single profile when there is exactly one and nothing for zero or
// several; pickAddress likewise makes no choice between two addresses.
TEST(HeadlessDialogsTest, ChooseOnlyWhenThereIsNothingToChoose) {
    HeadlessDialogs dialogs;
    EXPECT_EQ(dialogs.chooseProfile({QStringLiteral("Local Outbox")}, QString()), QStringLiteral("Local Outbox"));
    EXPECT_FALSE(dialogs.chooseProfile({QStringLiteral("A"), QStringLiteral("B")}, QString()).has_value());
    EXPECT_FALSE(dialogs.chooseProfile({}, QString()).has_value());
    EXPECT_FALSE(dialogs.pickAddress(QStringLiteral("Smith"), {QStringLiteral("a@x.org"), QStringLiteral("b@x.org")})
                     .has_value());
}

} // namespace
} // namespace talvo::test
