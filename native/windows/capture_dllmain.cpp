// The library's entry point: no per-thread work, so thread attach/detach notifications are
// turned off. All state is static and created lazily by the first call that needs it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
