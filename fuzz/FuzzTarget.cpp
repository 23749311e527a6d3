// SPDX-License-Identifier: GPL-3.0-or-later
// The entry points of one libFuzzer target. TALVO_FUZZ_INPUT names its class of FuzzInputs.h; a
// contract broken (feed() false) aborts, which libFuzzer reports as a crash with its input.
//
// The target runs in a Qt application object and a private temporary home directory of its own,
// installed as the program's context for the whole run, with dialogs that answer without a user.

#include "FuzzInputs.h"
#include "common/AppContext.h"
#include "common/modGlobals.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <type_traits>

namespace {

using Input = talvo::fuzz::TALVO_FUZZ_INPUT;

// The input of this target, made with the dialogs when it takes them.
template <class T> void makeInput(std::optional<T>& input, talvo::RecordingDialogs& dialogs) {
    if constexpr (std::is_constructible_v<T, talvo::RecordingDialogs&>)
        input.emplace(dialogs);
    else
        input.emplace();
}

struct Harness {
    Harness() : app(argc, argv) {
        if (!home.isValid())
            std::abort();
        talvo::resetGlobals();
        talvo::installAppContext(home.path(), &dialogs);
        makeInput(input, dialogs);
    }

    int argc = 1;
    char name[11] = "talvo_fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app;
    QTemporaryDir home;
    talvo::RecordingDialogs dialogs;
    std::optional<Input> input;
};

Harness& harness() {
    static Harness h;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    if (!h.input->feed(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))))
        std::abort();
    h.dialogs.asked.clear();
    return 0;
}
