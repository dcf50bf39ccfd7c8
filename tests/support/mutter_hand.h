// The portal's consent dialog is a window on the compositor; MutterHand sees the screen and works
// the pointer through mutter's own screen-cast and remote-desktop D-Bus interfaces (which ask
// nobody), so a test answers the dialog as a user would.
//
// Reads the screen with PipeWire: not for processes that also link the WebRTC library, whose
// PipeWire stand-ins would take the place of the real functions (they run the answerer, a
// program of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::test {

// The screen and pointer of the compositor, through mutter's own D-Bus interfaces. Uses the bus
// in this process's environment.
class MutterHand {
public:
    MutterHand();
    ~MutterHand();
    MutterHand(const MutterHand&) = delete;
    MutterHand& operator=(const MutterHand&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    // The colour (R, G, B) at (x, y) on the newest frame, waiting up to `limit` for the first.
    bool pixel(int x, int y, uint8_t rgb[3], std::chrono::milliseconds limit);
    // True once the pixel at (x, y) is within `tolerance` of rgb, within `limit`.
    bool waitForColour(int x, int y, const uint8_t rgb[3], int tolerance,
                       std::chrono::milliseconds limit);
    bool move(int x, int y);
    bool click(int x, int y);
    // The newest frame of the whole screen as a binary PPM (what grim -t ppm writes).
    bool screenshot(const std::string& path, std::chrono::milliseconds limit);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool ready_ = false;
    std::string error_;
};

// Answers the desktop portal's "Remote desktop" dialog on a screen of width x height: waits up
// to `limit` for it, then allows (with remote interaction switched on) or cancels. false when
// the dialog did not show or did not take the answer.
bool answerPortalDialog(MutterHand& hand, int width, int height, bool allow,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorvel::test
