// One text message on the "control" channel as either side reads the session's control objects,
// and the same bytes as a contact card (which comes through the server).
#include <QJsonDocument>
#include <QJsonObject>

#include "models/contact_card.h"
#include "models/control_message.h"
#include "support/records.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ControlMessage host = readControlMessage(text, PeerRole::host);
    FUZZ_CHECK(std::holds_alternative<std::monostate>(host) ||
               std::holds_alternative<ControlBye>(host));
    const ControlMessage controller = readControlMessage(text, PeerRole::controller);
    if (std::holds_alternative<ControlBye>(host)) FUZZ_CHECK(controller == host);
    if (const auto* grant = std::get_if<ControlTrustGrant>(&controller)) {
        FUZZ_CHECK(grant->secret.size() >= ControlTrustGrant::kMinSecret &&
                   grant->secret.size() <= ControlTrustGrant::kMaxSecret);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isObject()) {
        if (const auto card = ContactCard::fromCard(doc.object().toVariantMap())) {
            FUZZ_CHECK(card->code.size() == 9 && !card->name.isEmpty());
        }
    }
    return 0;
}
