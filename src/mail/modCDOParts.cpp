// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/modCDOParts.h"

#include "common/AppContext.h"
#include "common/modGlobals.h"
#include "config/modRegistry.h"
#include "outside/EventLog.h"
#include "outside/Stamina.h"

#include <QRegularExpression>
#include <exception>
#include <functional>

namespace talvo {

MailSessionObjects MailSession;

namespace {

const QChar CR(u'\r');
const QChar TAB(u'\t');

// What became of the last alert (lastAlertOutcome).
AlertOutcome g_alertOutcome = AlertOutcome::Sent;

// Runs one step of a procedure whose steps fail independently: whatever goes wrong inside ends
// this step only.
void step(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception&) {
    }
}

// A value that cannot be read throws, so the step that needs it is skipped.
QString readable(const std::optional<QString>& value) {
    if (!value)
        throw std::runtime_error("field not available");
    return *value;
}

// Header values of an audited message lose their line breaks before they reach a subject.
QString singleLine(QString text) {
    text.remove(CR);
    text.remove(QLatin1Char('\n'));
    return text;
}

std::unique_ptr<ParsedMessage>& loadedMessageInstance() {
    static std::unique_ptr<ParsedMessage> instance;
    return instance;
}

} // namespace

ParsedMessage& loadedMessage() {
    auto& instance = loadedMessageInstance();
    if (!instance)
        instance = std::make_unique<ParsedMessage>();
    return *instance;
}

QString cdoErrorText() {
    return QStringLiteral("There is a problem with CDO on this computer.") + CR + CR +
           QStringLiteral("Please reinstall Microsoft\u00AE Outlook.") + CR + CR +
           QStringLiteral("If you are installing Outlook 97 or 98 be sure to choose the Corporate/Workgroup option.") +
           CR + QStringLiteral("If you are installing Outlook 2000, be sure to manually choose to install CDO.") + CR +
           CR + QStringLiteral("TALVO will not function properly until CDO is reinstalled.");
}

namespace {
QString g_lastLogonError;
} // namespace

const QString& lastLogonError() {
    return g_lastLogonError;
}

void LogonSession(const QString& parentWindow) {
    g_lastLogonError.clear();
    try {
        MailSession.session = MapiSession::create(AppDirectory(), appDialogs());
        if (parentWindow.isEmpty())
            MailSession.session->Logon(gSettings.ProfileName);
        else
            MailSession.session->Logon(gSettings.ProfileName, parentWindow);
        const QString inUse = MailSession.session->Name();
        if (inUse == gSettings.ProfileName)
            return;
        const MsgBoxAnswer answer = appDialogs().messageBox(
            {QStringLiteral("Would you like to save ") + inUse + QStringLiteral(" as your default profile for TALVO?"),
             MsgBoxButtons::YesNo, MsgBoxIcon::Information, QString::fromLatin1(kSetAsDefaultTitle)});
        if (answer == MsgBoxAnswer::Yes) {
            gSettings.ProfileName = inUse;
            WriteSetting(QString::fromLatin1(kOptionsSection), QStringLiteral("ProfileName"), inUse);
        }
    } catch (const CdoError& e) {
        g_lastLogonError = e.text();
        if (e.code() == kCdoCannotCreate) {
            appDialogs().messageBox(
                {cdoErrorText(), MsgBoxButtons::OK, MsgBoxIcon::Information, QString::fromLatin1(kCdoErrorTitle)});
            logError(QStringLiteral("The mail profiles cannot be used: %1").arg(e.text()));
        } else if (e.code() != kMapiUserCancel) {
            logError(QStringLiteral("Logon to the mail profile failed: %1").arg(e.text()));
        }
        gCancel = true;
    } catch (const std::exception& e) {
        g_lastLogonError = QString::fromUtf8(e.what());
        logError(QStringLiteral("Logon to the mail profile failed: %1").arg(g_lastLogonError));
        gCancel = true;
    }
}

void LogoffSession() {
    step([] {
        if (MailSession.session)
            MailSession.session->Logoff();
    });
    MailSession.attachment.reset();
    MailSession.recipient.reset();
    MailSession.message.reset();
    MailSession.session.reset();
}

