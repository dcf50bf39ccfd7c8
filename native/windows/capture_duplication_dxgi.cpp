// The duplication source on Windows: DXGI desktop duplication through a Direct3D 11 device
// on the output's adapter, one staging texture per session.
// Threading: used only by the capture thread (see capture_engine.h).
#include <cstring>

#include "capture_source.h"
#include "windows/capture_dxgi.h"

namespace quorvel::native {

using windows::ComPtr;

// Holds the per-session COM objects. initialised is true only after start() has succeeded
// completely, and hasFrame is true after the first frame has been copied.
struct DuplicationSource::Impl {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGIOutputDuplication> duplication;
    ComPtr<ID3D11Texture2D> staging;
    MonitorRect monitor;  // width/height from the duplication mode, origin from the output
    bool initialised = false;
    bool hasFrame = false;

    void releaseObjects() noexcept {
        staging.Reset();
        duplication.Reset();
        context.Reset();
        device.Reset();
        initialised = false;
        hasFrame = false;
    }

    // `index` counts only outputs attached to the desktop, across all adapters in order, using the
    // numbering of forEachAttachedOutput.
    bool start(int32_t index) {
        windows::ChosenOutput chosen;
        bool found = false;
        if (!windows::forEachAttachedOutput([&](int32_t i, const ComPtr<IDXGIAdapter1>& adapter,
                                                const ComPtr<IDXGIOutput>& output,
                                                const DXGI_OUTPUT_DESC& desc) {
                // Returning false stops the walk at the match. found stays false for a negative
                // index or one past the last output.
                if (i != index) return true;
                chosen.adapter = adapter;
                chosen.output = output;
                chosen.desc = desc;
                found = true;
                return false;
            }) ||
            !found) {
            return false;
        }
        monitor.left = chosen.desc.DesktopCoordinates.left;
        monitor.top = chosen.desc.DesktopCoordinates.top;

        // An explicit adapter requires the unknown driver type.
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                            D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
        // The device is created on the adapter that owns the chosen output, which duplicating that
        // output requires.
        if (FAILED(D3D11CreateDevice(chosen.adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0,
                                     levels, static_cast<UINT>(sizeof levels / sizeof levels[0]),
                                     D3D11_SDK_VERSION, device.GetAddressOf(), nullptr,
                                     context.GetAddressOf()))) {
            return false;
        }
        ComPtr<IDXGIOutput1> output1;
        if (FAILED(chosen.output.As(&output1))) return false;
        if (FAILED(output1->DuplicateOutput(device.Get(), duplication.GetAddressOf())))
            return false;

        DXGI_OUTDUPL_DESC desc{};
        duplication->GetDesc(&desc);
        monitor.width = static_cast<int32_t>(desc.ModeDesc.Width);
        monitor.height = static_cast<int32_t>(desc.ModeDesc.Height);

        // The staging texture matches the desktop image in size and format, so CopyResource can
        // copy it whole, and CPU read access lets Map read it.
        D3D11_TEXTURE2D_DESC texture{};
        texture.Width = desc.ModeDesc.Width;
        texture.Height = desc.ModeDesc.Height;
        texture.MipLevels = 1;
        texture.ArraySize = 1;
        texture.Format = desc.ModeDesc.Format;
        texture.SampleDesc.Count = 1;
        texture.SampleDesc.Quality = 0;
        texture.Usage = D3D11_USAGE_STAGING;
        texture.BindFlags = 0;
        texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        texture.MiscFlags = 0;
        if (FAILED(device->CreateTexture2D(&texture, nullptr, staging.GetAddressOf())))
            return false;

        initialised = true;
        hasFrame = false;
        return true;
    }

    // On failure the frame buffer is left untouched. After accessLost, width() and height() keep
    // their last values until release() or init().
    CaptureStatus acquire(uint32_t timeoutMs, FrameBuffer& frame) {
        if (!initialised) return CaptureStatus::notInitialized;
        DXGI_OUTDUPL_FRAME_INFO info{};
        ComPtr<IDXGIResource> resource;
        const HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &info, resource.GetAddressOf());
        if (hr == DXGI_ERROR_WAIT_TIMEOUT) return CaptureStatus::timeout;
        if (hr == DXGI_ERROR_ACCESS_LOST) {
            // Desktop switch, mode change or secure desktop: the caller must initialise again.
            releaseObjects();
            return CaptureStatus::accessLost;
        }
        if (FAILED(hr)) return CaptureStatus::failed;

        // Only the pointer moved or changed shape: nothing to copy.
        if (hasFrame && info.LastPresentTime.QuadPart == 0) {
            duplication->ReleaseFrame();
            return CaptureStatus::timeout;
        }
        ComPtr<ID3D11Texture2D> texture;
        if (FAILED(resource.As(&texture))) {
            duplication->ReleaseFrame();
            return CaptureStatus::failed;
        }
        context->CopyResource(staging.Get(), texture.Get());
        // The frame is released right after the GPU copy, before mapping, so the duplication is
        // not held while the CPU reads.
        duplication->ReleaseFrame();

        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
            return CaptureStatus::failed;
        uint8_t* dst = frame.prepare(monitor.width, monitor.height);
        // Rows are copied one at a time because RowPitch can exceed width × 4. For example, a
        // width of 1366 gives 5464 bytes per row, and any padding beyond that in each source row
        // is skipped.
        const size_t rowBytes = static_cast<size_t>(monitor.width) * 4;
        const auto* src = static_cast<const uint8_t*>(mapped.pData);
        for (int32_t y = 0; y < monitor.height; ++y) {
            std::memcpy(dst + static_cast<size_t>(y) * rowBytes,
                        src + static_cast<size_t>(y) * mapped.RowPitch, rowBytes);
        }
        context->Unmap(staging.Get(), 0);
        frame.commit(monitor.width, monitor.height);
        hasFrame = true;
        return CaptureStatus::success;
    }
};

DuplicationSource::DuplicationSource() : impl_(std::make_unique<Impl>()) {}
DuplicationSource::~DuplicationSource() {
    release();
}

bool DuplicationSource::init(int32_t index) {
    // Releasing before and after start() means a start that fails partway leaves nothing open and
    // every size and origin reads 0.
    release();
    if (impl_->start(index)) return true;
    release();
    return false;
}

void DuplicationSource::release() noexcept {
    impl_->releaseObjects();
    // The rectangle is also cleared, so width(), height() and the origin read 0 until the next
    // init().
    impl_->monitor = MonitorRect{};
}

CaptureStatus DuplicationSource::acquire(uint32_t timeoutMs, FrameBuffer& frame) {
    return impl_->acquire(timeoutMs, frame);
}

bool DuplicationSource::initialised() const {
    return impl_->initialised;
}
int32_t DuplicationSource::width() const {
    return impl_->monitor.width;
}
int32_t DuplicationSource::height() const {
    return impl_->monitor.height;
}
int32_t DuplicationSource::originX() const {
    return impl_->monitor.left;
}
int32_t DuplicationSource::originY() const {
    return impl_->monitor.top;
}

}  // namespace quorvel::native
