#include "records.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace quorvel::fuzz {

void violated(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "quorvel-fuzz";
    static char* argv[] = {name, nullptr};
    // Never destroyed: libFuzzer ends the process with exit().
    new QCoreApplication(argc, argv);
}

}  // namespace quorvel::fuzz
