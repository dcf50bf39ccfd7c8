#pragma once

namespace quorvel {

// Every time constant of the session, in milliseconds. The defaults are the product's values;
// tests shorten them to exercise long waits quickly.
struct SessionTimings {
    int connectTimeout = 45'000;     // media set-up to "connected"
    int linkCheckPeriod = 1'000;     // checks while the link is interrupted
    int iceRestartAfter = 3'000;     // interruption length before the host restarts ICE
    int iceRestartGap = 6'000;       // minimum gap between two restarts ...
    int iceRestartLongGap = 20'000;  // ... once the interruption has lasted longInterruption
    int longInterruption = 60'000;
    int resumeFirstDelay = 1'000;     // resume back-off: doubled after every attempt ...
    int resumeMaxDelay = 15'000;      // ... up to this
    int resumeSettle = 2'000;         // after a successful resume
    int byeWait = 150;                // lets {"bye":1} leave before the channels close
    int trustAnswerTimeout = 5'000;   // a trust proof arriving later counts as none
    int idleViewOnlyAfter = 300'000;  // host: no input for this long drops Full Control/Guide
    int deskReportPeriod = 1'500;     // host: desktop-state reads
};

}  // namespace quorvel
