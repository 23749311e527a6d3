// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/MailTransport.h"

#include "outside/EventLog.h"
#include "outside/MailSupport.h"
#include "outside/OutboxTransport.h"
#include "outside/SendmailTransport.h"
#include "outside/SmtpTransport.h"

#include <QFileInfo>

namespace talvo {

// Smtp leaves the switch to the checks below. Outbox and sendmail are built at once, outbox only
// when a folder is named.
TransportResultPtr makeTransport(const MailProfile& profile) {
    TransportResultPtr result;
    // Every error starts with this prefix, e.g. for profile Work: profile "Work": no Outbox
    // folder.
    const QString name = QStringLiteral("profile \"%1\": ").arg(profile.name);
    switch (profile.transport) {
    case MailProfile::Transport::Outbox:
        if (profile.outbox.isEmpty()) {
            result.error = name + QLatin1String("no Outbox folder");
            return result;
        }
        result.transport = std::make_unique<OutboxTransport>(profile.outbox);
        return result;
    case MailProfile::Transport::Sendmail:
        result.transport = std::make_unique<SendmailTransport>();
        return result;
    case MailProfile::Transport::Smtp:
        break;
    }

    // Only a defaulted From depends on the host name; a From given in the profile skips this
    // check.
    if (profile.defaultFrom && !mailsupport::fullyQualifiedHostName()) {
        result.error = name + QStringLiteral("this machine has no fully qualified host name, so the sender %1 would be "
                                             "refused by mail servers; set From = an address in the profile")
                                  .arg(profile.from);
        return result;
    }
    SmtpSettings settings;
    settings.url = profile.url;
    settings.security = profile.security;
    settings.user = profile.user;
    settings.caFile = profile.caFile;
    // An unreadable CaFile is reported here, before any server is reached.
    if (!profile.caFile.isEmpty()) {
        const QFileInfo ca(profile.caFile);
        if (!ca.isFile() || !ca.isReadable()) {
            result.error = name + QStringLiteral("CaFile %1 cannot be read").arg(profile.caFile);
            return result;
        }
    }
    // The password file is read only when a User is set; its error text already names the file.
    if (!profile.user.isEmpty()) {
        PasswordResult password = readPasswordFile(profile.passwordFile);
        if (!password.password) {
            result.error = name + password.error;
            return result;
        }
        settings.password = password.password->toUtf8();
        // The QString's characters are overwritten with NUL once the UTF-8 copy is in the
        // settings.
        password.password->fill(QLatin1Char('\0'));
    }
    // Security none still yields a transport, but each call logs a diagnostic.
    if (profile.security == MailProfile::Security::None)
        logDiagnostic(name + QStringLiteral("mail to %1 is sent without encryption (Security=none)").arg(profile.url));
    result.transport = std::make_unique<SmtpTransport>(std::move(settings));
    return result;
}

} // namespace talvo
