// Error kinds shared by the whole app.
#pragma once

#include <QString>
#include <stdexcept>

namespace quorvel {

// Misuse of an operation by its caller (wrong role, missing set-up). The message is a fixed
// English sentence that tests and logs rely on.
class StateError : public std::logic_error {
public:
    explicit StateError(const QString& message) : std::logic_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A value read from the wire or from storage that is not one of the allowed ones.
class ArgumentError : public std::invalid_argument {
public:
    explicit ArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

}  // namespace quorvel
