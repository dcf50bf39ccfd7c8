/*
 * Posts the devices that have a presence token as a compact JSON array of {code, token} objects
 * and turns the reply into a set of online codes. Each call keeps its network manager, reply and
 * deadline timer on the coroutine frame, so none of them outlives the call. A time-out, a
 * transport error, a status other than 200, bad UTF-8 and a badly shaped answer all throw
 * PresenceError; an absent or null "online" field yields an empty set.
 */
#include "services/presence_service.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include "services/app_config.h"

namespace quorvel {

// An empty URL or an absent SSL configuration falls back to AppConfig's values.
PresenceService::PresenceService(QUrl url, std::optional<QSslConfiguration> ssl)
    : url_(url.isEmpty() ? AppConfig::presenceUrl() : std::move(url)),
      ssl_(ssl ? *ssl : AppConfig::sslConfiguration()) {}

QCoro::Task<QSet<QString>> PresenceService::online(QList<RecentDevice> devices) const {
    QJsonArray body;
    for (const RecentDevice& d : devices) {
        if (d.presenceToken)
            body.append(QJsonObject{{"code", d.code}, {"token", *d.presenceToken}});
    }
    if (body.isEmpty()) co_return QSet<QString>();

    // A client per call, released in every case when this coroutine ends.
    QNetworkAccessManager http;
    QNetworkRequest request(url_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(ssl_);
    // Redirects are not followed: a 3xx answer reaches the status check below and is thrown as
    // "presence returned 3xx".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kResponseTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(
        http.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));

    // The response must start within the time-out (connecting included); a stalled body
    // counts from its last byte.
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QNetworkReply* raw = reply.get();
    // The lambda runs in the reply's context, so it cannot fire after the reply is gone; timedOut
    // is captured by reference, which holds because the timer dies with this frame.
    QObject::connect(&deadline, &QTimer::timeout, raw, [&timedOut, raw] {
        timedOut = true;
        raw->abort();
    });
    // Headers arriving stop the deadline; from then on only the transfer time-out can end a slow
    // body.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &deadline, &QTimer::stop);
    deadline.start(kResponseTimeoutMs);

    // A reply that has already finished is not awaited, since it would not emit finished again.
    if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
    deadline.stop();

    if (timedOut) throw PresenceError(QStringLiteral("presence request timed out"));
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status at all means the request failed before any response, so the reply's own error
    // text is reported.
    if (!status.isValid()) throw PresenceError(raw->errorString());
    if (status.toInt() != 200)
        throw PresenceError(QStringLiteral("presence returned ") + QString::number(status.toInt()));

    const QByteArray bytes = raw->readAll();
    // A stateless decoder with hasError() rejects invalid UTF-8 instead of letting replacement
    // characters through.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) throw PresenceError(QStringLiteral("presence answer is not UTF-8"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw PresenceError(QStringLiteral("presence answer is not a JSON object"));
    const QJsonValue online = doc.object().value(QLatin1String("online"));
    QSet<QString> codes;
    // A missing or null "online" means no device is online, not a failure.
    if (online.isNull() || online.isUndefined()) co_return codes;
    if (!online.isArray()) throw PresenceError(QStringLiteral("presence \"online\" is not a list"));
    // A single entry that is not a string fails the whole answer rather than being skipped.
    for (const QJsonValue& v : online.toArray()) {
        if (!v.isString())
            throw PresenceError(QStringLiteral("presence \"online\" holds a non-text"));
        codes.insert(v.toString());
    }
    co_return codes;
}

}  // namespace quorvel
