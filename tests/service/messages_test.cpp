#include "service/messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/shared/failing_allocator.h"

// Frees the chunks the JSON reader keeps for the next parse.
void ojson_release_kept();

using std::string;

// AllocationsOf for a reading that starts with nothing kept from the one before, so that
// the reader asks for every chunk it builds in and each request can be refused.
template <typename Action>
static long ReadingAllocations(long failAt, Action&& action) {
    ojson_release_kept();
    return AllocationsOf(failAt, action);
}

// ---- Request bodies -------------------------------------------------------------------

static const string kBodyStart = "{\"email\":\"";
// The fixed pieces around the two typed fields are 10, 14 and 64 bytes long, the numbers that the
// size check further down adds up.
static const string kBodyMiddle = "\",\"password\":\"";
static const string kBodyEnd =
    "\",\"device_id\":\"windows-desktop\",\"device_name\":\"Windows Desktop\"}";

// What the user typed and the bytes expected between the quotes of the body.
struct EscapeCase {
    const char* name;
    string typed;
    string sent;
};

// Only the quote and the backslash gain a backslash; every other byte passes through as it is. The
// row with control bytes gives its length, 4, because a string built from the bare literal would
// end at the zero byte.
static const EscapeCase kEscapeCases[] = {
    {"plain", "ann@example.com", "ann@example.com"},
    {"empty", "", ""},
    {"quote and backslash", "a\"b\\", "a\\\"b\\\\"},
    {"tab and line feed raw", "a\tb\nc\rd", "a\tb\nc\rd"},
    {"slash raw", "a/b", "a/b"},
    {"non-ASCII raw", "J\xC3\xBCrgen \xF0\x9F\x98\x80", "J\xC3\xBCrgen \xF0\x9F\x98\x80"},
    {"control bytes raw", string("a\0b\x1F", 4), string("a\0b\x1F", 4)},
    {"only backslashes", "\\\\", "\\\\\\\\"},
};

TEST(SignInRequestBody, EscapesOnlyQuoteAndBackslashInBothFields) {
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(c.name);
        // Each case goes through both fields in turn while the other holds plain text, so escaping
        // that is missing from one field shows up.
        EXPECT_EQ(SignInRequestBody(c.typed, "pw"),
                  kBodyStart + c.sent + kBodyMiddle + "pw" + kBodyEnd);
        EXPECT_EQ(SignInRequestBody("e", c.typed),
                  kBodyStart + "e" + kBodyMiddle + c.sent + kBodyEnd);
    }
}

TEST(SignInRequestBody, FourBytesWithQuoteAndBackslashBecomeSix) {
    string body = SignInRequestBody("a\"b\\", "");
    // An assertion that stops the test, because substr throws when the body is shorter than its
    // start position of 10. The password is empty, hence the 0.
    ASSERT_EQ(body.size(), 10u + 6u + 14u + 0u + 64u);
    EXPECT_EQ(body.substr(10, 6), "a\\\"b\\\\");
}

TEST(SignInRequestBody, WholeBodyByteForByte) {
    // Spelled out in full instead of built from the constants above, so a mistake in those pieces
    // cannot hide here.
    EXPECT_EQ(SignInRequestBody("ann@example.com", "s3cret"),
              "{\"email\":\"ann@example.com\",\"password\":\"s3cret\","
              "\"device_id\":\"windows-desktop\",\"device_name\":\"Windows Desktop\"}");
}