namespace {

// The common start of both address checks: a fresh message and recipient, the address trimmed
// and written back, the recipient named (the default reviewer for an empty address) and resolved
// with the address picker allowed. Throws what the messaging objects throw.
void resolveWithPicker(QString& address) {
    MailSession.message = MailSession.session->addOutboxMessage();
    MailSession.recipient = MailSession.message->addRecipient();
    address = TrimBlanks(address);
    MailSession.recipient->setName(address.isEmpty() ? gSettings.MessageForwardTo : address);
    MailSession.recipient->setType(1);
    MailSession.recipient->Resolve(true);
}

void releaseCheckedMessage() {
    MailSession.recipient.reset();
    MailSession.message.reset();
}

void showUnresolvedAddress() {
    appDialogs().messageBox({QString::fromLatin1(kUnresolvedAddressText), MsgBoxButtons::OK, MsgBoxIcon::None,
                             QString::fromLatin1(kProgramTitle)});
}

} // namespace

bool ResolveWordAddress(QString& address) {
    if (!MailSession.session)
        return true;
    try {
        resolveWithPicker(address);
        releaseCheckedMessage();
        return true;
    } catch (const CdoError& e) {
        if (e.code() == kMapiUserCancel) {
            // The user would rather not choose: the default reviewer is checked instead, and any
            // failure of that check ends here too.
            step([] {
                MailSession.recipient->setName(gSettings.MessageForwardTo);
                MailSession.recipient->Resolve(false);
            });
            releaseCheckedMessage();
            return false;
        }
    } catch (const std::exception&) {
    }
    showUnresolvedAddress();
    return false;
}

bool ResolveForwardToAddress(QString& address) {
    if (!MailSession.session)
        return false;
    try {
        resolveWithPicker(address);
        gSettings.MessageForwardTo = MailSession.recipient->Name();
        releaseCheckedMessage();
        return true;
    } catch (const std::exception&) {
    }
    showUnresolvedAddress();
    return false;
}

namespace {

// The placeholder letters in the order of the values they stand for; a lower-case letter names
// the same value as its upper-case one. Only these ASCII letters count (case folding would also
// turn the dotless 'ı' into 'I' and the long 'ſ' into 'S').
constexpr char16_t kUpperPlaceholders[] = u"WFTBCDSI";
constexpr char16_t kLowerPlaceholders[] = u"wftbcdsi";

// Which value the character after a '%' names, or -1 when it names none.
int placeholderIndex(QChar letter) {
    for (int i = 0; kUpperPlaceholders[i] != u'\0'; ++i) {
        if (letter == kUpperPlaceholders[i] || letter == kLowerPlaceholders[i])
            return i;
    }
    return -1;
}

} // namespace

QString ExpandAlertTemplate(const QString& templateText) {
    const ParsedMessage& m = loadedMessage();
    const std::function<std::optional<QString>()> values[] = {
        [] { return std::optional<QString>(gCurrentWord); },
        [&] { return m.sender(); },
        [&] { return m.toText(); },
        [&] { return m.bccText(); },
        [&] { return m.ccText(); },
        [&] { return m.headerField(field::Date); },
        [&] { return m.subject(); },
        [&] { return m.headerField(field::MessageId); },
    };
    // One pass over the template only. The values come from the audited message, which anyone can
    // write: whatever they hold, placeholders included, goes into the result as it is and is never
    // looked at again, so the result holds one copy of a value per placeholder in the template.
    QString result;
    result.reserve(templateText.size());
    const qsizetype n = templateText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int which = templateText[i] == u'%' && i + 1 < n ? placeholderIndex(templateText[i + 1]) : -1;
        if (which < 0) {
            result += templateText[i];
            continue;
        }
        // A header that the message lacks (mail as it arrives never carries Bcc) reads as empty:
        // no placeholder reaches the reviewer.
        step([&] { result += readable(values[which]()); });
        ++i;
    }
    return result;
}

