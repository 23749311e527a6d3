// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The view seam: the controls of the main window that the engine drives or reads. The main
// window implements it; the headless front end and the tests use their own.

#include <QString>

namespace talvo {

class MainView {
public:
    virtual ~MainView() = default;
    // The state of the continuous-run check box at this moment.
    virtual bool runContinuousChecked() const = 0;
    // Lets pending window events run once.
    virtual void yield() = 0;
};

// A view without a window: the continuous-run box is what the front end sets; yielding runs
// pending events of the event loop when there is one.
class HeadlessView final : public MainView {
public:
    bool runContinuousChecked() const override { return runContinuous; }
    void yield() override;

    bool runContinuous = false;
};

} // namespace talvo
