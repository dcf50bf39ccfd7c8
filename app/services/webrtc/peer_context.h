#pragma once

// The WebRTC library's threads and factory for one peer. Internal to quorvel_webrtc.

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"

#include <memory>

namespace quorvel::webrtc_internal {

// Owns the library threads ("webrtc-net", its network and worker thread, and "webrtc-signal") and
// the factory built on them, with our PulseAudio audio device module. Shared (shared_ptr) by the
// peer and by every microphone track made from it, because the library's objects must be
// released while these threads still run: the last holder destroys the factory first, then
// stops the threads.
class PeerContext {
public:
    // loopbackOnly: ICE uses the loopback adapter and nothing else (in-process tests).
    // Returns null when the library cannot build its factory.
    static std::shared_ptr<PeerContext> create(bool loopbackOnly);
    ~PeerContext();

    PeerContext(const PeerContext&) = delete;
    PeerContext& operator=(const PeerContext&) = delete;

    rtc::Thread* signaling() const { return signaling_.get(); }
    webrtc::PeerConnectionFactoryInterface* factory() const { return factory_.get(); }

    // Runs f on the signaling thread after every task posted there before, and waits for it.
    // Must not be called on the signaling thread.
    template <typename F>
    void runAfterPosted(F&& f) {
        rtc::Event done;
        signaling_->PostTask([&] {
            f();
            done.Set();
        });
        done.Wait(rtc::Event::kForever);
    }

private:
    PeerContext() = default;
    std::unique_ptr<rtc::Thread> network_;
    std::unique_ptr<rtc::Thread> signaling_;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
};

}  // namespace quorvel::webrtc_internal
