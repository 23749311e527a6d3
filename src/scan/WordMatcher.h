// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvo {

// Finds, in one sweep over a file's bytes, which of a directory's words occur in it and whether
// the signature line (kSignatureLine) occurs, the line that marks the program's own alerts.
//
// A word occurs exactly where DxFileSearch(file, word) would find it: the word is looked for in
// its Windows-1252 bytes (when the code page can hold every character of it) and, when it holds
// characters outside ASCII, also in its UTF-8 bytes; ASCII letters match in either case, every
// other byte only itself. Blanks are ordinary characters, so " tree " matches only between two
// blanks. An empty word never occurs. The signature is searched the same way.
//
// The matcher is built once per directory search from the words as the scan prepares them and
// is immutable afterwards: scan() and scanFile() are const and reentrant, and any number of
// Sweeps may run over one matcher at once, so one matcher may serve any number of threads. Building costs time and
// memory proportional to the total length of the words times the number of distinct bytes in them (about 70 KB for 60
// words of ordinary length); a sweep then costs one table step per byte, whatever the number of words, and stops as
// soon as every word and the signature have been seen.
class WordMatcher {
public:
    // What one file or buffer holds.
    struct Result {
        std::vector<bool> found; // found[i]: words[i] occurs; one entry per word given
        bool signature = false;  // the signature line occurs

        // Why a file could not be searched to its end (scanFile only). After a failure `found`
        // and `signature` hold what was seen before it, which is less than the whole file.
        enum class Error { None, CannotOpen, NotRegularFile, ReadFailed };
        Error error = Error::None;
        int errorNumber = 0; // the errno value of the failed call (0 for NotRegularFile)

        bool ok() const { return error == Error::None; }
        bool anyWord() const;
        // A one-line description of the failure for the log; empty when ok().
        QString errorMessage(const QString& path) const;
    };

    // `words` may hold duplicates, empty texts and texts with leading or trailing blanks; each
    // keeps its own entry in Result::found.
    explicit WordMatcher(const QStringList& words);
    ~WordMatcher();
    WordMatcher(WordMatcher&&) noexcept;
    WordMatcher& operator=(WordMatcher&&) noexcept;
    WordMatcher(const WordMatcher&) = delete;
    WordMatcher& operator=(const WordMatcher&) = delete;

    qsizetype wordCount() const { return static_cast<qsizetype>(m_keyOfWord.size()); }

    // Searches a buffer held in memory.
    Result scan(std::span<const std::byte> data) const;

    // Searches the file at `path` (a symbolic link is followed). Only a regular file is read; a
    // fifo or device is refused without being read from. The file is read sequentially in
    // blocks into a private buffer rather than mapped, so a file truncated by another process
    // while it is searched cannot bring the program down. An empty file holds nothing.
    Result scanFile(const QString& path) const;

    // One search fed piece by piece, for data that arrives in blocks: a word split across two
    // pieces is found as if the pieces were one buffer. The matcher must outlive the sweep.
    class Sweep {
    public:
        explicit Sweep(const WordMatcher& matcher);

        // Searches the next piece. Returns false once every word and the signature have been
        // seen: further pieces cannot change the result and need not be fed (they are ignored).
        bool feed(std::span<const std::byte> piece);
        bool complete() const { return m_remaining == 0; }
        Result result() const;

    private:
        friend class WordMatcher;
        bool accept(std::uint32_t state);

        const WordMatcher* m_matcher;
        std::uint32_t m_state = 0;
        std::vector<std::uint8_t> m_seen; // per key
        std::size_t m_remaining;
    };

private:
    template <class Entry> bool run(Sweep& sweep, const std::uint8_t* data, std::size_t size) const;
    template <class Entry>
    bool runSingle(Sweep& sweep, const Entry* table, const std::uint8_t* p, const std::uint8_t* end,
                   std::uint32_t& state) const;

    // Words with the same set of spellings share one key; the signature has a key of its own
    // (shared with a word that equals it). A key is "seen" when one of its spellings occurs.
    std::vector<std::int32_t> m_keyOfWord; // -1: an empty word, never found
    std::int32_t m_signatureKey = 0;
    std::size_t m_keyCount = 0;

    // The automaton: bytes map to classes (ASCII letters fold to lower case first; bytes that no
    // spelling holds share class 0). A state is stored premultiplied by m_stride, so the next
    // state is table[state + class]; the root is 0. States at or above m_acceptFrom (a power of
    // two) end at least one spelling; their keys are m_outputs[m_outputStart[i] ..
    // m_outputStart[i + 1]) with i = (state - m_acceptFrom) / m_stride. The table holds 16-bit
    // entries when they fit.
    std::array<std::uint8_t, 256> m_class{};
    std::uint32_t m_stride = 1;
    std::uint32_t m_acceptFrom = 0;
    std::size_t m_longest = 0; // bytes in the longest spelling
    std::vector<std::uint16_t> m_table16;
    std::vector<std::uint32_t> m_table32;
    std::vector<std::uint32_t> m_outputStart;
    std::vector<std::uint32_t> m_outputs;
};

} // namespace talvo
