// Light and dark colour schemes generated from one seed colour (indigo), and which of the two
// is in force: the theme setting, with System following the operating system.
#pragma once

#include <qqmlintegration.h>
#include <QColor>
#include <QObject>

#include "providers/settings_notifiers.h"

namespace quorvel {

class SystemTheme;

struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, surface, onSurface, surfaceVariant, onSurfaceVariant, outline;
    // Builds a tonal scheme: the base colour's hue at fixed tones (light: primary 40, container 90,
    // surface 99; dark: primary 80, container 30, surface 6).
    static ColorScheme fromSeed(const QColor& seed, bool dark);
};

// Lives on the UI thread; QML binds to its properties.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app root")
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)

public:
    static inline const QColor kSeed{0x3F, 0x51, 0xB5};  // Material indigo 500

    AppTheme(ThemeModeNotifier* setting, SystemTheme* system, QObject* parent = nullptr);

    bool dark() const { return dark_; }
    QColor seed() const { return kSeed; }
    QColor primary() const { return scheme().primary; }
    QColor onPrimary() const { return scheme().onPrimary; }
    QColor primaryContainer() const { return scheme().primaryContainer; }
    QColor onPrimaryContainer() const { return scheme().onPrimaryContainer; }
    QColor secondary() const { return scheme().secondary; }
    QColor surface() const { return scheme().surface; }
    QColor onSurface() const { return scheme().onSurface; }
    QColor surfaceVariant() const { return scheme().surfaceVariant; }
    QColor onSurfaceVariant() const { return scheme().onSurfaceVariant; }
    QColor outline() const { return scheme().outline; }

signals:
    void changed();

private:
    const ColorScheme& scheme() const { return dark_ ? darkScheme_ : lightScheme_; }
    void update();
    bool wantsDark() const;

    ThemeModeNotifier* setting_;
    SystemTheme* system_;
    ColorScheme lightScheme_ = ColorScheme::fromSeed(kSeed, false);
    ColorScheme darkScheme_ = ColorScheme::fromSeed(kSeed, true);
    bool dark_ = false;
};

}  // namespace quorvel
