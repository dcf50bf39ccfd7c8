// Numbers from the other device or the server: every conversion is range-checked (a cast of an
// out-of-range double is undefined; the sanitizer build of the tests catches one).
#include "models/json_numbers.h"

#include <gtest/gtest.h>

#include <QJsonValue>

#include <limits>

using namespace quorvel;

// truncatedInt cuts toward zero (65.7 gives 65, -65.7 gives -65) and answers nullopt when the cut
// value leaves int or the input is infinite or NaN. So 2147483647.9 is accepted as INT_MAX, but
// 2147483648.0 is not.
TEST(JsonNumbers, ConversionsAnswerNothingOutOfRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct IntCase {
        double in;
        std::optional<int> out;
    };
    // INT_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit in int, so a
    // plain -2147483648 would not be an int literal.
    const IntCase ints[] = {
        {65.7, 65},
        {-65.7, -65},
        {2147483647.9, 2147483647},
        {-2147483648.5, -2147483647 - 1},
        {2147483648.0, std::nullopt},
        {1e10, std::nullopt},
        {-1e10, std::nullopt},
        {1e300, std::nullopt},
        {inf, std::nullopt},
        {nan, std::nullopt},
    };
    for (const IntCase& c : ints) EXPECT_EQ(truncatedInt(c.in), c.out) << c.in;

    struct Int64Case {
        double in;
        std::optional<qint64> out;
    };
    // 2^53 (9007199254740992) is accepted with either sign. 1e20 exceeds the int64 range of about
    // 9.22e18.
    const Int64Case longs[] = {
        {1765000000000.0, 1765000000000},
        {9007199254740992.0, 9007199254740992},
        {-9007199254740992.0, -9007199254740992},
        {1e20, std::nullopt},
        {-1e20, std::nullopt},
        {1e300, std::nullopt},
        {-inf, std::nullopt},
        {nan, std::nullopt},
    };
    for (const Int64Case& c : longs) EXPECT_EQ(truncatedInt64(c.in), c.out) << c.in;

    struct ExactCase {
        QJsonValue in;
        std::optional<int> out;
    };
    // exactInt takes only JSON numbers with no fractional part inside int: 3.0 gives 3, while 2.5,
    // 1e10, 2^31, text, bools and undefined all give nothing.
    const ExactCase exact[] = {
        {QJsonValue(3), 3},
        {QJsonValue(3.0), 3},
        {QJsonValue(-2147483648.0), -2147483647 - 1},
        {QJsonValue(2.5), std::nullopt},
        {QJsonValue(1e10), std::nullopt},
        {QJsonValue(2147483648.0), std::nullopt},
        {QJsonValue(QStringLiteral("3")), std::nullopt},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(), std::nullopt},
    };
    for (const ExactCase& c : exact) EXPECT_EQ(exactInt(c.in), c.out) << c.in.toDouble();
}
