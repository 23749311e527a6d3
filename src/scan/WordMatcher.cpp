// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside/PathNames.h"
#include "scan/WordMatcher.h"

#include "common/modGlobals.h"
#include "outside/FileDescriptor.h"
#include "outside/Stamina.h"

#include <QFile>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo {
namespace {

constexpr std::uint8_t foldCase(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b + ('a' - 'A')) : b;
}

// The spellings of `text` as DxFileSearch looks for them, sorted, so that words with the same
// spellings share one key.
std::vector<QByteArray> foldedSpellings(const QString& text) {
    std::vector<QByteArray> spellings = searchSpellings(text);
    std::sort(spellings.begin(), spellings.end());
    return spellings;
}

// Bytes read from a file at a time. Large enough that the per-block overhead (a system call,
// the overlap of the four streams) vanishes, small enough to stay in the core's cache. Reading
// into a buffer measured as fast as mapping the file, and a mapped file that another process
// truncates would kill the program with SIGBUS.
constexpr std::size_t kBlockSize = 64 * 1024;

// Eight bytes of `p`, the first in the lowest bits.
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

} // namespace

// ---- Building ---------------------------------------------------------------------------------

WordMatcher::WordMatcher(const QStringList& words) {
    // Keys: one per distinct set of spellings.
    std::map<std::vector<QByteArray>, std::int32_t> keyOfSpellings;
    auto keyFor = [&](const QString& text) {
        auto [it, added] = keyOfSpellings.try_emplace(foldedSpellings(text), static_cast<std::int32_t>(m_keyCount));
        if (added)
            ++m_keyCount;
        return it->second;
    };
    m_keyOfWord.reserve(static_cast<std::size_t>(words.size()));
    for (const QString& word : words)
        m_keyOfWord.push_back(word.isEmpty() ? -1 : keyFor(word));
    m_signatureKey = keyFor(QString::fromLatin1(kSignatureLine));

    // Each distinct spelling with the keys it stands for (one spelling may serve several keys:
    // the UTF-8 bytes of one word can be the Windows-1252 bytes of another).
    std::map<QByteArray, std::vector<std::int32_t>> keysOfSpelling;
    for (const auto& [spellings, key] : keyOfSpellings) {
        for (const QByteArray& s : spellings) {
            if (!s.isEmpty()) // the root state must not accept
                keysOfSpelling[s].push_back(key);
        }
    }

    // Byte classes: every byte that occurs in a spelling gets a class of its own, all others
    // share class 0; an upper-case ASCII letter takes the class of its lower case.
    std::array<std::int32_t, 256> classOfFolded{};
    for (const auto& [spelling, keys] : keysOfSpelling) {
        for (char c : spelling)
            classOfFolded[static_cast<std::uint8_t>(c)] = 1;
        m_longest = std::max(m_longest, static_cast<std::size_t>(spelling.size()));
    }
    std::uint32_t classes = 1;
    for (std::int32_t& c : classOfFolded) {
        if (c != 0)
            c = static_cast<std::int32_t>(classes++);
    }
    for (int b = 0; b < 256; ++b)
        m_class[static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>(classOfFolded[foldCase(static_cast<std::uint8_t>(b))]);
    m_stride = classes;
    const std::size_t stride = classes;

    // The trie of the spellings, as a dense table of children (-1: none).
    std::vector<std::int32_t> next(stride, -1);
    std::vector<std::vector<std::int32_t>> outputs(1);
    for (const auto& [spelling, keys] : keysOfSpelling) {
        std::size_t node = 0;
        for (char c : spelling) {
            const std::size_t slot = node * stride + m_class[static_cast<std::uint8_t>(c)];
            if (next[slot] < 0) {
                next[slot] = static_cast<std::int32_t>(outputs.size());
                outputs.emplace_back();
                next.resize(next.size() + stride, -1);
            }
            node = static_cast<std::size_t>(next[slot]);
        }
        outputs[node].insert(outputs[node].end(), keys.begin(), keys.end());
    }
    const std::size_t states = outputs.size();

    // Aho-Corasick: breadth first, each missing edge becomes the edge of the failure state, and
    // each state inherits the outputs of its failure state, which lies nearer the root and is
    // therefore complete already.
    std::vector<std::int32_t> fail(states, 0);
    std::vector<std::size_t> queue;
    queue.reserve(states);
    for (std::size_t c = 0; c < stride; ++c) {
        if (next[c] < 0) {
            next[c] = 0;
        } else {
            queue.push_back(static_cast<std::size_t>(next[c]));
        }
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t u = queue[head];
        const std::size_t f = static_cast<std::size_t>(fail[u]);
        for (std::size_t c = 0; c < stride; ++c) {
            std::int32_t& v = next[u * stride + c];
            if (v < 0) {
                v = next[f * stride + c];
                continue;
            }
            const auto vs = static_cast<std::size_t>(v);
            fail[vs] = next[f * stride + c];
            const auto& inherited = outputs[static_cast<std::size_t>(fail[vs])];
            outputs[vs].insert(outputs[vs].end(), inherited.begin(), inherited.end());
            queue.push_back(vs);
        }
    }

    // Number the states so that the accepting ones come last, from a power of two on: a state is
    // accepting exactly when it has that bit or a higher one. run() tests all its streams at once
    // by OR-ing their states: the OR is at least the largest of them, so no accepting state goes
    // unnoticed, and with the power of two it reaches the threshold only when one of them is
    // accepting. The rows between go unused. The root (not accepting) is 0.
    std::vector<std::uint32_t> offset(states);
    std::uint32_t counter = 0;
    for (std::size_t s = 0; s < states; ++s) {
        if (outputs[s].empty())
            offset[s] = (counter++) * m_stride;
    }
    m_acceptFrom = std::bit_ceil(counter * m_stride);
    m_outputStart.push_back(0);
    std::uint32_t accepting = 0;
    for (std::size_t s = 0; s < states; ++s) {
        if (outputs[s].empty())
            continue;
        offset[s] = m_acceptFrom + (accepting++) * m_stride;
        std::vector<std::int32_t>& keys = outputs[s];
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (std::int32_t k : keys)
            m_outputs.push_back(static_cast<std::uint32_t>(k));
        m_outputStart.push_back(static_cast<std::uint32_t>(m_outputs.size()));
    }
    const std::size_t entries = m_acceptFrom + std::size_t{accepting} * stride;

    auto fill = [&](auto& table) {
        table.resize(entries);
        for (std::size_t s = 0; s < states; ++s) {
            for (std::size_t c = 0; c < stride; ++c) {
                const auto target = static_cast<std::size_t>(next[s * stride + c]);
                table[offset[s] + c] = static_cast<typename std::decay_t<decltype(table)>::value_type>(offset[target]);
            }
        }
    };
    if (entries <= 0x10000)
        fill(m_table16);
    else
        fill(m_table32);
}

WordMatcher::~WordMatcher() = default;
WordMatcher::WordMatcher(WordMatcher&&) noexcept = default;
WordMatcher& WordMatcher::operator=(WordMatcher&&) noexcept = default;

// ---- Searching --------------------------------------------------------------------------------

WordMatcher::Sweep::Sweep(const WordMatcher& matcher)
    : m_matcher(&matcher), m_seen(matcher.m_keyCount, 0), m_remaining(matcher.m_keyCount) {}

bool WordMatcher::Sweep::accept(std::uint32_t state) {
    const WordMatcher& m = *m_matcher;
    const std::uint32_t i = (state - m.m_acceptFrom) / m.m_stride;
    for (std::uint32_t k = m.m_outputStart[i]; k < m.m_outputStart[i + 1]; ++k) {
        std::uint8_t& seen = m_seen[m.m_outputs[k]];
        if (!seen) {
            seen = 1;
            --m_remaining;
        }
    }
    return m_remaining == 0;
}

bool WordMatcher::Sweep::feed(std::span<const std::byte> piece) {
    if (m_remaining == 0 || piece.empty())
        return m_remaining != 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    if (!m_matcher->m_table16.empty())
        m_matcher->run<std::uint16_t>(*this, data, piece.size());
    else
        m_matcher->run<std::uint32_t>(*this, data, piece.size());
    return m_remaining != 0;
}

WordMatcher::Result WordMatcher::Sweep::result() const {
    const WordMatcher& m = *m_matcher;
    Result r;
    r.found.resize(m.m_keyOfWord.size());
    for (std::size_t i = 0; i < m.m_keyOfWord.size(); ++i) {
        const std::int32_t key = m.m_keyOfWord[i];
        r.found[i] = key >= 0 && m_seen[static_cast<std::size_t>(key)] != 0;
    }
    r.signature = m_seen[static_cast<std::size_t>(m.m_signatureKey)] != 0;
    return r;
}

template <class Entry>
bool WordMatcher::runSingle(Sweep& sweep, const Entry* table, const std::uint8_t* p, const std::uint8_t* end,
                            std::uint32_t& state) const {
    const std::uint8_t* cls = m_class.data();
    const std::uint32_t accept = m_acceptFrom;
    std::uint32_t s = state;
    for (; p != end; ++p) {
        s = table[s + cls[*p]];
        if (s >= accept) [[unlikely]] {
            if (sweep.accept(s))
                return true;
        }
    }
    state = s;
    return false;
}

// The data is cut into four parts searched side by side, which keeps four independent chains of
// table look-ups in flight instead of one. Parts 2 to 4 start from the root state `longest - 1`
// bytes early, so a spelling that straddles a boundary between parts is still seen whole by the
// stream of the part where it ends; part 1 starts from the sweep's state and runs on as far, so
// that every stream takes the same number of steps. The last stream ends exactly at the end of
// the four parts and hands its state on to the remainder and to the next piece.
//
// A step is one load, column[byte][state], with the column of each byte's class looked up ahead
// (it does not depend on the state); each stream reads its bytes eight at a time; after every
// step the four states are tested at once (see the numbering of the states in the builder).
template <class Entry> bool WordMatcher::run(Sweep& sweep, const std::uint8_t* p, std::size_t size) const {
    const Entry* table;
    if constexpr (std::is_same_v<Entry, std::uint16_t>)
        table = m_table16.data();
    else
        table = m_table32.data();
    std::uint32_t state = sweep.m_state;
    const std::size_t overlap = m_longest - 1;
    const std::size_t part = size / 4;
    if (part > overlap) {
        const Entry* column[256];
        for (std::size_t b = 0; b < 256; ++b)
            column[b] = table + m_class[b];
        const std::uint32_t accept = m_acceptFrom;
        auto completes = [&sweep, accept](std::uint32_t s0, std::uint32_t s1, std::uint32_t s2, std::uint32_t s3) {
            return (s0 >= accept && sweep.accept(s0)) || (s1 >= accept && sweep.accept(s1)) ||
                   (s2 >= accept && sweep.accept(s2)) || (s3 >= accept && sweep.accept(s3));
        };
        const std::size_t steps = part + overlap;
        const std::uint8_t* p0 = p;
        const std::uint8_t* p1 = p + part - overlap;
        const std::uint8_t* p2 = p + 2 * part - overlap;
        const std::uint8_t* p3 = p + 3 * part - overlap;
        std::uint32_t s0 = state;
        std::uint32_t s1 = 0;
        std::uint32_t s2 = 0;
        std::uint32_t s3 = 0;
        std::size_t i = 0;
        for (; i + 8 <= steps; i += 8) {
            std::uint64_t w0 = load64(p0 + i);
            std::uint64_t w1 = load64(p1 + i);
            std::uint64_t w2 = load64(p2 + i);
            std::uint64_t w3 = load64(p3 + i);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                s0 = column[w0 & 0xff][s0];
                s1 = column[w1 & 0xff][s1];
                s2 = column[w2 & 0xff][s2];
                s3 = column[w3 & 0xff][s3];
                w0 >>= 8;
                w1 >>= 8;
                w2 >>= 8;
                w3 >>= 8;
                if ((s0 | s1 | s2 | s3) >= accept) [[unlikely]] {
                    if (completes(s0, s1, s2, s3))
                        return true;
                }
            }
        }
        // The last few steps of each stream, one stream after the other.
        if (runSingle(sweep, table, p0 + i, p0 + steps, s0) || runSingle(sweep, table, p1 + i, p1 + steps, s1) ||
            runSingle(sweep, table, p2 + i, p2 + steps, s2) || runSingle(sweep, table, p3 + i, p3 + steps, s3))
            return true;
        state = s3;
        p += 4 * part;
        size -= 4 * part;
    }
    if (runSingle(sweep, table, p, p + size, state))
        return true;
    sweep.m_state = state;
    return false;
}

