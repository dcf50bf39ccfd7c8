// Answers the desktop portal's dialog on the GNOME session in this process's environment:
//   gnome_dialog_answerer WIDTH HEIGHT allow|decline
// Exit status 0 once answered, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/mutter_hand.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT allow|decline\n", argv[0]);
        return 2;
    }
    quorvel::test::MutterHand hand;
    if (!hand.ready()) {
        std::fprintf(stderr, "gnome_dialog_answerer: %s\n", hand.error().c_str());
        return 1;
    }
    const bool allow = std::strcmp(argv[3], "allow") == 0;
    return quorvel::test::answerPortalDialog(hand, std::atoi(argv[1]), std::atoi(argv[2]), allow,
                                             std::chrono::seconds(60))
               ? 0
               : 1;
}
