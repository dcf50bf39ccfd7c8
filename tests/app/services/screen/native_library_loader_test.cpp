// NativeLibraryLoader: search order, the not-found error and export resolution against the real
// quorvel_native of this build.
#include "services/native/native_library_loader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

using namespace quorvel;

namespace {

// The tests depend on QUORVEL_BIN_DIR naming the directory that holds this build's library.
QString builtLibrary() {
    return QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(NativeLibraryLoader::fileName());
}

}  // namespace

TEST(NativeLibraryLoader, OpensTheFirstCandidateThatExists) {
    ASSERT_TRUE(QFile::exists(builtLibrary()));
    QTemporaryDir dir;
    // The subdirectory a is never created, so this candidate cannot exist.
    const QString missing = dir.filePath(QStringLiteral("a/") + NativeLibraryLoader::fileName());
    const QString second = dir.filePath(NativeLibraryLoader::fileName());
    ASSERT_TRUE(QFile::copy(builtLibrary(), second));

    struct Case {
        QStringList candidates;
        QString expected;
    };
    // Candidates are tried in list order: whichever existing path comes first wins, whether or not
    // it is the build's own copy.
    const Case cases[] = {
        {{missing, second, builtLibrary()}, second},
        {{builtLibrary(), second}, builtLibrary()},
    };
    for (const Case& c : cases) {
        NativeLibraryLoader loader(c.candidates);
        // Constructing a loader does not open anything; open does.
        EXPECT_FALSE(loader.isOpen());
        loader.open();
        EXPECT_TRUE(loader.isOpen());
        EXPECT_EQ(loader.path(), c.expected);
    }
}

TEST(NativeLibraryLoader, NoCandidateFailsWithTheReadmeHint) {
    NativeLibraryLoader loader(QStringList{QStringLiteral("/nonexistent/quorvel_native.so")});
    try {
        // resolve tries to open the library first. When no candidate exists it throws, and the
        // loader stays closed.
        loader.resolve("rs_capture_init");
        FAIL() << "expected NativeLibraryError";
    } catch (const NativeLibraryError& e) {
        EXPECT_EQ(e.message(), NativeLibraryLoader::notFoundMessage());
        EXPECT_TRUE(e.message().contains(QStringLiteral("README.md")));
    }
    EXPECT_FALSE(loader.isOpen());
}

TEST(NativeLibraryLoader, ResolvesExportsAndReportsMissingOnes) {
    NativeLibraryLoader loader(QStringList{builtLibrary()});
    auto getMode = loader.resolveAs<int32_t (*)()>("rs_capture_get_mode");
    ASSERT_NE(getMode, nullptr);
    EXPECT_EQ(getMode(), 0);
    // A missing export gives a null pointer from resolve but an exception from require.
    EXPECT_EQ(loader.resolve("rs_no_such_export"), nullptr);
    EXPECT_THROW(loader.require("rs_no_such_export"), NativeLibraryError);
}

// A library planted in the current directory's build trees is looked for only by builds made
// for testing; a release build looks beside the executable and in the install location.
TEST(NativeLibraryLoader, ReleaseSearchNeverLooksUnderTheCurrentDirectory) {
    QTemporaryDir planted;
    // Copies are planted in both build trees under the temporary directory, which then becomes the
    // current directory.
    for (const char* tree : {"build/bin", "build-test/bin"}) {
        ASSERT_TRUE(QDir(planted.path()).mkpath(QLatin1String(tree)));
        ASSERT_TRUE(
            QFile::copy(builtLibrary(), QDir(planted.path())
                                            .filePath(QLatin1String(tree) + QLatin1Char('/') +
                                                      NativeLibraryLoader::fileName())));
    }
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(planted.path()));
    const QStringList release = NativeLibraryLoader::searchPaths(false);
    const QStringList testing = NativeLibraryLoader::searchPaths(true);
    // The current directory is restored before any assertion, since a failing ASSERT would return
    // early and leave the process in the temporary directory.
    QDir::setCurrent(before);

    const QString root = QFileInfo(planted.path()).canonicalFilePath();
    auto underPlanted = [&](const QString& path) {
        return QFileInfo(path).absoluteFilePath().startsWith(root + QLatin1Char('/'));
    };
    ASSERT_FALSE(release.isEmpty());
    EXPECT_EQ(release.front(), builtLibrary());
    for (const QString& path : release) {
        EXPECT_FALSE(underPlanted(path)) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
    }
    // Only the testing search looks into the planted trees, and it looks into both of them.
    EXPECT_EQ(std::count_if(testing.begin(), testing.end(), underPlanted), 2);
}

TEST(NativeLibraryLoader, DefaultSearchStartsBesideTheExecutable) {
    const QStringList paths = NativeLibraryLoader::defaultSearchPaths();
    ASSERT_GE(paths.size(), 3);
    // This assumes QUORVEL_BIN_DIR is the directory of the running test executable.
    EXPECT_EQ(paths.front(), builtLibrary());
    NativeLibraryLoader loader;
    loader.open();
    EXPECT_EQ(loader.path(), builtLibrary());
}
