/*
 * Reads and writes the file channel's text messages and applies the receiver's naming rules. parse
 * needs a text id in each message it returns other than Ignored, then reads the fields of that
 * message's type, leaving announced names unsanitised. The three writers build their JSON by hand,
 * escaping ids and names through QJsonDocument. A receiver turns an announced name into one for
 * its folder with safeFileName, picks a free path with uniquePath and checks a target with
 * isInside.
 */
#include "models/file_transfer_message.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>

#include "models/json_numbers.h"

namespace quorvel {

QString fileTransferRefusalWire(FileTransferRefusal reason) {
    switch (reason) {
        case FileTransferRefusal::tooLarge:
            return QStringLiteral("too-large");
        case FileTransferRefusal::busy:
            return QStringLiteral("busy");
        case FileTransferRefusal::declined:
            return QStringLiteral("declined");
        case FileTransferRefusal::invalid:
            return QStringLiteral("invalid");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("invalid");
}

namespace file_transfer {

namespace {

// An exact JSON integer within +-2^53 (so 5 and 5.0, never 5.5, "5" or 1e300).
std::optional<qint64> exactInt64(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    const std::optional<qint64> i = truncatedInt64(d);
    if (!i || double(*i) != d) return std::nullopt;
    return i;
}

QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

QString newTransferId() {
    // The clock gives milliseconds; a random 0..999 fills the last three digits of the microsecond
    // count.
    const qint64 micros =
        QDateTime::currentMSecsSinceEpoch() * 1000 + QRandomGenerator::global()->bounded(1000);
    return QString::number(micros) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->generate());
}

bool isValidTransferId(const QString& id) {
    // The longest matching id is 20 + 1 + 12 = 33 characters. newTransferId's random part has at
    // most 10 digits, within the 12 allowed.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,20}-[0-9]{1,12}$"));
    // QRegularExpression's $ also matches before a final newline; the length check rules out
    // anything but the pattern's own characters.
    return id.size() <= 33 && pattern.match(id).hasMatch() && !id.endsWith(QLatin1Char('\n'));
}

Message parse(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return Ignored{};
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("id"));
    // parse does not check the id's pattern; that is isValidTransferId's job.
    if (!id.isString()) return Ignored{};
    // A non-text type reads as empty and falls through to Ignored.
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("manifest")) {
        Manifest m;
        m.id = id.toString();
        const QJsonValue name = o.value(QStringLiteral("fileName"));
        if (name.isString()) m.fileName = name.toString();
        // A manifest is returned even with a missing name or size, leaving those fields empty for
        // the receiver to judge.
        m.totalBytes = exactInt64(o.value(QStringLiteral("totalBytes")));
        return m;
    }
    if (type == QLatin1String("resume-from")) {
        const std::optional<qint64> offset = exactInt64(o.value(QStringLiteral("offset")));
        // A resume-from without an exact integer offset is ignored. Negative offsets still pass
        // this check.
        if (!offset) return Ignored{};
        return ResumeFrom{id.toString(), *offset};
    }
    if (type == QLatin1String("error")) {
        const QJsonValue reason = o.value(QStringLiteral("reason"));
        return Refusal{id.toString(),
                       reason.isString() ? reason.toString() : QStringLiteral("error")};
    }
    return Ignored{};
}

QString manifestJson(const QString& id, const QString& fileName, qint64 totalBytes) {
    // QJsonObject sorts its keys; the wire order is type, id, fileName, totalBytes, which the
    // receiver does not depend on, but the text is written in that order anyway.
    QJsonObject name{{QStringLiteral("n"), fileName}};
    // compact gives {"n":"a.txt"}; mid(5, size - 6) drops the five-character {"n": prefix and the
    // closing brace.
    QString nameJson = compact(name);
    nameJson = nameJson.mid(5, nameJson.size() - 6);  // the quoted, escaped string
    QJsonObject idObj{{QStringLiteral("n"), id}};
    QString idJson = compact(idObj);
    idJson = idJson.mid(5, idJson.size() - 6);
    return QStringLiteral("{\"type\":\"manifest\",\"id\":%1,\"fileName\":%2,\"totalBytes\":%3}")
        .arg(idJson, nameJson, QString::number(totalBytes));
}

QString resumeFromJson(const QString& id, qint64 offset) {
    QString idJson = compact(QJsonObject{{QStringLiteral("n"), id}});
    idJson = idJson.mid(5, idJson.size() - 6);
    return QStringLiteral("{\"type\":\"resume-from\",\"id\":%1,\"offset\":%2}")
        .arg(idJson, QString::number(offset));
}

QString refusalJson(const QString& id, FileTransferRefusal reason) {
    QString idJson = compact(QJsonObject{{QStringLiteral("n"), id}});
    idJson = idJson.mid(5, idJson.size() - 6);
    return QStringLiteral("{\"type\":\"error\",\"id\":%1,\"reason\":\"%2\"}")
        .arg(idJson, fileTransferRefusalWire(reason));
}

QString safeFileName(const QString& name) {
    QString s = name;
    // Backslashes become slashes so both separators split the name: "a\b/c.txt" keeps "c.txt".
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A name ending in a separator leaves an empty piece, which becomes "file" below.
    s = s.section(QLatin1Char('/'), -1);
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        // Control characters, DEL and the characters Windows forbids in names become underscores.
        // Slashes are already gone at this point.
        if (u < 0x20 || u == 0x7F || u == u'<' || u == u'>' || u == u':' || u == u'"' ||
            u == u'|' || u == u'?' || u == u'*')
            c = QLatin1Char('_');
    }
    static const QRegularExpression edges(QStringLiteral("^[\\s.]+|[\\s.]+$"));
    // Trims leading and trailing whitespace and dots: " ..notes.txt. " becomes "notes.txt".
    s.remove(edges);
    if (s.isEmpty()) s = QStringLiteral("file");
    const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
    QString base = s;
    QString ext;
    // Leading dots are already gone, so the last dot splits base and extension: "archive.tar.gz"
    // gives "archive.tar" and ".gz".
    if (dot >= 1) {
        base = s.left(dot);
        ext = s.mid(dot);
    }
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"));
    // Compared in upper case on the base only, so "con.txt" becomes "_con.txt".
    if (reserved.match(base.toUpper()).hasMatch()) base.prepend(QLatin1Char('_'));
    if (ext.size() > 20) ext = ext.left(20);
    // Caps the whole name at 120 characters: a 150-character base with ".txt" keeps 116 base
    // characters.
    if (base.size() + ext.size() > 120) base = base.left(120 - ext.size());
    return base + ext;
}

