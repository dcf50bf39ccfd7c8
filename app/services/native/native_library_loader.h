#pragma once

// Finds and opens quorvel_native at run time and resolves its plain C exports by name.
//
// How a binding uses it (capture, cursor, input, hooks, desktop state, ...):
//
//     NativeLibraryLoader& loader = ...;            // owned by the container or by the caller
//     auto fn = loader.resolveAs<int32_t (*)(int32_t*, int32_t*, int32_t*, int64_t*)>(
//         "rs_cursor_get_state");                  // nullptr when the export is missing
//
// resolve()/resolveAs() open the library on first use and throw NativeLibraryError when it
// cannot be found or opened; a binding that can live without the feature catches it and carries
// on without it. A missing export is not an error here: the binding decides whether the export
// is required (throw NativeLibraryError itself) or optional (leave the function unbound).
//
// Ownership: no global instance. The app container owns the UI thread's loader; a worker thread
// that calls the library (the capture worker, the recorder) makes its own. Every loader keeps the
// library loaded until it is destroyed, and the operating system keeps one copy of it per process.
//
// Threads: every member may be called from any thread; opening is serialised by a mutex, and a
// resolved function pointer stays valid for the loader's life.

#include <QFunctionPointer>
#include <QLibrary>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorvel {

// The library (or a required export) cannot be used. The message is an English sentence for logs.
class NativeLibraryError : public std::runtime_error {
public:
    explicit NativeLibraryError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class NativeLibraryLoader {
public:
    // Searches defaultSearchPaths().
    NativeLibraryLoader();
    // Searches exactly these file paths, in order (tests, tools).
    explicit NativeLibraryLoader(QStringList candidatePaths);
    ~NativeLibraryLoader();
    NativeLibraryLoader(const NativeLibraryLoader&) = delete;
    NativeLibraryLoader& operator=(const NativeLibraryLoader&) = delete;

    // "quorvel_native.so" on Linux, "quorvel_native.dll" on Windows.
    static QString fileName();
    // Where the library is looked for, in order:
    // 1. the folder of the running executable;
    // 2. the install location (QUORVEL_NATIVE_INSTALL_DIR of the build; not on Windows).
    // With `buildTrees` (builds made for testing only) also:
    // 3. the current directory's build/bin (scripts/build's build tree);
    // 4. the current directory's build-test/bin (scripts/test's build tree);
    // 5. the source-tree guess: two folders above the executable's folder, then build/bin.
    // A release build never looks under the current directory: whoever can put a file there
    // (a downloads folder, a shared checkout) would have it loaded into the app.
    static QStringList searchPaths(bool buildTrees);
    // searchPaths() of this build: with the build trees only in a test build.
    static QStringList defaultSearchPaths();
    // The text of the error when no candidate exists.
    static QString notFoundMessage();

    // Opens the first candidate that exists as a file (once; later calls return at once).
    // Throws NativeLibraryError when none exists or the file cannot be loaded.
    void open();
    bool isOpen() const;
    // The file that was opened; empty before open().
    QString path() const;

    // The export's address, or nullptr when the library lacks it. Opens the library first
    // (throws like open()).
    QFunctionPointer resolve(const char* name);
    template <typename Fn>
    Fn resolveAs(const char* name) {
        return reinterpret_cast<Fn>(resolve(name));
    }
    // Like resolve(), but a missing export throws NativeLibraryError naming it.
    QFunctionPointer require(const char* name);
    template <typename Fn>
    Fn requireAs(const char* name) {
        return reinterpret_cast<Fn>(require(name));
    }

private:
    void openLocked();

    QStringList candidates_;
    mutable std::mutex mutex_;  // guards library_ and path_
    std::unique_ptr<QLibrary> library_;
    QString path_;
};

}  // namespace quorvel