TEST(AdEventBody, ByteForByte) {
    struct {
        int32_t id;
        const char* type;
        string body;
    } cases[] = {
        {42, "click", "{\"ad_id\":42,\"event_type\":\"click\",\"platform\":\"windows\"}"},
        {1, "impression", "{\"ad_id\":1,\"event_type\":\"impression\",\"platform\":\"windows\"}"},
        {2147483647, "impression",
         "{\"ad_id\":2147483647,\"event_type\":\"impression\",\"platform\":\"windows\"}"},
        {100, "click", "{\"ad_id\":100,\"event_type\":\"click\",\"platform\":\"windows\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AdEventBody(c.id, c.type), c.body);
    }
    EXPECT_EQ(AdEventBody(42, "click").size(), 54u);
}

// ---- Sign-in answers ------------------------------------------------------------------

struct SignInCase {
    const char* name;
    string body;
    SignInOutcome outcome;
    // The token for Accepted, the service's message for Refused, and empty for the other outcomes.
    string text;
};

// An error decides only when it is a string: null, false and 401 leave the choice to the token.
// The token must be a string too, so 12345 gives Unexpected, while an empty string is still
// Accepted. An empty body is NoAnswer but white space alone is Unreadable, and an HTML page counts
// as Unexpected. Of two equal keys the first one wins.
static const SignInCase kSignInCases[] = {
    {"empty body", "", SignInOutcome::NoAnswer, ""},
    {"white space only", " \t\r\n ", SignInOutcome::Unreadable, ""},
    {"zero byte first", string("\0{\"token\":\"t\"}", 14), SignInOutcome::Unreadable, ""},
    {"token", "{\"token\":\"abc123\"}", SignInOutcome::Accepted, "abc123"},
    {"error", "{\"error\":\"Invalid email or password\"}", SignInOutcome::Refused,
     "Invalid email or password"},
    {"error wins over token", "{\"token\":\"abc\",\"error\":\"Account locked\"}",
     SignInOutcome::Refused, "Account locked"},
    {"error null with token", "{\"error\":null,\"token\":\"abc\"}", SignInOutcome::Accepted, "abc"},
    {"error false with token", "{\"error\":false,\"token\":\"abc\"}", SignInOutcome::Accepted,
     "abc"},
    {"error a number with token", "{\"error\":401,\"token\":\"abc\"}", SignInOutcome::Accepted,
     "abc"},
    {"empty token", "{\"token\":\"\"}", SignInOutcome::Accepted, ""},
    {"token a number", "{\"token\":12345}", SignInOutcome::Unexpected, ""},
    {"neither member", "{\"status\":\"ok\"}", SignInOutcome::Unexpected, ""},
    {"array root", "[{\"token\":\"abc\"}]", SignInOutcome::Unexpected, ""},
    {"HTML page", "<html><body>502 Bad Gateway</body></html>", SignInOutcome::Unexpected, ""},
    {"repeated token key", "{\"token\":\"first\",\"token\":\"second\"}", SignInOutcome::Accepted,
     "first"},
    // The reader sees only the text before the zero byte, so the refusal after it is not seen.
    {"zero byte inside", string("{\"token\":\"abc\"\0,\"error\":\"no\"}", 29),
     SignInOutcome::Accepted, "abc"},
};

TEST(ClassifySignInAnswer, Outcomes) {
    for (const SignInCase& c : kSignInCases) {
        SCOPED_TRACE(c.name);
        SignInAnswer answer = ClassifySignInAnswer(c.body);
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.text, c.text);
    }
}

// ---- Ad feed --------------------------------------------------------------------------

struct FeedCase {
    const char* name;
    string body;
    FeedOutcome outcome;
    size_t count;
    // Compared only when count is above zero; rows without ads hold 0 as a filler.
    int32_t firstId;
    // The rows expect 90 wherever the body gives no usable period.
    int32_t frequencySeconds;
};

// Both arguments go in as raw JSON text, so a caller can pass a quoted string or 1e400 as well as
// a plain number. An empty frequency leaves the member out altogether.
static string OneAdFeed(const string& id, const string& frequency) {
    string feed = "{\"ads\":[{\"id\":" + id + ",\"description\":\"d\"}]";
    if (!frequency.empty()) feed += ",\"frequency_seconds\":" + frequency;
    return feed + "}";
}

