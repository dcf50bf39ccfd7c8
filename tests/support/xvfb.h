// An Xvfb of the test's own, with the extensions the app and the native library use (GLX for Qt
// Quick, RandR for monitors, XTest for input, Damage and XFixes for capture and the cursor). The
// display number is chosen by Xvfb (-displayfd), so parallel tests do not collide. Tests that run
// on one display only get it from scripts/with-xvfb instead.
//
// Threads: one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace quorvel::test {

class ChildProcess;

class XvfbDisplay {
public:
    // One screen of `geometry` ("WxHxD"); the server's messages go to logFile (or nowhere).
    explicit XvfbDisplay(const std::string& geometry, const std::string& logFile = {});
    XvfbDisplay(int width, int height, const std::string& logFile = {});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return number_ >= 0; }
    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Ends the server now (its clients see the connection break).
    void stop();

private:
    int width_ = 0, height_ = 0;
    int number_ = -1;
    std::string name_;
    std::unique_ptr<ChildProcess> process_;
};

// Sets DISPLAY for the scope, restoring the previous value afterwards.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::string& display);
    ~ScopedDisplay();
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace quorvel::test
