/*
 * Builds the light and dark colour schemes from one seed colour and tracks which one is in force.
 * tone() keeps the seed's hue, scales its saturation by a chroma factor and uses the tone as
 * lightness; fromSeed fills each colour role at fixed tones. AppTheme builds both schemes once and
 * only switches between them. It re-checks dark mode whenever the theme setting or the system's
 * darkness changes, and emits changed only when the answer flips.
 */
#include "providers/app_theme.h"

#include "platform/system_theme.h"

namespace quorvel {

namespace {
// A colour of the base colour's hue at a tone from 0 (black) to 100 (white), with the chroma the
// palette asks for (0..1 of the base colour's own saturation).
QColor tone(const QColor& seed, int t, double chroma) {
    float h, s, l;
    seed.getHslF(&h, &s, &l);
    // Example: with the secondary chroma 0.35 and tone 40, the result has 0.35 of the seed's
    // saturation and lightness 0.4; the clamp keeps saturation within 0..1.
    return QColor::fromHslF(h, std::clamp(s * chroma, 0.0, 1.0), t / 100.0);
}
}  // namespace

ColorScheme ColorScheme::fromSeed(const QColor& seed, bool dark) {
    constexpr double kPrimary = 1.0, kSecondary = 0.35, kNeutral = 0.08, kNeutralVariant = 0.16;
    ColorScheme c;
    if (!dark) {
        c.primary = tone(seed, 40, kPrimary);
        c.onPrimary = tone(seed, 100, kPrimary);
        c.primaryContainer = tone(seed, 90, kPrimary);
        c.onPrimaryContainer = tone(seed, 10, kPrimary);
        c.secondary = tone(seed, 40, kSecondary);
        c.surface = tone(seed, 99, kNeutral);
        c.onSurface = tone(seed, 10, kNeutral);
        c.surfaceVariant = tone(seed, 90, kNeutralVariant);
        c.onSurfaceVariant = tone(seed, 30, kNeutralVariant);
        c.outline = tone(seed, 50, kNeutralVariant);
    } else {
        c.primary = tone(seed, 80, kPrimary);
        c.onPrimary = tone(seed, 20, kPrimary);
        c.primaryContainer = tone(seed, 30, kPrimary);
        c.onPrimaryContainer = tone(seed, 90, kPrimary);
        c.secondary = tone(seed, 80, kSecondary);
        c.surface = tone(seed, 6, kNeutral);
        c.onSurface = tone(seed, 90, kNeutral);
        c.surfaceVariant = tone(seed, 30, kNeutralVariant);
        c.onSurfaceVariant = tone(seed, 80, kNeutralVariant);
        c.outline = tone(seed, 60, kNeutralVariant);
    }
    return c;
}

AppTheme::AppTheme(ThemeModeNotifier* setting, SystemTheme* system, QObject* parent)
    : QObject(parent), setting_(setting), system_(system) {
    connect(setting_, &ThemeModeNotifier::modeChanged, this, &AppTheme::update);
    connect(system_, &SystemTheme::darkChanged, this, &AppTheme::update);
    // Set directly without emitting, since nothing is bound yet.
    dark_ = wantsDark();
}

bool AppTheme::wantsDark() const {
    return setting_->mode() == ThemeModeNotifier::Mode::dark ||
           (setting_->mode() == ThemeModeNotifier::Mode::system && system_->dark());
}

void AppTheme::update() {
    const bool next = wantsDark();
    // A system change while the setting is Light or Dark leaves the answer unchanged and emits
    // nothing.
    if (next == dark_) return;
    dark_ = next;
    emit changed();
}

}  // namespace quorvel
