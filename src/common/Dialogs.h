// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The dialogs seam: how the engine asks the user something. The windows show real dialogs,
// the headless front end writes the text to the log and takes the safe answer, and tests
// script the answers and record what was asked.

#include <QString>
#include <vector>

namespace talvo {

enum class MsgBoxButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class MsgBoxIcon { None, Information, Question, Exclamation, Critical };
enum class MsgBoxAnswer { OK, Cancel, Yes, No };

struct MessageBoxRequest {
    QString text;
    MsgBoxButtons buttons = MsgBoxButtons::OK;
    MsgBoxIcon icon = MsgBoxIcon::None;
    QString title;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MsgBoxAnswer messageBox(const MessageBoxRequest& request) = 0;
};

// The answer that needs no user: OK where there is only OK, else Cancel or No.
MsgBoxAnswer safeAnswer(MsgBoxButtons buttons);

// Headless: every message goes to stderr and, once it is started, to the event log, and is
// answered with safeAnswer().
class HeadlessDialogs final : public Dialogs {
public:
    MsgBoxAnswer messageBox(const MessageBoxRequest& request) override;
};

// For tests: records every request and answers from a script (safeAnswer() once it runs out).
class RecordingDialogs final : public Dialogs {
public:
    MsgBoxAnswer messageBox(const MessageBoxRequest& request) override;

    std::vector<MessageBoxRequest> asked;
    std::vector<MsgBoxAnswer> script;
};

} // namespace talvo