// Fractions are cut toward zero in both numbers, but bad values end differently. A period below 1
// after the cut, or too large for int32_t, falls back to 90: 1.9 gives 1, 0.5 gives 90. An id that
// does not fit becomes INT32_MIN, and one that is missing or not a number becomes 0. Without ads
// the period stays 90 even if the body says 30. An element that is no object still counts as an
// ad.
static const FeedCase kFeedCases[] = {
    {"empty body", "", FeedOutcome::NoFeed, 0, 0, 90},
    {"white space only", "  \n", FeedOutcome::NoFeed, 0, 0, 90},
    {"ads missing", "{\"frequency_seconds\":30}", FeedOutcome::NoAds, 0, 0, 90},
    {"ads an object", "{\"ads\":{\"id\":1}}", FeedOutcome::NoAds, 0, 0, 90},
    {"ads empty", "{\"ads\":[],\"frequency_seconds\":30}", FeedOutcome::NoAds, 0, 0, 90},
    {"array root", "[{\"ads\":[{\"id\":1}]}]", FeedOutcome::NoAds, 0, 0, 90},
    {"HTML page", "<html>Service unavailable</html>", FeedOutcome::NoAds, 0, 0, 90},
    {"element a number", "{\"ads\":[5]}", FeedOutcome::WithAds, 1, 0, 90},
    {"id 12.9", OneAdFeed("12.9", ""), FeedOutcome::WithAds, 1, 12, 90},
    {"id -4.5", OneAdFeed("-4.5", ""), FeedOutcome::WithAds, 1, -4, 90},
    {"id as a string", OneAdFeed("\"30\"", ""), FeedOutcome::WithAds, 1, 0, 90},
    {"id 1e12", OneAdFeed("1e12", ""), FeedOutcome::WithAds, 1, INT32_MIN, 90},
    {"id missing", "{\"ads\":[{\"description\":\"d\"}]}", FeedOutcome::WithAds, 1, 0, 90},
    {"frequency 30", OneAdFeed("7", "30"), FeedOutcome::WithAds, 1, 7, 30},
    {"frequency 30.9", OneAdFeed("7", "30.9"), FeedOutcome::WithAds, 1, 7, 30},
    {"frequency 1.9", OneAdFeed("7", "1.9"), FeedOutcome::WithAds, 1, 7, 1},
    {"frequency as a string", OneAdFeed("7", "\"30\""), FeedOutcome::WithAds, 1, 7, 90},
    {"frequency 0.5", OneAdFeed("7", "0.5"), FeedOutcome::WithAds, 1, 7, 90},
    {"frequency 0", OneAdFeed("7", "0"), FeedOutcome::WithAds, 1, 7, 90},
    {"frequency -3", OneAdFeed("7", "-3"), FeedOutcome::WithAds, 1, 7, 90},
    {"frequency 1e12", OneAdFeed("7", "1e12"), FeedOutcome::WithAds, 1, 7, 90},
    {"frequency huge", OneAdFeed("7", "1e400"), FeedOutcome::WithAds, 1, 7, 90},
    {"frequency largest", OneAdFeed("7", "2147483647"), FeedOutcome::WithAds, 1, 7, 2147483647},
    {"frequency missing", OneAdFeed("7", ""), FeedOutcome::WithAds, 1, 7, 90},
};

TEST(ReadAdFeed, OutcomesAndConversions) {
    for (const FeedCase& c : kFeedCases) {
        SCOPED_TRACE(c.name);
        AdFeed feed = ReadAdFeed(c.body);
        EXPECT_EQ(feed.outcome, c.outcome);
        // Stops this test on a wrong size, since the next line reads the first element.
        ASSERT_EQ(feed.ads.size(), c.count);
        if (c.count > 0) EXPECT_EQ(feed.ads[0].id, c.firstId);
        EXPECT_EQ(feed.frequencySeconds, c.frequencySeconds);
    }
}

TEST(ReadAdFeed, EveryElementGivesOneAdInOrderWithTextDefaults) {
    // Five elements: a complete object, a string, an object whose description and link have the
    // wrong type, an array and a null. None is skipped, so positions in the result match positions
    // in the feed.
    AdFeed feed = ReadAdFeed(
        "{\"ads\":[{\"id\":3,\"image_url\":\"https://cdn.example/a.png\",\"link_url\":"
        "\"https://shop.example/?a=1&b=2\",\"description\":\"Caf\xC3\xA9 \\\"deal\\\"\"},"
        "\"text\",{\"id\":3,\"description\":7,\"link_url\":null},[1],null],"
        "\"frequency_seconds\":45}");
    ASSERT_EQ(feed.outcome, FeedOutcome::WithAds);
    ASSERT_EQ(feed.ads.size(), 5u);
    EXPECT_EQ(feed.ads[0].id, 3);
    EXPECT_EQ(feed.ads[0].image_url, "https://cdn.example/a.png");
    EXPECT_EQ(feed.ads[0].link_url, "https://shop.example/?a=1&b=2");
    EXPECT_EQ(feed.ads[0].description, "Caf\xC3\xA9 \"deal\"");
    for (size_t i = 1; i < feed.ads.size(); i++) {
        SCOPED_TRACE(i);
        // Index 2 is the only later element with an id. It repeats the 3 of the first ad, which
        // shows that equal ids are not merged.
        EXPECT_EQ(feed.ads[i].id, i == 2 ? 3 : 0);
        EXPECT_EQ(feed.ads[i].image_url, "");
        EXPECT_EQ(feed.ads[i].link_url, "");
        EXPECT_EQ(feed.ads[i].description, "");
    }
    EXPECT_EQ(feed.frequencySeconds, 45);
}

// ---- Out of memory --------------------------------------------------------------------

// Longer than a string keeps inline, so that copying one allocates.
static const string kLongText(64, 'L');

