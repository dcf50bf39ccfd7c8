// Bandwidth probes from the other side on "control" and the viewer's acknowledgements on "video",
// interleaved with this side's own pings, samples and sent payloads. Tag bit 0: the message goes
// on "video" instead of "control"; bit 1: a ping of our own first; bit 2: a sample first; bit 3:
// a payload sent first. Every answer must be one JSON object {"bwPong": value}, whatever the ping
// carried, and no acknowledgement may grant more than the window.
#include <QJsonDocument>
#include <QJsonObject>

#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_flow_control.h"
#include "services/screen/media_link.h"
#include "support/fuzz_link.h"
#include "support/records.h"

using namespace quorvel;
using namespace quorvel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzLink link;
    qint64 now = 1'700'000'000'000;
    BandwidthMonitor monitor(&link, [&] { return now += 37; });
    QObject::connect(&monitor, &BandwidthMonitor::stats,
                     [](const NetworkStats& s) { FUZZ_CHECK(!s.rttMs || *s.rttMs >= 0); });
    int granted = -1;
    FrameFlowControl flow([&](int credits) { granted = credits; }, [] {}, &link,
                          [&] { return now; });
    RecordReader reader(data, size);
    while (const std::optional<Record> record = reader.next()) {
        if (record->tag & 2) monitor.ping();
        if (record->tag & 4) monitor.sample();
        if (record->tag & 8) flow.onSent();
        const SessionChannel channel =
            (record->tag & 1) ? SessionChannel::video : SessionChannel::control;
        link.texts.clear();
        link.receiveText(channel, QString::fromUtf8(record->bytes));
        for (const auto& [sentOn, text] : std::as_const(link.texts)) {
            FUZZ_CHECK(sentOn == SessionChannel::control);
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
            FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject());
            FUZZ_CHECK(doc.object().keys() == QStringList{QStringLiteral("bwPong")});
        }
        FUZZ_CHECK(!monitor.rttMs() || *monitor.rttMs() >= 0);
        FUZZ_CHECK(flow.inFlight() >= 0);
        FUZZ_CHECK(granted <= FrameFlowControl::kWindow);
    }
    return 0;
}
