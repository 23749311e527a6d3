// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A real SMTP server for the mail tests: tests/support/smtp_server.py (aiosmtpd) run by Debian's
// /usr/bin/python3 on an ephemeral loopback port, writing what it accepts into a spool folder.
// Also makes self-signed server certificates with the openssl command, and finds a loopback port
// where nothing listens. Each test owns its server and folders, so tests may run in parallel.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace talvo::test {

inline QString supportFile(const char* name) {
    return QStringLiteral(TALVO_TEST_SUPPORT_DIR "/") + QString::fromLatin1(name);
}

// A certificate and its private key, PEM files.
struct ServerCertificate {
    QString certFile;
    QString keyFile;
};

// Makes a self-signed certificate (EC P-256, valid two days) for the subject alternative names
// given, e.g. "DNS:localhost,IP:127.0.0.1", in `folder` as <stem>.crt and <stem>.key.
inline ::testing::AssertionResult makeCertificate(const QString& folder, const QString& stem, const QString& altNames,
                                                  ServerCertificate& out) {
    out.certFile = folder + QLatin1Char('/') + stem + QLatin1String(".crt");
    out.keyFile = folder + QLatin1Char('/') + stem + QLatin1String(".key");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), out.keyFile, QStringLiteral("-out"), out.certFile,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + stem,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + altNames});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return ::testing::AssertionFailure() << "openssl req failed: " << openssl.errorString().toStdString() << ' '
                                             << openssl.readAll().toStdString();
    return ::testing::AssertionSuccess();
}

// A loopback port on which nothing listens (it was free a moment ago).
inline quint16 closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// One message as the server accepted it.
struct ReceivedMail {
    QByteArray data; // the DATA bytes as received (dot-stuffing undone)
    QString sender;
    QStringList recipients;
    bool tls = false;
    QString user; // the login used, or empty
};

class SmtpTestServer {
public:
    struct Options {
        QString security = QStringLiteral("plain"); // plain | starttls | tls
        ServerCertificate certificate;
        QString user; // AUTH required when set
        QString password;
        QStringList rejections; // "550:someone@example.org"
        quint16 port = 0;       // 0: any free port
    };

    // `spool` must exist and outlive the server.
    explicit SmtpTestServer(QString spool) : m_spool(std::move(spool)) {}
    ~SmtpTestServer() { stop(); }
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    ::testing::AssertionResult start(const Options& options) {
        QStringList args{supportFile("smtp_server.py"), QStringLiteral("--spool"), m_spool,
                         QStringLiteral("--security"), options.security};
        if (options.security != QLatin1String("plain"))
            args << QStringLiteral("--cert") << options.certificate.certFile << QStringLiteral("--key")
                 << options.certificate.keyFile;
        if (!options.user.isEmpty())
            args << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
        for (const QString& r : options.rejections)
            args << QStringLiteral("--reject") << r;
        if (options.port != 0)
            args << QStringLiteral("--port") << QString::number(options.port);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // The server's log goes to a file beside the spool, so that a full pipe never stalls it.
        m_process.setStandardErrorFile(serverLog());
        // Debian's interpreter: the one that has python3-aiosmtpd.
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process.waitForStarted(30000))
            return ::testing::AssertionFailure()
                   << "cannot start /usr/bin/python3: " << m_process.errorString().toStdString();
        QByteArray out;
        while (!out.contains('\n')) {
            if (!m_process.waitForReadyRead(30000))
                return ::testing::AssertionFailure() << "the SMTP test server did not start: " << serverLogText();
            out += m_process.readAllStandardOutput();
        }
        const QByteArray line = out.left(out.indexOf('\n')).trimmed();
        bool ok = false;
        if (line.startsWith("PORT "))
            m_port = static_cast<quint16>(line.mid(5).toUInt(&ok));
        if (!ok || m_port == 0)
            return ::testing::AssertionFailure()
                   << "unexpected first line from the SMTP test server: " << line.toStdString();
        return ::testing::AssertionSuccess();
    }

    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    quint16 port() const { return m_port; }
    QString url(const char* scheme = "smtp") const {
        return QString::fromLatin1(scheme) + QStringLiteral("://127.0.0.1:") + QString::number(m_port);
    }

    // Everything accepted so far, in the order of arrival.
    std::vector<ReceivedMail> received() const {
        std::vector<ReceivedMail> mails;
        const QDir dir(m_spool);
        QStringList names = dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
        for (const QString& name : names) {
            ReceivedMail mail;
            QFile data(dir.filePath(name));
            if (data.open(QIODevice::ReadOnly))
                mail.data = data.readAll();
            QFile facts(dir.filePath(name.chopped(4) + QStringLiteral(".env")));
            if (facts.open(QIODevice::ReadOnly)) {
                for (const QByteArray& raw : facts.readAll().split('\n')) {
                    const QString line = QString::fromUtf8(raw);
                    if (line.startsWith(QLatin1String("from: ")))
                        mail.sender = line.mid(6);
                    else if (line.startsWith(QLatin1String("to: ")))
                        mail.recipients << line.mid(4);
                    else if (line.startsWith(QLatin1String("tls: ")))
                        mail.tls = line.mid(5) == QLatin1String("yes");
                    else if (line.startsWith(QLatin1String("user: ")))
                        mail.user = line.mid(6);
                }
            }
            mails.push_back(mail);
        }
        return mails;
    }

private:
    QString serverLog() const { return m_spool + QStringLiteral(".log"); }
    std::string serverLogText() const {
        QFile log(serverLog());
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
    }

    QString m_spool;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace talvo::test