WordMatcher::Result WordMatcher::scan(std::span<const std::byte> data) const {
    Sweep sweep(*this);
    sweep.feed(data);
    return sweep.result();
}

WordMatcher::Result WordMatcher::scanFile(const QString& path) const {
    Sweep sweep(*this);
    auto failed = [&](Result::Error error, int number) {
        Result r = sweep.result();
        r.error = error;
        r.errorNumber = number;
        return r;
    };

    // Non-blocking open: a fifo put in a file's place must not hang the search.
    const FileDescriptor fd(::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return failed(Result::Error::CannotOpen, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failed(Result::Error::CannotOpen, errno);
    if (!S_ISREG(st.st_mode))
        return failed(Result::Error::NotRegularFile, 0);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // One block when the file fits; the read that meets the end of the file then returns 0.
    const std::size_t capacity =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), 4096, kBlockSize);
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(capacity);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), capacity);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(Result::Error::ReadFailed, errno);
        }
        if (n == 0 || !sweep.feed(std::span(buffer.get(), static_cast<std::size_t>(n))))
            break;
    }
    return sweep.result();
}

// ---- Result -----------------------------------------------------------------------------------

bool WordMatcher::Result::anyWord() const {
    return std::find(found.begin(), found.end(), true) != found.end();
}

QString WordMatcher::Result::errorMessage(const QString& path) const {
    switch (error) {
    case Error::None:
        return {};
    case Error::CannotOpen:
        return QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(errorNumber));
    case Error::NotRegularFile:
        return QStringLiteral("%1 is not a regular file").arg(path);
    case Error::ReadFailed:
        return QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errorNumber));
    }
    return {};
}

} // namespace talvo