namespace {

// Names the recipient of the message being built and resolves it; the reason when it does not
// resolve.
std::optional<QString> resolveRecipient(const QString& name) {
    try {
        MailSession.recipient->setName(name);
        MailSession.recipient->setType(1);
        MailSession.recipient->Resolve();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Sends the message being built with `text` as its body to `forwardTo`, or to MessageForwardTo
// when that is empty. A forwardTo that does not resolve hands the mail to MessageForwardTo, with a
// first line naming the reviewer that could not be reached; when no address resolves, the mail is
// set aside in the queue's failed/ folder with a first line saying so, and logged as an error.
// `what` names the mail in these texts ("alert", "status report").
AlertOutcome sendOrSetAside(const QString& what, const QString& text, const QString& forwardTo) {
    if (!MailSession.message || !MailSession.recipient)
        return AlertOutcome::Sent; // nothing was built: the messaging objects failed before
    const QString& reviewer = gSettings.MessageForwardTo;
    QString note;
    QString wanted = forwardTo.isEmpty() ? reviewer : forwardTo;
    std::optional<QString> failure = resolveRecipient(wanted);
    if (failure && wanted.compare(reviewer, Qt::CaseInsensitive) != 0 && !TrimBlanks(reviewer).isEmpty()) {
        const QString first = *failure;
        failure = resolveRecipient(reviewer);
        if (!failure) {
            note = QStringLiteral("TALVO could not reach the reviewer \"%1\" (%2), so this %3 went to the default "
                                  "reviewer.")
                       .arg(wanted, first, what) +
                   CR + CR;
            logDiagnostic(QStringLiteral("The reviewer \"%1\" cannot be reached (%2); the %3 \"%4\" went to the "
                                         "default reviewer %5 instead.")
                              .arg(wanted, first, what, MailSession.message->Subject().left(200), reviewer));
        } else {
            failure =
                QStringLiteral("\"%1\": %2; the default reviewer \"%3\": %4").arg(wanted, first, reviewer, *failure);
        }
    } else if (failure) {
        failure = QStringLiteral("\"%1\": %2").arg(wanted, *failure);
    }

    if (failure) {
        step([&] {
            MailSession.message->setText(
                QStringLiteral("TALVO could not send this %1: no address resolves (%2).").arg(what, *failure) + CR +
                CR + text);
        });
        try {
            const QString kept = MailSession.message->SetAside();
            logError(QStringLiteral("The %1 \"%2\" cannot be sent: no address resolves (%3). It is kept in %4.")
                         .arg(what, MailSession.message->Subject().left(200), *failure, kept));
            return AlertOutcome::SetAside;
        } catch (const std::exception& e) {
            logError(QStringLiteral("The %1 \"%2\" cannot be sent (no address resolves: %3) nor kept: %4")
                         .arg(what, MailSession.message->Subject().left(200), *failure, QString::fromUtf8(e.what())));
            return AlertOutcome::Lost;
        }
    }

    step([&] { MailSession.message->setText(note + text); });
    step([] { MailSession.message->Update(); });
    try {
        MailSession.message->Send(false);
    } catch (const CdoError& e) {
        // Neither delivered nor queued; other failures (the session gone) are no better at a
        // later pass.
        if (e.code() == kMapiCallFailed) {
            logError(QStringLiteral("The %1 \"%2\" could be neither sent nor queued: %3")
                         .arg(what, MailSession.message->Subject().left(200), e.text()));
            return AlertOutcome::Lost;
        }
    } catch (const std::exception&) {
    }
    return AlertOutcome::Sent;
}

} // namespace

void SendAlertMessage(QString& forwardTo, const QString& evidence) {
    g_alertOutcome = AlertOutcome::Sent;
    if (!MailSession.session)
        return;
    step([] {
        MailSession.message = MailSession.session->addOutboxMessage();
        MailSession.recipient = MailSession.message->addRecipient();
    });

    const ParsedMessage& m = loadedMessage();
    if (gSettings.ForwardAttachments) {
        // Every file that the parser saved for this message goes along; the listing also holds
        // the folder's own entries, which are not files and are passed over. A file that is still
        // the one the parser wrote is not read back: its bytes are still at hand.
        std::vector<DxDirEntry> entries(1 + 1024);
        const qint32 n = DxReadDirectory(gWorkDir + QStringLiteral("*.*"), entries, 255);
        for (qint32 i = 1; i <= n; ++i) {
            if (entries[i].Kind != 0)
                continue;
            const QString path = gWorkDir + entries[i].FileName;
            step([&] {
                const std::optional<SavedAttachment> saved = m.savedAttachment(path);
                if (!saved && !PathExists(path))
                    return;
                MailSession.attachment = MailSession.message->addAttachment();
                if (!MailSession.attachment)
                    return;
                MailSession.attachment->setType(1);
                MailSession.attachment->setPosition(0);
                MailSession.attachment->setName(entries[i].FileName);
                appView().yield();
                if (saved) {
                    MailSession.attachment->setData(saved->content, saved->base64);
                    MailSession.attachment->setContentType(saved->type);
                } else
                    MailSession.attachment->ReadFromFile(path);
            });
        }
    }

    // A part without a Content-Type is passed over; the parts after it still count.
    for (int i = 1; i <= m.partCount(); ++i) {
        step([&] {
            const QString type = readable(m.part(i).headerField(field::ContentType));
            if (type.contains(QLatin1String("text/plain")) || type.contains(QLatin1String("message/rfc822")))
                gMessagePartsText += CR + TrimBlanks(m.part(i).text);
        });
    }

    step([] { MailSession.message->setSubject(singleLine(ExpandAlertTemplate(gSettings.MessageSubject))); });

    gAlertText.clear();
    step([] { gAlertText += gSettings.MessageBody + CR + CR; });
    step([] { gAlertText += QStringLiteral("Word found: ") + gCurrentWord + CR + CR; });
    step([] { gAlertText += QStringLiteral(" -----Original Message-----") + CR; });
    step([&] { gAlertText += QStringLiteral("From:") + TAB + readable(m.sender()) + CR; });
    step([&] { gAlertText += QStringLiteral("Sent:") + TAB + readable(m.headerField(field::Date)) + CR; });
    step([&] { gAlertText += QStringLiteral("To:") + TAB + readable(m.toText()) + CR; });
    step([&] { gAlertText += QStringLiteral("CC:") + TAB + readable(m.ccText()) + CR; });
    step([&] { gAlertText += QStringLiteral("BCC:") + TAB + readable(m.bccText()) + CR; });
    step([&] { gAlertText += QStringLiteral("ID:") + TAB + readable(m.headerField(field::MessageId)) + CR; });
    step([&] { gAlertText += QStringLiteral("Subject:") + TAB + readable(m.subject()) + CR; });
    step([&] { gAlertText += CR + TrimBlanks(m.bodyText()) + CR; });
    step([] { gAlertText += TrimBlanks(gMessagePartsText) + CR; });
    if (!evidence.isEmpty())
        step([&] { gAlertText += CR + evidence + CR; });
    step([] { gAlertText += QString(CR) + CR + QString::fromLatin1(kSignatureLine) + CR; });
    step([&] { gAlertText += QString(CR) + CR + m.headerBlock() + CR; });

    forwardTo = TrimBlanks(forwardTo);
    g_alertOutcome = sendOrSetAside(QStringLiteral("alert"), gAlertText, forwardTo);
}

AlertOutcome lastAlertOutcome() {
    return g_alertOutcome;
}

bool lastAlertKept() {
    return g_alertOutcome != AlertOutcome::Lost;
}

QString composeStatusReport() {
    const SettingsRecord& s = gSettings;
    QString text = QStringLiteral("Varnholt TALVO Status Report:") + CR;
    text += CR + QStringLiteral("Varnholt TALVO is running and auditing");
    const QString incoming = QStringLiteral(" incoming message content from ");
    const QString outgoing = QStringLiteral(" outging message content from ");
    if (s.ProcessInDirectory && s.ProcessOutnDirectory)
        text += incoming + s.InboundEmailDirectory + QStringLiteral(" and ") + outgoing + s.OutboundEmailDirectory +
                QLatin1Char('.') + CR;
    else if (s.ProcessInDirectory)
        text += incoming + s.InboundEmailDirectory + QLatin1Char('.') + CR;
    else if (s.ProcessOutnDirectory)
        text += outgoing + s.OutboundEmailDirectory + QLatin1Char('.') + CR;
    else
        text += QLatin1Char('.') + QString(CR);
    if (appView().runContinuousChecked())
        text += QStringLiteral("TALVO is processing these directories every ") + QString::number(s.ScanInterval) +
                QStringLiteral(" seconds.") + CR + CR;
    text += TAB + QString::number(qint64(gMessageCount) - 2) +
            QStringLiteral(" messages have been processed during this session.") + CR;
    text += TAB + QString::number(gWordsFound) + QStringLiteral(" messages have been forwarded for review/action.") + CR;
    text += TAB + QString::number(s.TotalNumberOfMessagesProcessed) +
            QStringLiteral(" messages have been processed to date.") + CR;
    text += TAB + QString::number(s.TotalNumberOfWordsFound) +
            QStringLiteral(" word matches have been found and forwarded to date.") + CR;
    text += CR + QString::fromLatin1(kSignatureLine) + CR;
    return text;
}

void SendStatusReport(const QString&) {
    if (!MailSession.session)
        return;
    try {
        MailSession.message = MailSession.session->addOutboxMessage();
        MailSession.recipient = MailSession.message->addRecipient();
        MailSession.message->setSubject(gSettings.StatusReportSubject);
    } catch (const std::exception&) {
        return;
    }
    sendOrSetAside(QStringLiteral("status report"), composeStatusReport(), QString());
}

void ReportPassEvent(const QString& summary, const QString&, const QString&) {
    if (gSettings.SendStatusMessages)
        step([] { SendStatusReport(); });
    if (gSettings.SendLogEvents)
        step([&] { logEvent(summary); });
}

} // namespace talvo
