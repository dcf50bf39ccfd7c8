// The annotation wire format with the checks every received event passes, and the strokes a
// drawing view keeps.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "models/annotation_event.h"
#include "models/annotation_strokes.h"

namespace quorvel {
namespace {

// Checks the exact bytes toJson writes, with keys in the order type, strokeId, shape, x, y and a
// whole coordinate such as 12 written as 12.0, then checks that fromJson gives back an equal
// event.
TEST(AnnotationEvent, WritesKeysInOrderWithFloatingPointNumbers) {
    const AnnotationEvent e{AnnotationEventType::point, "17-42", AnnotationShape::highlight, 12,
                            3.5};
    EXPECT_EQ(
        e.toJson(),
        QByteArray(R"({"type":"point","strokeId":"17-42","shape":"highlight","x":12.0,"y":3.5})"));
    EXPECT_EQ(AnnotationEvent::fromJson(e.toJson()), e);
    // The id holds a quote, a backslash and a newline, so escaping must round-trip; x = 1e6 is
    // accepted here while the case list below rejects 1e7, so the coordinate bound lies between
    // the two.
    const AnnotationEvent odd{AnnotationEventType::end, "a\"b\\c\n", AnnotationShape::arrow, -0.1,
                              1e6};
    EXPECT_EQ(AnnotationEvent::fromJson(odd.toJson()), odd);
}

TEST(AnnotationEvent, ReceivedEventsAreCheckedAndBadOnesDropped) {
    // Each case pairs a label for the failure message with raw bytes and whether fromJson must
    // return a value.
    struct Case {
        const char* what;
        QByteArray json;
        bool accepted;
    } cases[] = {
        {"valid", R"({"type":"start","strokeId":"1-2","shape":"circle","x":1.5,"y":2.5})", true},
        {"integer coordinates", R"({"type":"point","strokeId":"1","shape":"arrow","x":12,"y":0})",
         true},
        {"clear", R"({"type":"clear","strokeId":"","shape":"arrow","x":0,"y":0})", true},
        {"x of 1e400 (infinite)",
         R"({"type":"start","strokeId":"1","shape":"arrow","x":1e400,"y":0})", false},
        {"huge x", R"({"type":"start","strokeId":"1","shape":"arrow","x":1e7,"y":0})", false},
        {"huge negative y", R"({"type":"start","strokeId":"1","shape":"arrow","x":0,"y":-1e300})",
         false},
        {"unknown shape", R"({"type":"start","strokeId":"1","shape":"square","x":0,"y":0})", false},
        {"unknown type", R"({"type":"erase","strokeId":"1","shape":"arrow","x":0,"y":0})", false},
        {"type in capitals", R"({"type":"START","strokeId":"1","shape":"arrow","x":0,"y":0})",
         false},
        {"numeric id", R"({"type":"start","strokeId":1,"shape":"arrow","x":0,"y":0})", false},
        {"id of 101 characters",
         R"({"type":"start","strokeId":")" + QByteArray(101, 'a') +
             R"(","shape":"arrow","x":0,"y":0})",
         false},
        {"x as text", R"({"type":"start","strokeId":"1","shape":"arrow","x":"5","y":0})", false},
        {"y missing", R"({"type":"start","strokeId":"1","shape":"arrow","x":5})", false},
        {"null x", R"({"type":"start","strokeId":"1","shape":"arrow","x":null,"y":0})", false},
        {"array", R"([1,2,3])", false},
        {"not JSON", "start 1 arrow 0 0", false},
        {"empty", "", false},
        {"truncated", R"({"type":"start","strokeId":"1")", false},
        {"nested shape", R"({"type":"start","strokeId":"1","shape":{"a":1},"x":0,"y":0})", false},
    };
    // Only has_value is compared, and the label goes into the failure message; EXPECT keeps the
    // loop running, so one bad case does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(AnnotationEvent::fromJson(c.json).has_value(), c.accepted) << c.what;
    // The id length limit is inclusive: 100 characters pass, while the 101-character case above is
    // rejected.
    const auto id100 =
        AnnotationEvent::fromJson(R"({"type":"start","strokeId":")" + QByteArray(100, 'a') +
                                  R"(","shape":"arrow","x":0,"y":0})");
    EXPECT_TRUE(id100.has_value());
    // An integer JSON coordinate is read as the double 12.0.
    EXPECT_EQ(
        AnnotationEvent::fromJson(R"({"type":"point","strokeId":"1","shape":"arrow","x":12,"y":0})")
            ->x,
        12.0);
}

