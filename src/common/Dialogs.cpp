// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Dialogs.h"

#include "outside/EventLog.h"

#include <cstdio>

namespace talvo {

// The answer that commits to nothing: Cancel when it is offered, No for YesNo, and OK when OK is
// the only button; the final return covers any value outside the enumerators.
MsgBoxAnswer safeAnswer(MsgBoxButtons buttons) {
    switch (buttons) {
    case MsgBoxButtons::OK:
        return MsgBoxAnswer::OK;
    case MsgBoxButtons::OKCancel:
    case MsgBoxButtons::YesNoCancel:
        return MsgBoxAnswer::Cancel;
    case MsgBoxButtons::YesNo:
        return MsgBoxAnswer::No;
    }
    return MsgBoxAnswer::Cancel;
}

// '\r' line breaks become '\n' for the terminal, and the line goes to stderr and the event log; a
// YesNo question is answered No, which is what makes a headless start refuse the default settings.
MsgBoxAnswer HeadlessDialogs::messageBox(const MessageBoxRequest& request) {
    QString text = request.text;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QString line = request.title.isEmpty() ? text : request.title + QStringLiteral(": ") + text;
    std::fprintf(stderr, "talvo: %s\n", line.toLocal8Bit().constData());
    logEvent(line);
    return safeAnswer(request.buttons);
}

// A profile is taken only when exactly one is offered; none or several give nullopt.
std::optional<QString> HeadlessDialogs::chooseProfile(const QStringList& profiles, const QString&) {
    if (profiles.size() == 1)
        return profiles.first();
    std::fprintf(stderr, "talvo: no mail profile is set, and there is no single profile to take\n");
    return std::nullopt;
}

// An ambiguous address is reported but never resolved.
std::optional<int> HeadlessDialogs::pickAddress(const QString& name, const QStringList&) {
    std::fprintf(stderr, "talvo: the address \"%s\" is ambiguous\n", name.toLocal8Bit().constData());
    return std::nullopt;
}

std::optional<QString> RecordingDialogs::chooseProfile(const QStringList& profiles, const QString&) {
    profilesOffered.push_back(profiles);
    return profileChoice;
}

std::optional<int> RecordingDialogs::pickAddress(const QString&, const QStringList& candidates) {
    addressesOffered.push_back(candidates);
    return addressChoice;
}

// The nth question gets script[n-1]; after the script runs out, the safe answer follows, so with a
// two-entry script a third YesNo question gets No.
MsgBoxAnswer RecordingDialogs::messageBox(const MessageBoxRequest& request) {
    asked.push_back(request);
    if (asked.size() <= script.size())
        return script[asked.size() - 1];
    return safeAnswer(request.buttons);
}

} // namespace talvo
