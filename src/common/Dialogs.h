// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The dialogs seam: how the engine asks the user something. The windows show real dialogs,
// the headless front end writes the text to the log and takes the safe answer, and tests
// script the answers and record what was asked.

#include "outside/CdoObjects.h"

#include <QString>
#include <optional>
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

// The message box, and the profile chooser and address picker that the messaging objects use.
class Dialogs : public MapiUserInterface {
public:
    virtual MsgBoxAnswer messageBox(const MessageBoxRequest& request) = 0;
};

// The answer that needs no user: OK where there is only OK, else Cancel or No.
MsgBoxAnswer safeAnswer(MsgBoxButtons buttons);

// Headless: every message goes to stderr and, once it is started, to the event log, and is
// answered with safeAnswer().
// The profile chooser takes the only profile when there is exactly one; every other choice is
// a cancel.
class HeadlessDialogs final : public Dialogs {
public:
    MsgBoxAnswer messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> chooseProfile(const QStringList& profiles, const QString& parentWindow) override;
    std::optional<int> pickAddress(const QString& name, const QStringList& candidates) override;
};

// For tests: records every request and answers from a script (safeAnswer() once it runs out).
// The profile chooser and the address picker answer profileChoice and addressChoice (nothing
// means cancel) and record what they were offered.
class RecordingDialogs final : public Dialogs {
public:
    MsgBoxAnswer messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> chooseProfile(const QStringList& profiles, const QString& parentWindow) override;
    std::optional<int> pickAddress(const QString& name, const QStringList& candidates) override;

    std::vector<MessageBoxRequest> asked;
    std::vector<MsgBoxAnswer> script;

    std::optional<QString> profileChoice;
    std::vector<QStringList> profilesOffered;
    std::optional<int> addressChoice;
    std::vector<QStringList> addressesOffered;
};

} // namespace talvo