QString uniquePath(const QString& directory, const QString& name) {
    const QDir dir(directory);
    // exists() follows links and is false for a dangling one, so isSymLink also counts a broken
    // link as taken.
    auto taken = [&](const QString& candidate) {
        return QFileInfo(dir.filePath(candidate)).exists() ||
               QFileInfo(dir.filePath(candidate)).isSymLink();
    };
    if (!taken(name)) return dir.filePath(name);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Numbering goes before the last dot: "a.tar.gz" tries "a.tar (1).gz", then "a.tar (2).gz".
    const QString stem = dot >= 0 ? name.left(dot) : name;
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    // No upper bound: it loops until a free name turns up.
    for (quint64 n = 1;; ++n) {
        const QString candidate =
            stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
        if (!taken(candidate)) return dir.filePath(candidate);
    }
}

bool isInside(const QString& directory, const QString& path) {
    // cleanPath works on the text only, folding . and .. without resolving symbolic links.
    const QString dir = QDir::cleanPath(QDir(directory).absolutePath());
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Both the separator and the extra length are required. The directory itself is outside, and
    // so is a sibling such as /data/inbox2 beside /data/inbox.
    return p.size() > dir.size() + 1 && p.startsWith(dir + QLatin1Char('/'));
}

}  // namespace file_transfer
}  // namespace quorvel
