// Whether the operating system asks applications for a dark appearance, and when that changes.
#pragma once

#include <QObject>

namespace quorvel {

// Lives on the UI thread. Best effort: when the OS offers no answer, the answer is light.
class SystemTheme : public QObject {
    Q_OBJECT
public:
    explicit SystemTheme(QObject* parent = nullptr);
    bool dark() const { return dark_; }

signals:
    void darkChanged();

private:
    void setDark(bool dark);
    void start();  // per OS

    bool dark_ = false;
    friend class SystemThemeBackend;
};

}  // namespace quorvel
