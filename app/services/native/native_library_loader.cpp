#include "services/native/native_library_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

namespace quorvel {

namespace {

QString executableDir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
        // Without an application object (a tool, an early start-up path) ask the system.
#if defined(Q_OS_LINUX)
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
#else
    return QDir::currentPath();
#endif
}

// The native library keeps what a desktop lets it keep between sessions (the screen-share
// permission of a desktop portal) in the folder this names; it knows nothing of the app, so the
// app tells it its own data folder, before the library's first use.
void tellNativeStateFolder() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (qEnvironmentVariableIsSet("QUORVEL_NATIVE_STATE_DIR") || !QCoreApplication::instance())
            return;
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (folder.isEmpty() || !QDir().mkpath(folder)) return;
        qputenv("QUORVEL_NATIVE_STATE_DIR", QFile::encodeName(folder));
    });
}

}  // namespace

NativeLibraryLoader::NativeLibraryLoader() : NativeLibraryLoader(defaultSearchPaths()) {}

NativeLibraryLoader::NativeLibraryLoader(QStringList candidatePaths)
    : candidates_(std::move(candidatePaths)) {}

// The library stays mapped while the process lives (other loaders or resolved pointers held by
// workers may still use it); QLibrary only drops this loader's reference.
NativeLibraryLoader::~NativeLibraryLoader() = default;

QString NativeLibraryLoader::fileName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("quorvel_native.dll");
#else
    return QStringLiteral("quorvel_native.so");
#endif
}

QStringList NativeLibraryLoader::searchPaths(bool buildTrees) {
    const QString name = fileName();
    const QString exeDir = executableDir();
    QStringList paths;
    paths << QDir(exeDir).filePath(name);
#ifdef QUORVEL_NATIVE_INSTALL_DIR
    paths << QDir(QStringLiteral(QUORVEL_NATIVE_INSTALL_DIR)).filePath(name);
#endif
    if (buildTrees) {
        const QString cwd = QDir::currentPath();
        paths << QDir(cwd).filePath(QStringLiteral("build/bin/") + name);
        paths << QDir(cwd).filePath(QStringLiteral("build-test/bin/") + name);
        QDir root(exeDir);
        if (root.cdUp() && root.cdUp()) paths << root.filePath(QStringLiteral("build/bin/") + name);
    }
    return paths;
}

QStringList NativeLibraryLoader::defaultSearchPaths() {
#ifdef QUORVEL_TEST_HOOKS
    return searchPaths(true);
#else
    return searchPaths(false);
#endif
}

QString NativeLibraryLoader::notFoundMessage() {
    return QStringLiteral(
               "Could not find %1. Build native/ (see README.md's \"Run it\" section: "
               "scripts/build builds it) and ensure the library sits next to the running "
               "executable or in its install location.")
        .arg(fileName());
}

void NativeLibraryLoader::open() {
    std::lock_guard lock(mutex_);
    openLocked();
}

void NativeLibraryLoader::openLocked() {
    if (library_) return;
    tellNativeStateFolder();
    for (const QString& candidate : candidates_) {
        if (!QFileInfo(candidate).isFile()) continue;
        auto lib = std::make_unique<QLibrary>(candidate);
        // Every symbol is bound now: a library from another build whose internals no longer
        // match fails here with the linker's message instead of killing the process at its
        // first call.
        lib->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!lib->load()) {
            throw NativeLibraryError(
                QStringLiteral("Could not load %1: %2").arg(candidate, lib->errorString()));
        }
        path_ = candidate;
        library_ = std::move(lib);
        return;
    }
    throw NativeLibraryError(notFoundMessage());
}

bool NativeLibraryLoader::isOpen() const {
    std::lock_guard lock(mutex_);
    return library_ != nullptr;
}

QString NativeLibraryLoader::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

QFunctionPointer NativeLibraryLoader::resolve(const char* name) {
    std::lock_guard lock(mutex_);
    openLocked();
    return library_->resolve(name);
}

QFunctionPointer NativeLibraryLoader::require(const char* name) {
    QFunctionPointer fn = resolve(name);
    if (!fn) {
        throw NativeLibraryError(
            QStringLiteral("%1 lacks the export %2").arg(path(), QString::fromLatin1(name)));
    }
    return fn;
}

}  // namespace quorvel