// Memory runs out at each allocation of a reading in turn, the reader's own and the copies
// of the texts: every one of them gives the failure outcome and nothing of the answer, and leaves no tree
// behind for LeakSanitizer to find.
TEST(ClassifySignInAnswer, OutOfMemoryAnywhereReadsAsUnreadable) {
    const struct {
        const char* name;
        string body;
        SignInOutcome outcome;  // with enough memory
    } cases[] = {
        {"token", "{\"token\":\"" + kLongText + "\"}", SignInOutcome::Accepted},
        {"error", "{\"token\":\"t\",\"error\":\"" + kLongText + "\"}", SignInOutcome::Refused},
        {"neither member", "{\"status\":\"ok\"}", SignInOutcome::Unexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInAnswer whole;
        const long allocations =
            ReadingAllocations(0, [&] { whole = ClassifySignInAnswer(c.body); });
        ASSERT_EQ(whole.outcome, c.outcome);
        ASSERT_GT(allocations, 0);
        for (long failAt = 1; failAt <= allocations; ++failAt) {
            SignInAnswer answer = {SignInOutcome::Accepted, "unset"};
            ReadingAllocations(failAt, [&] { answer = ClassifySignInAnswer(c.body); });
            EXPECT_EQ(answer.outcome, SignInOutcome::Unreadable) << "allocation " << failAt;
            EXPECT_EQ(answer.text, "") << "allocation " << failAt;
        }
    }
}

TEST(ReadAdFeed, OutOfMemoryAnywhereReadsAsNoFeed) {
    string ads;
    for (int id = 1; id <= 3; ++id)
        ads += (id > 1 ? "," : "") + ("{\"id\":" + std::to_string(id)) + ",\"image_url\":\"" +
               kLongText + "\",\"link_url\":\"https://" + kLongText + "\",\"description\":\"" +
               kLongText + "\"}";
    const string body = "{\"ads\":[" + ads + "],\"frequency_seconds\":30}";
    AdFeed whole;
    const long allocations = ReadingAllocations(0, [&] { whole = ReadAdFeed(body); });
    ASSERT_EQ(whole.ads.size(), 3u);
    ASSERT_EQ(whole.frequencySeconds, 30);
    for (long failAt = 1; failAt <= allocations; ++failAt) {
        AdFeed feed;
        feed.frequencySeconds = 7;
        ReadingAllocations(failAt, [&] { feed = ReadAdFeed(body); });
        EXPECT_EQ(feed.outcome, FeedOutcome::NoFeed) << "allocation " << failAt;
        EXPECT_TRUE(feed.ads.empty()) << "allocation " << failAt;
        EXPECT_EQ(feed.frequencySeconds, 90) << "allocation " << failAt;
    }
}

// ---- Number conversions ---------------------------------------------------------------

TEST(AdIdFromNumber, TruncatesTowardZeroAndMapsTheRestToSmallest) {
    const double inf = std::numeric_limits<double>::infinity();
    // The range is judged after the fraction is cut: 2147483647.9 still gives INT32_MAX, while
    // 2147483648.0 is out of range and gives INT32_MIN. Infinities and NaN end there too, so an
    // INT32_MIN id can mean either that exact number or one that has no int32_t value.
    struct {
        double value;
        int32_t id;
    } cases[] = {
        {0, 0},
        {-0.0, 0},
        {12.9, 12},
        {-4.5, -4},
        {0.5, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {1e12, INT32_MIN},
        {-1e12, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {std::nan(""), INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AdIdFromNumber(c.value), c.id);
    }
}

TEST(RotationPeriodMs, SecondsTimesThousandClampedToTimerMaximum) {
    // The clamp starts between two neighbouring rows: 2147483 seconds make 2147483000 ms, still
    // below 0x7FFFFFFF, which is 2147483647, while 2147484 seconds would make 2147484000.
    // INT32_MAX times 1000 does not fit in 32 bits, so a product that wrapped around would miss
    // the expected maximum. Zero and negative seconds give the same 90000 ms as a period of 90.
    struct {
        int32_t seconds;
        uint32_t ms;
    } cases[] = {
        {1, 1000},
        {30, 30000},
        {90, 90000},
        {2147483, 2147483000u},
        {2147484, 0x7FFFFFFFu},
        {INT32_MAX, 0x7FFFFFFFu},
        {0, 90000},
        {-3, 90000},
        {INT32_MIN, 90000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(RotationPeriodMs(c.seconds), c.ms);
    }
}
