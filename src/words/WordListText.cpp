// SPDX-License-Identifier: GPL-3.0-or-later
#include "words/WordListText.h"

#include "outside/Cp1252.h"
#include "outside/Stamina.h"

#include <QStringList>

namespace talvo {
namespace {

// Number, Word, Owner, Forward and Active: a line that splits on tabs into any other count is
// malformed.
constexpr int kFieldCount = 5;

// Turns each tab, CR and LF into a space, so a field can never split its line or add a field to
// it; for example "a<TAB>b" is written as "a b".
QString oneLine(QString text) {
    for (const QChar c : {QLatin1Char('\t'), QLatin1Char('\r'), QLatin1Char('\n')})
        text.replace(c, QLatin1Char(' '));
    return text;
}

// Why `text` cannot be stored in a field of `length` characters; empty when it can.
QString fieldProblem(const QString& name, const QString& text, int length) {
    if (text.size() > length)
        return QStringLiteral("the %1 is longer than %2 characters").arg(name).arg(length);
    // Encodes to Windows-1252 and decodes back. Any character the code page cannot hold comes back
    // changed, so the two strings differ.
    if (fromCp1252(toCp1252(text)) != text)
        return QStringLiteral("the %1 holds characters that Windows-1252 cannot store").arg(name);
    return {};
}

} // namespace

QString exportWordRows(const WordTable& table) {
    QString out;
    const QChar tab = QLatin1Char('\t');
    // Starts at 1, so element 0 of the table is never written; entries 1..n give the lines.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const WordRecord& entry = table[i];
        QString word = TrimBlanks(entry.Word);
        // The word is trimmed before the replace, so only padding is removed. A blank stored as
        // gFieldSeparator at either end of the word stays, and is shown as a space.
        word.replace(gFieldSeparator, QLatin1Char(' '));
        out += QString::number(entry.Number) + tab + oneLine(word) + tab + oneLine(TrimBlanks(entry.Owner)) + tab +
               oneLine(TrimBlanks(entry.Forward)) + tab +
               (entry.Active ? QStringLiteral("True") : QStringLiteral("False")) + QLatin1Char('\n');
    }
    return out;
}

WordRowsParseResult parseWordRows(const QString& text) {
    WordRowsParseResult result;
    // Each failure throws away the rows collected so far, so a result that carries an error never
    // holds part of the text.
    auto fail = [&result](int line, const QString& message) {
        result.rows = WordRowsTable();
        result.errorLine = line;
        result.error = message;
        return result;
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i + 1);
        QString line = lines[i];
        // Strips the CR of a CRLF line end before splitting; without this, the Active field would
        // read "True\r" and be refused.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (TrimBlanks(line).isEmpty())
            continue;

        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != kFieldCount)
            return fail(
                lineNumber,
                QStringLiteral("expected %1 tab-separated fields, found %2").arg(kFieldCount).arg(fields.size()));
        WordRow row{fields[0], fields[1], fields[2], fields[3], fields[4]};

        bool isInteger = false;
        // The Number text is only checked here, not kept as the entry's number; the saved Number
        // comes from the row's position.
        TrimBlanks(row.number).toInt(&isInteger);
        if (!isInteger)
            return fail(lineNumber, QStringLiteral("the number \"%1\" is not an integer").arg(row.number));
        if (TrimBlanks(row.word).isEmpty())
            return fail(lineNumber, QStringLiteral("the word is empty"));
        // Checks stop at the first problem, taken in the order word, owner, forward, so the
        // message names a single field.
        QString problem = fieldProblem(QStringLiteral("word"), row.word, WordRecord::WordLength);
        if (problem.isEmpty())
            problem = fieldProblem(QStringLiteral("owner"), row.owner, WordRecord::OwnerLength);
        if (problem.isEmpty())
            problem = fieldProblem(QStringLiteral("forward-to address"), row.forward, WordRecord::ForwardLength);
        if (!problem.isEmpty())
            return fail(lineNumber, problem);
        const QString active = TrimBlanks(row.active);
        if (active.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0 &&
            active.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            return fail(lineNumber, QStringLiteral("the active flag \"%1\" is neither True nor False").arg(row.active));

        // Checked before appending. When kMaxLoadedWords rows are already held, the next non-blank
        // line is the one reported.
        if (result.rows.rowCount() == kMaxLoadedWords)
            return fail(lineNumber,
                        QStringLiteral("more than %1 words; a word list holds at most %1").arg(kMaxLoadedWords));
        result.rows.appendRow(std::move(row));
    }
    return result;
}

WordListResult importWordRows(const QString& text, WordList list) {
    WordRowsParseResult parsed = parseWordRows(text);
    if (!parsed.ok())
        return WordListResult::failure(QStringLiteral("line %1: %2").arg(parsed.errorLine).arg(parsed.error));
    return saveWordList(parsed.rows, list);
}

} // namespace talvo