// The id must be two decimal runs joined by a hyphen: the first, read as microseconds, lies within
// five seconds of the current time; the second parses as an unsigned number of at most 4294967295.
TEST(AnnotationEvent, StrokeIdsAreMicrosecondsAndA32BitNumber) {
    const QString id = AnnotationEvent::newStrokeId();
    const auto m = QRegularExpression("^(\\d+)-(\\d+)$").match(id);
    ASSERT_TRUE(m.hasMatch()) << id.toStdString();
    const qint64 micros = m.captured(1).toLongLong();
    EXPECT_NEAR(double(micros) / 1e6, double(QDateTime::currentSecsSinceEpoch()), 5.0);
    bool ok = false;
    m.captured(2).toULongLong(&ok);
    EXPECT_TRUE(ok);
    EXPECT_LE(m.captured(2).toULongLong(), 4294967295ull);
    // Two ids made back to back must differ, so ids made in quick succession do not collide.
    EXPECT_NE(AnnotationEvent::newStrokeId(), AnnotationEvent::newStrokeId());
}

// Builds an event whose shape is arrow and whose coordinates are 0 unless given, which keeps the
// stroke tests short.
AnnotationEvent ev(AnnotationEventType t, const char* id, double x = 0, double y = 0,
                   AnnotationShape s = AnnotationShape::arrow) {
    return AnnotationEvent{t, id, s, x, y};
}

// The times passed to apply are milliseconds: the end at 1000 starts a fade that lasts four
// seconds and ends at 5000.
TEST(AnnotationStrokes, StrokeFadesFromItsEndAndIsRemovedAfterFourSeconds) {
    AnnotationStrokes st;
    st.apply(ev(AnnotationEventType::start, "a", 1, 1, AnnotationShape::circle), 0);
    st.apply(ev(AnnotationEventType::point, "a", 5, 5), 10);
    // The end's shape and point mean nothing: the stroke stays a circle with two points.
    st.apply(ev(AnnotationEventType::end, "a", 99, 99, AnnotationShape::arrow), 1000);
    ASSERT_EQ(st.strokes().size(), 1u);
    const auto& s = st.strokes()[0];
    EXPECT_EQ(s.shape, AnnotationShape::circle);
    EXPECT_EQ(s.points.size(), 2u);
    // Half faded at 3000, as a linear fade gives: (3000 - 1000) / 4000 = 0.5 of the way, so
    // opacity is 0.5.
    EXPECT_DOUBLE_EQ(AnnotationStrokes::opacity(s, 3000), 0.5);
    EXPECT_DOUBLE_EQ(AnnotationStrokes::opacity(s, 5000), 0.0);
    // prune returns whether anything was removed: at exactly 5000 the stroke is kept, and one
    // millisecond later it goes.
    EXPECT_FALSE(st.prune(5000));
    EXPECT_TRUE(st.prune(5001));
    EXPECT_TRUE(st.empty());
}

TEST(AnnotationStrokes, ClearRemovesEverythingAndLaterPointsAreIgnored) {
    AnnotationStrokes st;
    st.apply(ev(AnnotationEventType::start, "a"), 0);
    st.apply(ev(AnnotationEventType::start, "b"), 0);
    // apply returns whether the strokes changed; after clear there is no stroke with either id, so
    // a point for a or an end for b changes nothing.
    EXPECT_TRUE(st.apply(ev(AnnotationEventType::clear, ""), 0));
    EXPECT_FALSE(st.apply(ev(AnnotationEventType::point, "a", 3, 3), 0));
    EXPECT_FALSE(st.apply(ev(AnnotationEventType::end, "b"), 0));
    EXPECT_TRUE(st.empty());
}

TEST(AnnotationStrokes, WhatTheOtherSideSendsIsBounded) {
    AnnotationStrokes st;
    // Points past kMaxStrokePoints are dropped, while the stroke itself stays.
    st.apply(ev(AnnotationEventType::start, "long"), 0);
    for (int i = 0; i < AnnotationEvent::kMaxStrokePoints + 500; ++i)
        st.apply(ev(AnnotationEventType::point, "long", i, i), 0);
    EXPECT_EQ(int(st.strokes()[0].points.size()), AnnotationEvent::kMaxStrokePoints);
    // Starting kMaxStrokes + 10 more strokes still leaves only kMaxStrokes of them, and the last
    // one kept is the newest, named kMaxStrokes + 9.
    for (int i = 0; i < AnnotationStrokes::kMaxStrokes + 10; ++i)
        st.apply(ev(AnnotationEventType::start, QByteArray::number(i).constData()), 0);
    EXPECT_EQ(int(st.strokes().size()), AnnotationStrokes::kMaxStrokes);
    EXPECT_EQ(st.strokes().back().id, QString::number(AnnotationStrokes::kMaxStrokes + 9));
    // A restart keeps the stroke's place and starts it over.
    const QString second = st.strokes()[1].id;
    st.apply(ev(AnnotationEventType::start, second.toLatin1().constData(), 7, 7), 0);
    EXPECT_EQ(st.strokes()[1].id, second);
    EXPECT_EQ(st.strokes()[1].points.size(), 1u);
}

}  // namespace
}  // namespace quorvel
