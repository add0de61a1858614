// The one-line output of the command-line check.
#include <gtest/gtest.h>

#include <sstream>

#include "ntp/run_check.h"

namespace hr {
namespace {

NtpQuery answering(std::int64_t offset, std::int64_t delay, std::string* seen = nullptr,
                   std::chrono::nanoseconds* timeout = nullptr) {
    return [=](std::string_view server, std::chrono::nanoseconds t) {
        if (seen) *seen = std::string(server);
        if (timeout) *timeout = t;
        NtpSample s;
        s.stratum = 8;
        s.reference = "127.127.1.1";
        s.offset_ns = offset;
        s.delay_ns = delay;
        return NtpResult::success(s);
    };
}

TEST(SntpCheck, SuccessLine) {
    // Values are nanoseconds, shown to three decimals of a millisecond: 1'234'567 ns prints +1.235
    // ms and 9'999'999 ns prints 10.000 ms. An offset of -1 ns prints -0.000, so the offset keeps
    // its sign even when it rounds to zero.
    struct Case {
        std::int64_t offset, delay;
        const char* numbers;
    } cases[] = {
        {1'234'567, 123'456, "offset +1.235 ms delay 0.123 ms"},
        {-500'000, 0, "offset -0.500 ms delay 0.000 ms"},
        {0, 9'999'999, "offset +0.000 ms delay 10.000 ms"},
        {2'500'000'000, 1'000, "offset +2500.000 ms delay 0.001 ms"},
        {-1, 1, "offset -0.000 ms delay 0.000 ms"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        std::string seen;
        std::chrono::nanoseconds timeout{};
        const int code = run_check(" 127.0.0.1:4123 ", out, err, answering(c.offset, c.delay, &seen, &timeout));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out.str(), std::string(" 127.0.0.1:4123 : stratum 8 ref 127.127.1.1 ") + c.numbers + "\n");
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(seen, " 127.0.0.1:4123 ") << "the text goes to the query untouched";
        // Every case expects the query to get a three-second timeout.
        EXPECT_EQ(timeout, std::chrono::seconds(3));
    }
}

TEST(SntpCheck, FailureLine) {
    std::ostringstream out, err;
    const int code = run_check("127.0.0.1:9", out, err, [](std::string_view, std::chrono::nanoseconds) {
        return NtpResult::failure("no reply");
    });
    // A failed query gives exit code 1, leaves standard output empty, and writes the server text,
    // a colon and the error to standard error.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "127.0.0.1:9: no reply\n");

    // The real query with an empty text fails before touching the network.
    std::ostringstream out2, err2;
    // Without a query argument run_check uses its default query.
    EXPECT_EQ(run_check("", out2, err2), 1);
    EXPECT_EQ(err2.str(), ": no server set\n");
    EXPECT_EQ(out2.str(), "");
}

}  // namespace
}  // namespace hr
