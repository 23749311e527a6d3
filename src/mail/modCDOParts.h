// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's connection to the mail system: the messaging session (logon with the profile
// question, logoff), the two address checks, the alert for a found word and the status report
// after each directory. Failures of the mail system never reach the callers: a step is skipped,
// an address check returns false, or a logon sets gCancel.

#include "outside/CdoObjects.h"
#include "outside/ParsedMessage.h"

#include <QString>
#include <memory>

namespace talvo {

inline constexpr char kSetAsDefaultTitle[] = "Set as default?";
inline constexpr char kUnresolvedAddressText[] = "Unable to resolve this e-mail address. Please correct it.";
inline constexpr char kCdoErrorTitle[] = "CDO Error";

// The text shown when the messaging component cannot be created.
QString cdoErrorText();

// The shared messaging objects: the session, the outgoing message, its recipient and its last
// attachment, one reference each. Empty at start; emptied by LogoffSession.
struct MailSessionObjects {
    std::unique_ptr<MapiSession> session;
    std::shared_ptr<MapiMessage> message;
    std::shared_ptr<MapiRecipient> recipient;
    std::shared_ptr<MapiAttachment> attachment;
};
extern MailSessionObjects MailSession;

// The loaded message: the parser's message object that the matcher fills and the alert reads.
ParsedMessage& loadedMessage();

// Creates the session and logs on with ProfileName (`parentWindow`: the owner window's handle as
// decimal text, or empty). Offers to keep another chosen profile as the default. Every failure
// sets gCancel; the messaging component missing shows the "CDO Error" text.
void LogonSession(const QString& parentWindow = QString());

// Why the last LogonSession failed, as the messaging objects said it (the profiles file and line,
// the password file, the server's answer…); empty after a logon that succeeded.
const QString& lastLogonError();

// Logs off and empties MailSession. Never fails.
void LogoffSession();

// Checks a word's forward-to address (empty: MessageForwardTo), letting the user pick among
// ambiguous matches. Writes the trimmed address back. True without a session.
bool ResolveWordAddress(QString& address);

// Resolves the default forward-to address and stores the resolved name in MessageForwardTo.
// Writes the trimmed address back. False without a session.
bool ResolveForwardToAddress(QString& address);

// The template with its sixteen placeholders (%W %F %T %B %C %D %S %I and their lower-case
// forms, which name the same values) replaced from gCurrentWord and the loaded message, in one
// pass from left to right. A substituted value is never expanded again, so placeholders inside
// the word or the message's headers stay as written. A placeholder whose header the message
// lacks becomes empty; a '%' followed by anything else, or at the end, is copied as it is.
QString ExpandAlertTemplate(const QString& templateText);

// Composes and sends one alert for the loaded message and gCurrentWord to `forwardTo` (trimmed
// and written back; empty: MessageForwardTo). A forwardTo that does not resolve sends the alert
// to MessageForwardTo with a first line naming the reviewer that could not be reached; when
// MessageForwardTo does not resolve either, the alert is set aside in failed/ of the mail queue
// and logged as an error. `evidence` (lines separated by CR, where the word was found) goes below
// the body text, above the signature line; empty: the alert has none.
void SendAlertMessage(QString& forwardTo, const QString& evidence = QString());

// What became of the alert of the last SendAlertMessage.
enum class AlertOutcome {
    Sent,     // delivered, waiting in the mail queue, or no alert was due (no session)
    SetAside, // no address resolves: kept in the queue's failed/ folder, nobody receives it
    Lost,     // neither delivered nor kept (the queue's disk full, say): the audited file must stay
};
AlertOutcome lastAlertOutcome();

// False when the last alert is Lost: it survives only if the audited file stays for a later pass.
bool lastAlertKept();

// After a directory: the status report mail when SendStatusMessages is on, the summary into the
// event log when SendLogEvents is on.
void ReportPassEvent(const QString& summary, const QString& unused1 = QString(), const QString& unused2 = QString());

// Composes and sends the status report to MessageForwardTo; when that does not resolve, the
// report is set aside in failed/ of the mail queue and logged as an error.
void SendStatusReport(const QString& unused = QString());

// The status report's text as it stands now (for the report and its tests).
QString composeStatusReport();

} // namespace talvo
