#pragma once

// How the app's windows are drawn. With a graphics processor, Qt Quick's hardware renderer
// redraws the whole window for every frame, which costs a GPU next to nothing. Without one (most
// virtual machines, where OpenGL is emulated on the processor) a full 1080p redraw costs tens of
// milliseconds per frame; the software renderer repaints and sends to the display only what
// changed (a few picture tiles, a moving cursor), so it is chosen there.
//
// Threads: the UI thread, after the application object exists and before the first window.

#include <QString>

class QQmlEngine;

namespace quorvel {

enum class RenderBackend { Hardware, Software };

struct RenderBackendChoice {
    RenderBackend backend = RenderBackend::Hardware;
    QString reason;  // for the log: the renderer found, or the setting that decided
};

// Whether windows are drawn by Qt Quick's software renderer.
bool usesSoftwareRenderer();

// Whether `renderer` (an OpenGL GL_RENDERER string) rasterises on the processor.
bool isSoftwareRasteriser(const QString& renderer);

// Picks the backend and tells Qt Quick, unless Qt's own settings (QT_QUICK_BACKEND,
// QSG_RHI_BACKEND) already decide it. QUORVEL_RENDERER=gpu|software overrides the probe.
RenderBackendChoice chooseRenderBackend();

// Keeps the controls' style drawable by the software renderer: the style's elevation effect draws
// a control's background through a shader, which software drawing cannot run, so dialogs and
// raised buttons would lose their backgrounds. Does nothing when the hardware renderer is used.
void adaptStyleToRenderer(QQmlEngine& engine);

}  // namespace quorvel
