// The writer's event lines read back by the summary tool's reader, and the reader's own checks:
// what it must refuse, and the spans it must find not nested.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/orvtrace/json_reader.h"
#include "tools/orvtrace/trace_file.h"
#include "tools/orvtrace/trace_summary.h"
#include "trace/trace_line.h"

// The writer's library, which holds the lines, needs the name of the plugin it is part of.
const char* const orvane::trace::kPluginName = "reader";

namespace {

using orv::tools::Json;
using orv::tools::parseJson;
using orvane::trace::detail::Line;

// Names a host can hand the plugins, and the text a strict reader must get back.
TEST(TraceLine, AnyTextIsWrittenAsValidJson) {
    // Each case pairs the text handed to the writer with what the reader must return. Well-formed
    // UTF-8 comes back unchanged, while malformed input becomes one U+FFFD for each rejected byte:
    // the three-byte surrogate encoding yields three of them, the truncated two-byte tail two. The
    // explicit length 13 takes in the literal's terminating NUL after its 12 visible and control
    // characters, so a zero byte inside a text is covered too.
    const struct {
        std::string text;
        std::string read;
    } cases[] = {
        {"saxpy", "saxpy"},
        {"quote \" and backslash \\", "quote \" and backslash \\"},
        {std::string("control \x01\n\t\x1f", 13), std::string("control \x01\n\t\x1f", 13)},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80"},
        {"lone \xff byte", "lone \xef\xbf\xbd byte"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        Line line;
        line.quoted(c.text);
        ASSERT_FALSE(line.overflowed());
        // A quoted string alone is a complete JSON document, so the line parses without any event
        // around it.
        const Json value = parseJson(line.view());
        ASSERT_TRUE(value.isString()) << c.text;
        EXPECT_EQ(value.string(), c.read) << line.view();
    }
}

// The two limits act differently: one over-long text is shortened silently and the line stays
// usable, but a line whose pieces together exceed its capacity must report the overflow. The
// second half uses control characters because each takes six characters once escaped, so 300 of
// them would fill 1800 before any cut.
TEST(TraceLine, ALongTextIsCutAndALineThatCannotHoldItsEventOverflows) {
    Line line;
    line.raw("[").quoted(std::string(10000, 'a')).raw("]");
    ASSERT_FALSE(line.overflowed());
    const Json value = parseJson(line.view());
    EXPECT_EQ(value.array().at(0).string().size(), Line::kMaxText);

    Line full;
    for (int i = 0; i < 20; ++i) full.quoted(std::string(300, '\x01'));
    EXPECT_TRUE(full.overflowed());
}

// The digits after the point are the nanosecond remainder, padded to three: 1234567 ns is 1234
// whole microseconds and 567 left over. The last case is the largest uint64_t.
TEST(TraceLine, TimesAreMicrosecondsWithNanosecondDigits) {
    const struct {
        uint64_t ns;
        const char* text;
    } cases[] = {{0, "0.000"},
                 {999, "0.999"},
                 {1000, "1.000"},
                 {1234567, "1234.567"},
                 {18446744073709551615ull, "18446744073709551.615"}};
    for (const auto& c : cases) {
        Line line;
        // Compared as text, not parsed back, because the 20 digits of the largest value are more
        // than a double can hold.
        EXPECT_EQ(line.micros(c.ns).view(), c.text);
    }
}

// args() writes the "args" member itself, so the test only adds the enclosing braces. JSON has no
// number for NaN; the writer may choose another form, provided the document still parses and the
// value is not a number.
TEST(TraceLine, ArgumentsOfEveryKind) {
    Line line;
    const orvane::trace::Arg args[] = {{"int", -5},
                                       {"real", 0.5},
                                       {"text", "a\"b"},
                                       {"pointer", static_cast<const void*>(nullptr)},
                                       {"nan", 0.0 / 0.0}};
    line.raw("{").args(orvane::trace::Args(args, 5)).raw("}");
    const Json value = parseJson(line.view());
    const Json* a = value.find("args");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->find("int")->number(), -5);
    EXPECT_EQ(a->find("real")->number(), 0.5);
    EXPECT_EQ(a->find("text")->string(), "a\"b");
    EXPECT_EQ(a->find("pointer")->string(), "0x0");
    EXPECT_FALSE(a->find("nan")->isNumber());
}

TEST(TraceReader, RefusesWhatIsNotJson) {
    const char* cases[] = {
        "",
        "{\"traceEvents\":[",       // a file cut before its end
        "{\"traceEvents\":[{},]}",  // a trailing comma
        "{\"a\":1} x",              // text after the value
        "[\"tab\there\"]",          // a raw control character
        "[\"\\ud800\"]",            // a lone surrogate
        "[\"\xff\"]",               // not UTF-8
        "[01]",                     // a leading zero
        "[1.]",                     // no digits after the point
        "[tru]",
        "{\"a\" 1}",
    };
    for (const char* text : cases) EXPECT_THROW(parseJson(text), orv::tools::JsonError) << text;
    // The accepting counterpart: surrounding blanks, an exponent, negative zero and a proper
    // surrogate pair are all valid, so strictness must not reject them.
    EXPECT_EQ(parseJson(" [1.5e3, -0, true, null, \"\\u00e9\\ud83d\\ude80\"] ").array().size(), 5u);
    // A hundred nested arrays are well-formed JSON, so this refusal can only come from a limit on
    // depth.
    std::string deep(100, '[');
    EXPECT_THROW(parseJson(deep + std::string(100, ']')), orv::tools::JsonError);
}

// The writer's layout, one event a line after the header, cut at every byte: what is read is
// every event whose line is whole, and the reader says the file was cut. A fault before the last
// line is no cut, and the header alone is no trace.
TEST(TraceReader, AFileCutAnywhereIsReadUpToItsLastWholeEvent) {
    const std::string header = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[";
    const orvane::trace::Arg args[] = {
        {"kernel", "caf\xc3\xa9 \"]}\""}, {"nan", 0.0 / 0.0}, {"blocks", 782}};
    std::string text = header;
    std::vector<std::size_t> ends;
    for (int i = 0; i < 4; ++i) {
        Line line;
        line.raw(i == 0 ? "\n" : ",\n").raw("{\"ph\":\"X\",\"name\":").quoted("launch");
        line.raw(",\"pid\":7,\"tid\":8,\"ts\":").micros(1000u * i).raw(",\"dur\":").micros(12345);
        line.raw(",").args(orvane::trace::Args(args, 3)).raw("}");
        text += line.view();
        ends.push_back(text.size());
    }
    const std::string complete = text + "\n]}\n";
    const orv::tools::TraceFile whole = orv::tools::readTraceFile(complete);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(orv::tools::readEvents(whole.document).size(), 4u);
    for (std::size_t at = header.size(); at <= text.size() + 1; ++at) {
        const orv::tools::TraceFile file = orv::tools::readTraceFile(complete.substr(0, at));
        EXPECT_TRUE(file.cut) << at;
        const auto events = orv::tools::readEvents(file.document);
        const auto wholeLines =
            std::count_if(ends.begin(), ends.end(), [&](std::size_t end) { return end <= at; });
        ASSERT_EQ(static_cast<long>(events.size()), wholeLines) << complete.substr(0, at);
        for (const auto& e : events) EXPECT_EQ(e.textArg("kernel"), "caf\xc3\xa9 \"]}\"");
    }
    std::string broken = complete.substr(0, ends[2] + 10);
    broken[ends[0] + 2] = '#';  // the second event's opening brace
    EXPECT_THROW(orv::tools::readTraceFile(broken), orv::tools::JsonError);
    EXPECT_THROW(orv::tools::readTraceFile(header.substr(0, header.size() - 1)),
                 orv::tools::JsonError);
}

TEST(TraceReader, FindsSpansThatDoNotNest) {
    // Wraps the events in a document and returns the reader's complaint, which is empty when the
    // spans nest. openAllowed decides whether a B still open at the end is tolerated.
    const auto fault = [](const char* events, bool openAllowed = false) {
        const Json document = parseJson(std::string("{\"traceEvents\":[") + events + "]}");
        return orv::tools::nestingFault(orv::tools::readEvents(document), openAllowed);
    };
    const auto x = [](int tid, double ts, double dur) {
        return "{\"ph\":\"X\",\"name\":\"s\",\"pid\":1,\"tid\":" + std::to_string(tid) +
               ",\"ts\":" + std::to_string(ts) + ",\"dur\":" + std::to_string(dur) + "}";
    };
    // Uses pid 1 and tid 1, the same thread as x(1, ...), so that calls and complete spans are
    // checked against each other.
    const auto be = [](char ph, double ts) {
        return std::string("{\"ph\":\"") + ph +
               "\",\"name\":\"c\",\"pid\":1,\"tid\":1,\"ts\":" + std::to_string(ts) + "}";
    };
    // Nested, disjoint, touching, and on other threads: fine.
    EXPECT_EQ(
        fault((x(1, 0, 10) + "," + x(1, 2, 3) + "," + x(1, 10, 5) + "," + x(2, 1, 20)).c_str()),
        "");
    EXPECT_EQ(fault((be('B', 0) + "," + x(1, 1, 2) + "," + be('E', 5)).c_str()), "");
    // Overlapping on one thread, a span crossing the end of a call, E without B, B without E.
    EXPECT_NE(fault((x(1, 0, 10) + "," + x(1, 5, 10)).c_str()), "");
    // The span runs from 1 to 11 but its enclosing call ends at 5; in the accepted case above it
    // ended at 3.
    EXPECT_NE(fault((be('B', 0) + "," + x(1, 1, 10) + "," + be('E', 5)).c_str()), "");
    EXPECT_NE(fault(be('E', 5).c_str()), "");
    EXPECT_NE(fault(be('B', 5).c_str()), "");
    // The same unclosed B passes once open calls are allowed, even with a span from 6 to 7 inside
    // it.
    EXPECT_EQ(fault((be('B', 5) + "," + x(1, 6, 1)).c_str(), true), "");
    // Lanes that are no thread may overlap.
    EXPECT_EQ(fault((x(1 << 24, 0, 10) + "," + x(1 << 24, 5, 10)).c_str()), "");
}

TEST(TraceReader, RefusesEventsWithoutTheirFields) {
    // Each text is valid JSON, so the refusal has to come from readEvents. The cases are a missing
    // list, a list of the wrong type, an event without ph, one without name and dur, one without
    // name and ts, and a negative duration.
    const char* cases[] = {
        "{}",
        "{\"traceEvents\":{}}",
        "{\"traceEvents\":[{\"name\":\"a\",\"pid\":1,\"tid\":1,\"ts\":1}]}",
        "{\"traceEvents\":[{\"ph\":\"X\",\"pid\":1,\"tid\":1,\"ts\":1}]}",
        "{\"traceEvents\":[{\"ph\":\"i\",\"pid\":1,\"tid\":1}]}",
        "{\"traceEvents\":[{\"ph\":\"X\",\"pid\":1,\"tid\":1,\"ts\":1,\"dur\":-1}]}",
    };
    for (const char* text : cases)
        EXPECT_THROW(orv::tools::readEvents(parseJson(text)), std::runtime_error) << text;
}

}  // namespace
