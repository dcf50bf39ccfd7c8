// DXGI helpers shared by monitor enumeration and the duplication source (Windows).
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>

namespace quorvel::native::windows {

using Microsoft::WRL::ComPtr;

struct ChosenOutput {
    ComPtr<IDXGIAdapter1> adapter;
    ComPtr<IDXGIOutput> output;
    DXGI_OUTPUT_DESC desc{};
};

// Visits every output attached to the desktop, adapters in order, then outputs in order,
// numbered from 0. `visit` returns false to stop. false when no DXGI factory can be created.
template <typename Visit>
bool forEachAttachedOutput(Visit&& visit) {
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1),
                                  reinterpret_cast<void**>(factory.GetAddressOf())))) {
        return false;
    }
    int32_t index = 0;
    for (UINT i = 0;; ++i) {
        ComPtr<IDXGIAdapter1> adapter;
        if (factory->EnumAdapters1(i, adapter.GetAddressOf()) == DXGI_ERROR_NOT_FOUND || !adapter)
            break;
        for (UINT j = 0;; ++j) {
            ComPtr<IDXGIOutput> output;
            if (FAILED(adapter->EnumOutputs(j, output.GetAddressOf()))) break;
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc)) || !desc.AttachedToDesktop) continue;
            if (!visit(index++, adapter, output, desc)) return true;
        }
    }
    return true;
}

}  // namespace quorvel::native::windows
