// Whether the operating system asks applications for a dark appearance, and when that changes.
#pragma once

#include <QObject>

namespace quorvel {

// Lives on the UI thread. Best effort: when the OS offers no answer, the answer is light.
class SystemTheme : public QObject {
    Q_OBJECT
public:
    explicit SystemTheme(QObject* parent = nullptr) : QObject(parent) { start(); }
    bool dark() const { return dark_; }

signals:
    void darkChanged();

private:
    void setDark(bool dark) {
        if (dark == dark_) return;
        dark_ = dark;
        emit darkChanged();
    }
    void start();  // per OS: reads the current answer and starts following changes

    bool dark_ = false;
    friend class SystemThemeBackend;
};

}  // namespace quorvel
