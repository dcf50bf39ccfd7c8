// NativeLibraryLoader: search order, the not-found error and export resolution against the real
// quorvel_native of this build.
#include "services/native/native_library_loader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

using namespace quorvel;

namespace {

QString builtLibrary() {
    return QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(NativeLibraryLoader::fileName());
}

}  // namespace

TEST(NativeLibraryLoader, OpensTheFirstCandidateThatExists) {
    ASSERT_TRUE(QFile::exists(builtLibrary()));
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("a/") + NativeLibraryLoader::fileName());
    const QString second = dir.filePath(NativeLibraryLoader::fileName());
    ASSERT_TRUE(QFile::copy(builtLibrary(), second));

    struct Case {
        QStringList candidates;
        QString expected;
    };
    const Case cases[] = {
        {{missing, second, builtLibrary()}, second},
        {{builtLibrary(), second}, builtLibrary()},
    };
    for (const Case& c : cases) {
        NativeLibraryLoader loader(c.candidates);
        EXPECT_FALSE(loader.isOpen());
        loader.open();
        EXPECT_TRUE(loader.isOpen());
        EXPECT_EQ(loader.path(), c.expected);
    }
}

TEST(NativeLibraryLoader, NoCandidateFailsWithTheReadmeHint) {
    NativeLibraryLoader loader(QStringList{QStringLiteral("/nonexistent/quorvel_native.so")});
    try {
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
    EXPECT_EQ(loader.resolve("rs_no_such_export"), nullptr);
    EXPECT_THROW(loader.require("rs_no_such_export"), NativeLibraryError);
}

TEST(NativeLibraryLoader, DefaultSearchStartsBesideTheExecutable) {
    const QStringList paths = NativeLibraryLoader::defaultSearchPaths();
    ASSERT_GE(paths.size(), 3);
    EXPECT_EQ(paths.front(), builtLibrary());
    NativeLibraryLoader loader;
    loader.open();
    EXPECT_EQ(loader.path(), builtLibrary());
}
