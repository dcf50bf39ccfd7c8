// The media link over a real peer is declared beside the abstract link, so its meta-object comes
// with it; the fuzz targets never make one (they have no WebRTC), and these never run.
#include "services/screen/media_link.h"

#include <QtGlobal>

namespace quorvel {

PeerMediaLink::PeerMediaLink(WebRtcPeer* peer, QObject* parent) : MediaLink(parent), peer_(peer) {
    qFatal("no peer in a fuzz target");
}
void PeerMediaLink::sendText(SessionChannel, const QString&) {}
void PeerMediaLink::sendBinary(SessionChannel, const QByteArray&) {}
quint64 PeerMediaLink::bufferedAmount(SessionChannel) const {
    return 0;
}
void PeerMediaLink::watchOpen(SessionChannel) {}

}  // namespace quorvel
