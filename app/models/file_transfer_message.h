#pragma once

// Messages of the "file" channel and the naming rules a receiver applies to what a sender
// announces. Everything here is pure: parsing never trusts the other device (ids are checked
// against a fixed pattern before they are used as file names, sizes must be exact integers).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace quorvel {

// Refusals a receiver sends back; the words are the wire form.
enum class FileTransferRefusal { tooLarge, busy, declined, invalid };
QString fileTransferRefusalWire(FileTransferRefusal reason);

namespace file_transfer {

// Largest file a receiver accepts (8 GiB).
inline constexpr qint64 kMaxFileBytes = 8'589'934'592;
// Largest binary chunk; each fits in one data-channel message.
inline constexpr qint64 kChunkBytes = 16'000;

// "<microseconds since the epoch>-<random 0..4294967295>".
QString newTransferId();
// True for ids of the shape ^[0-9]{1,20}-[0-9]{1,12}$: digits and one hyphen only, so an id
// can never name a path outside the partial folder.
bool isValidTransferId(const QString& id);

struct Manifest {
    QString id;
    // As announced: neither sanitised nor checked.
    std::optional<QString> fileName;
    // Set only when "totalBytes" is an exact JSON integer.
    std::optional<qint64> totalBytes;
};
struct ResumeFrom {
    QString id;
    qint64 offset = 0;
};
struct Refusal {
    QString id;
    // The reason word when it was text; "error" otherwise.
    QString reason;
};
// A text message that is none of the above, or malformed: ignored.
struct Ignored {};

using Message = std::variant<Ignored, Manifest, ResumeFrom, Refusal>;
// Reads one text message of the channel. Never throws.
Message parse(const QString& text);

QString manifestJson(const QString& id, const QString& fileName, qint64 totalBytes);
QString resumeFromJson(const QString& id, qint64 offset);
QString refusalJson(const QString& id, FileTransferRefusal reason);

// A name that is safe to create in the receive folder: the last path piece, no reserved
// characters, no leading or trailing dots or blanks, no device names, bounded length.
QString safeFileName(const QString& name);
// directory/name, or "stem (n).ext" with the first n for which nothing of that name exists.
QString uniquePath(const QString& directory, const QString& name);
// True when `path` names an entry directly or indirectly below `directory` (after making both
// absolute and clean), so a rename to it stays inside the folder.
bool isInside(const QString& directory, const QString& path);

}  // namespace file_transfer
}  // namespace quorvel
