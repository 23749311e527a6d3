// SPDX-License-Identifier: GPL-3.0-or-later
// Memory: what one large message costs a headless run that audits it and alerts on it, and
// whether a process that makes pass after pass, as a continuous run does, keeps a flat resident
// set.
//
// The large message: `talvo --home H --headless /AUTO` over one archived message of --size-mb MB
// (a short text part with the word, then one base64 attachment of pseudo-random bytes), against
// the same run over an empty directory. Both are children waited for with wait4(2); the message's
// cost is the difference of their peak resident sets (ru_maxrss), given as a multiple of the
// message's size.
//
// The passes: this process itself, linked with the engine, set up as the headless front end sets
// itself up (start-up, the console view writing to /dev/null, one logon), then --passes passes,
// each over one short message with the word (so each pass parses, alerts and deletes). The
// resident set (VmRSS) is read after passes 10, 100 and every further hundred.

#include "BenchSupport.h"
#include "app/HeadlessRun.h"
#include "app/modMain.h"
#include "common/AppContext.h"
#include "common/Dialogs.h"
#include "common/modGlobals.h"
#include "mail/modCDOParts.h"
#include "scan/ScanPass.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <sys/stat.h>

namespace talvo::bench {
namespace {

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// An archived message of about `bytes` bytes: the gateway's record header, the marker, a text
// part holding "merger", and one base64 attachment of reproducible pseudo-random bytes.
QByteArray largeMessage(qint64 bytes) {
    QByteArray raw(static_cast<qsizetype>(std::max<qint64>(bytes, 4096) / 4 * 3), Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (char& c : raw) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(state >> 56);
    }
    QByteArray base64;
    const QByteArray encoded = raw.toBase64();
    raw.clear();
    base64.reserve(encoded.size() / 76 * 78 + 80);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        base64 += encoded.mid(i, 76) + "\r\n";
    return QByteArray("\x01\x02record", 8) + "EwLs" +
           "From: Sender <sender@example.org>\r\nTo: Receiver <receiver@example.org>\r\nSubject: large\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"large-boundary\"\r\n\r\n"
           "--large-boundary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe merger papers are attached.\r\n"
           "--large-boundary\r\nContent-Type: application/octet-stream; name=\"papers.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"papers.bin\"\r\n\r\n" +
           base64 + "--large-boundary--\r\n";
}

QByteArray shortMessage(int n) {
    return "\x01recordEwLsFrom: a@example.org\r\nTo: b@example.org\r\nSubject: pass " + QByteArray::number(n) +
           "\r\nMessage-ID: <pass" + QByteArray::number(n) + "@example.org>\r\n\r\nthe merger, again\r\n";
}

// VmRSS of this process in KiB; 0 when it cannot be read.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// A home directory set up with the program itself: `in` watched, processed files deleted, alerts
// into the built-in outbox, no log events, the one word "merger".
bool setUpHome(const QString& talvo, const QString& home, const QString& in) {
    if (!QDir().mkpath(home) || !QDir().mkpath(in))
        return false;
    const QStringList settings{QStringLiteral("InboundEmailDirectory=") + in + QLatin1Char('/'),
                               QStringLiteral("ProcessInDirectory=True"),
                               QStringLiteral("Move=False"),
                               QStringLiteral("MessageForwardTo=audit@example.org"),
                               QStringLiteral("ProfileName=Local Outbox"),
                               QStringLiteral("SendLogEvents=0")};
    for (const QString& pair : settings)
        if (runChild(talvo, {QStringLiteral("--home"), home, QStringLiteral("--set"), pair}, QString(), QString())
                .exitCode != 0)
            return false;
    const QString rows = home + QStringLiteral("/words.txt");
    return writeBytes(rows, "1\tmerger\tAudit\taudit@example.org\tTrue\n") &&
           runChild(talvo, {QStringLiteral("--home"), home, QStringLiteral("--import-words"), rows}, QString(),
                    QString())
                   .exitCode == 0;
}

int largeMessageRun(const QString& talvo, const QString& work, int sizeMb) {
    const QString home = work + QStringLiteral("/home");
    const QString in = work + QStringLiteral("/in");
    const QString tmp = work + QStringLiteral("/tmp");
    if (!setUpHome(talvo, home, in) || !QDir().mkpath(tmp)) {
        std::fprintf(stderr, "talvo_bench: cannot set up %s\n", qPrintable(home));
        return 1;
    }
    const std::vector<QByteArray> env = environmentWithTmpdir(tmp);
    const QStringList run{QStringLiteral("--home"), home, QStringLiteral("--headless"), QStringLiteral("/AUTO")};

    const ChildRun empty = runChild(talvo, run, QString(), work + QStringLiteral("/empty.err"), &env);
    qsizetype messageBytes = 0;
    {
        // Made, written and let go before the run: the child is measured, not this process.
        const QByteArray message = largeMessage(qint64(sizeMb) * 1000 * 1000);
        messageBytes = message.size();
        if (!writeBytes(in + QStringLiteral("/large.msg"), message)) {
            std::fprintf(stderr, "talvo_bench: cannot write the message into %s\n", qPrintable(in));
            return 1;
        }
    }
    const ChildRun large = runChild(talvo, run, QString(), work + QStringLiteral("/large.err"), &env);
    const qsizetype alerts = QDir(home + QStringLiteral("/outbox")).entryList({QStringLiteral("*.eml")}).size();
    const bool drained = QDir(in).entryList(QDir::Files | QDir::Hidden).isEmpty();
    if (empty.exitCode != 0 || large.exitCode != 0 || alerts != 1 || !drained) {
        std::fprintf(stderr, "talvo_bench: the runs did not go as they should (exit %d and %d, %lld alerts, %s)\n",
                     empty.exitCode, large.exitCode, static_cast<long long>(alerts),
                     drained ? "drained" : "the message is still there");
        return 1;
    }
    const double size = static_cast<double>(messageBytes) / 1e6;
    const double peak = static_cast<double>(large.maxRssKiB) * 1024 / 1e6;
    const double base = static_cast<double>(empty.maxRssKiB) * 1024 / 1e6;
    const double ratio = (peak - base) / size;
    std::printf("Large message: %.1f MB (a %.1f MB attachment in base64), one alert carrying it\n", size, size * 0.74);
    std::printf("  peak RSS, run over an empty directory   %8.1f MB (%ld KiB)\n", base, empty.maxRssKiB);
    std::printf("  peak RSS, run alerting on the message   %8.1f MB (%ld KiB), %.2f s wall\n", peak, large.maxRssKiB,
                large.time.wall);
    std::printf("  the message's cost                      %8.1f MB = %.2fx its size (target: at most 3x)  %s\n",
                peak - base, ratio, ratio <= 3.0 ? "met" : "MISSED");
    return 0;
}

int passesRun(const QString& talvo, const QString& work, int passes) {
    const QString home = work + QStringLiteral("/passes-home");
    const QString in = work + QStringLiteral("/passes-in");
    const QString runtime = work + QStringLiteral("/runtime");
    if (!setUpHome(talvo, home, in) || !QDir().mkpath(runtime) ||
        ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0) {
        std::fprintf(stderr, "talvo_bench: cannot set up %s\n", qPrintable(home));
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    // The headless front end's own pieces: its dialogs, its console view (writing to /dev/null).
    QFile null(QStringLiteral("/dev/null"));
    if (!null.open(QIODevice::WriteOnly))
        return 1;
    QTextStream out(&null);
    QTextStream err(&null);
    HeadlessDialogs dialogs;
    ConsoleView view(out, err, false);
    view.runContinuous = true;
    installAppContext(home, &dialogs, &view);
    beginStartup({});
    gStartingUp = false;
    if (!gConfigValid) {
        std::fprintf(stderr, "talvo_bench: the configuration is not valid: %s\n", qPrintable(gConfigMessage));
        return 1;
    }
    gCancel = false;
    LogonSession();
    if (gCancel) {
        std::fprintf(stderr, "talvo_bench: the logon failed: %s\n", qPrintable(lastLogonError()));
        return 1;
    }
    ScanPass pass;
    const long start = residentKiB();
    long at10 = 0;
    std::printf("Passes: %d, each over one short message with the word (parsed, alerted on, deleted)\n", passes);
    std::printf("  VmRSS after start-up and logon        %8ld KiB\n", start);
    for (int n = 1; n <= passes; ++n) {
        if (!writeBytes(in + QStringLiteral("/pass.msg"), shortMessage(n)))
            return 1;
        pass.RunScanPass();
        if (n == 10)
            at10 = residentKiB();
        if (n == 10 || n % 100 == 0)
            std::printf("  VmRSS after pass %5d                %8ld KiB\n", n, residentKiB());
    }
    const long end = residentKiB();
    const qsizetype alerts = QDir(home + QStringLiteral("/outbox")).entryList({QStringLiteral("*.eml")}).size();
    LogoffSession();
    removeWorkDirectory();
    installAppContext(home, &dialogs, nullptr);
    if (alerts != passes) {
        std::fprintf(stderr, "talvo_bench: %lld alerts for %d passes\n", static_cast<long long>(alerts), passes);
        return 1;
    }
    if (passes > 10)
        std::printf("  growth from pass 10 to pass %d:    %+8ld KiB (%.2f KiB a pass)\n", passes, end - at10,
                    static_cast<double>(end - at10) / (passes - 10));
    return 0;
}

} // namespace

int runMemoryBench(const Options& options) {
    const QString talvo = options.value(QStringLiteral("--talvo"), QStringLiteral(TALVO_BINARY));
    const QString work =
        QDir(options.value(QStringLiteral("--work"), QStringLiteral("/tmp/talvo-memory"))).absolutePath();
    const int sizeMb = options.number(QStringLiteral("--size-mb"), 50);
    const int passes = options.number(QStringLiteral("--passes"), 1000);
    const QString mine = work + QStringLiteral("/.talvo-bench");
    if (QDir(work).exists() && !QDir(work).isEmpty() && !QFile::exists(mine)) {
        std::fprintf(stderr, "talvo_bench: %s is not empty and was not made by this benchmark\n", qPrintable(work));
        return 2;
    }
    if (!QDir(work).removeRecursively() || !QDir().mkpath(work) || !writeBytes(mine, QByteArray())) {
        std::fprintf(stderr, "talvo_bench: cannot prepare %s\n", qPrintable(work));
        return 1;
    }
    if (sizeMb > 0 && largeMessageRun(talvo, work, sizeMb) != 0)
        return 1;
    if (passes > 0 && passesRun(talvo, work, passes) != 0)
        return 1;
    return 0;
}

} // namespace talvo::bench
