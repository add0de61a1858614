// Against a real NTP server: a private chronyd on loopback, measured beside
// chrony's own client (`chronyd -Q`) in the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "ntp/run_check.h"
#include "ntp/sntp.h"
#include "support/ntp_test_support.h"

namespace hr {
namespace {

using namespace std::chrono_literals;
using ntptest::ChronyServer;

constexpr double MS = 1e6;

#define START_CHRONY(var, ...)                                       \
    if (ntptest::chronyd_path().empty()) GTEST_SKIP() << "no chronyd"; \
    ChronyServer var{__VA_ARGS__};                                   \
    ASSERT_TRUE(var.ready()) << var.failure()

void expect_local_server(const NtpResult& r, const std::string& what) {
    ASSERT_TRUE(r.ok()) << what << ": " << r.error;
    EXPECT_EQ(r.sample->stratum, 8) << what;
    EXPECT_EQ(r.sample->reference, "127.127.1.1") << what;
    EXPECT_GE(r.sample->delay_ns, 0) << what;
}

// On a busy machine one exchange can be stretched on one side; the error that
// adds to the offset is at most half the delay. Like the service, keep the
// sample with the smallest delay.
NtpResult best_of(const std::string& server, int n = 5) {
    NtpResult best = query_server(server, 3s);
    for (int i = 1; i < n && best.ok(); ++i) {
        NtpResult r = query_server(server, 3s);
        if (!r.ok() || r.sample->delay_ns < best.sample->delay_ns) best = std::move(r);
    }
    return best;
}

// chrony's client reports no delay to choose by: take the median of three runs.
std::optional<double> reference_offset_ms(std::uint16_t port) {
    std::vector<double> v;
    for (int i = 0; i < 3; ++i)
        if (auto o = ntptest::chronyd_reference_offset_ms("127.0.0.1", port)) v.push_back(*o);
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(SntpChrony, QueriesOverIpv4AndIpv6) {
    START_CHRONY(chrony);
    const std::string port = std::to_string(chrony.port());
    for (const std::string& server : {"127.0.0.1:" + port, "[::1]:" + port, " localhost:" + port + " "}) {
        const NtpResult r = best_of(server);
        expect_local_server(r, server);
        if (!r.ok()) continue;
        EXPECT_LE(std::abs(double(r.sample->offset_ns)), 1 * MS) << server;
        EXPECT_LT(r.sample->delay_ns, 100 * MS) << server;
    }

    const NtpResult ours = best_of("127.0.0.1:" + port);
    const auto reference = reference_offset_ms(chrony.port());
    ASSERT_TRUE(ours.ok()) << ours.error;
    ASSERT_TRUE(reference) << "chronyd -Q measured nothing";
    const double ours_ms = double(ours.sample->offset_ns) / MS;
    std::printf("offset against chronyd on 127.0.0.1:%u: query_server %+.6f ms, chronyd -Q %+.6f ms\n",
                unsigned(chrony.port()), ours_ms, *reference);
    RecordProperty("query_server_offset_ms", std::to_string(ours_ms));
    RecordProperty("chronyd_q_offset_ms", std::to_string(*reference));
    EXPECT_NEAR(ours_ms, *reference, 1.0);
}

TEST(SntpChrony, ServerClockAheadThroughFaketime) {
    if (!ntptest::faketime_available()) GTEST_SKIP() << "no libfaketime";
    START_CHRONY(chrony, "+2.5s");
    const std::string port = std::to_string(chrony.port());
    for (const std::string& server : {"127.0.0.1:" + port, "[::1]:" + port}) {
        const NtpResult r = best_of(server);
        expect_local_server(r, server);
        if (r.ok()) {
            EXPECT_NEAR(double(r.sample->offset_ns) / MS, 2500.0, 2.0) << server;
        }
    }
    const NtpResult ours = best_of("127.0.0.1:" + port);
    const auto reference = reference_offset_ms(chrony.port());
    ASSERT_TRUE(ours.ok()) << ours.error;
    ASSERT_TRUE(reference);
    const double ours_ms = double(ours.sample->offset_ns) / MS;
    std::printf("offset against chronyd +2.5s on 127.0.0.1:%u: query_server %+.6f ms, chronyd -Q %+.6f ms\n",
                unsigned(chrony.port()), ours_ms, *reference);
    RecordProperty("faketime_query_server_offset_ms", std::to_string(ours_ms));
    RecordProperty("faketime_chronyd_q_offset_ms", std::to_string(*reference));
    EXPECT_NEAR(*reference, 2500.0, 2.0);
    EXPECT_NEAR(ours_ms, *reference, 2.0);
}

// "<server>: stratum 8 ref 127.127.1.1 offset +0.012 ms delay 0.034 ms"
// A single exchange: the offset may be off by up to half its delay.
void expect_check_line(const std::string& line, const std::string& server, double offset_ms, double tolerance_ms) {
    const std::regex shape(R"(^(.*): stratum 8 ref 127\.127\.1\.1 offset ([+-]\d+\.\d{3}) ms delay (\d+\.\d{3}) ms\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_EQ(m[1].str(), server);
    const double delay = std::strtod(m[3].str().c_str(), nullptr);
    EXPECT_NEAR(std::strtod(m[2].str().c_str(), nullptr), offset_ms, tolerance_ms + delay / 2) << line;
}

TEST(SntpChrony, RunCheckPrintsOneLine) {
    START_CHRONY(chrony);
    const std::string server = "[::1]:" + std::to_string(chrony.port());
    std::ostringstream out, err;
    EXPECT_EQ(run_check(server, out, err), 0);
    EXPECT_EQ(err.str(), "");
    expect_check_line(out.str(), server, 0.0, 1.0);
}

#ifdef HR_PROGRAM
// The real program's --check-ntp, with a settings file naming loopback servers.
class SntpProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("hr-ntp-prog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(std::rand()));
        std::filesystem::create_directories(dir_);
        // Not the built-in main server, so that a check without a server shows which one it asked.
        std::ofstream(dir_ / "settings.json") << R"({"server": "127.0.0.2", "backup": "::1", "next_id": 1, "clocks": []})";
        env_ = {"HALVORAN_RACK_CONFIG=" + (dir_ / "settings.json").string()};
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ntptest::ProcessResult check(const std::vector<std::string>& args) {
        std::vector<std::string> argv{HR_PROGRAM, "--check-ntp"};
        argv.insert(argv.end(), args.begin(), args.end());
        return ntptest::run_process(argv, env_, 20000);
    }
    std::filesystem::path dir_;
    std::vector<std::string> env_;
};

TEST_F(SntpProgram, CheckNtpAgainstChrony) {
    START_CHRONY(chrony);
    for (const std::string& server :
         {"127.0.0.1:" + std::to_string(chrony.port()), "[::1]:" + std::to_string(chrony.port())}) {
        const auto r = check({server});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_check_line(r.out, server, 0.0, 1.0);
    }
}

TEST_F(SntpProgram, CheckNtpWithoutAServerAsksTheBuiltInMainServer) {
    // The built-in main server, 127.0.0.1, on the standard port: a chronyd of
    // our own there, IPv4 only. The settings name 127.0.0.2, where nobody
    // answers, so only the built-in server can give the line.
    if (ntptest::chronyd_path().empty()) GTEST_SKIP() << "no chronyd";
    // Port 123 may be the machine's own time server: where we may, run this
    // test again in a network namespace of its own, whose loopback is ours.
    if (!std::getenv("HR_TEST_OWN_NETWORK") && std::system("unshare -n true >/dev/null 2>&1") == 0) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const auto r = ntptest::run_process(
            {"/usr/bin/unshare", "-n", "/bin/sh", "-c", "PATH=$PATH:/usr/sbin:/sbin ip link set lo up && exec \"$0\" \"$1\"", self,
             "--gtest_filter=SntpProgram." + name},
            {"HR_TEST_OWN_NETWORK=1"}, 60000);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }
    if (!ntptest::loopback_v4_port_free(123)) GTEST_SKIP() << "127.0.0.1 port 123 is taken or not ours to bind";
    ChronyServer chrony{"", 123};
    if (!chrony.ready() && !ntptest::loopback_v4_port_free(123)) GTEST_SKIP() << "port 123 was taken meanwhile";
    ASSERT_TRUE(chrony.ready()) << chrony.failure();
    const auto r = check({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("127.0.0.1: ", 0), 0u) << r.out;
    expect_check_line(r.out, "127.0.0.1", 0.0, 1.0);
}

TEST_F(SntpProgram, CheckNtpFailures) {
    std::uint16_t closed = 0;
    {
        platform::UdpSocket s;
        ASSERT_EQ(s.open(false), 0);
        ASSERT_EQ(s.bind(ntptest::loopback_v4(0)), 0);
        closed = s.local_address()->port;
    }
    const std::string server = "127.0.0.1:" + std::to_string(closed);
    const auto r = check({server, "ignored"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, server + ": " + platform::os_error_text(ECONNREFUSED) + "\n");

    const auto empty = check({""});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, ": no server set\n");

    const auto bad_port = check({"localhost:ntp"});
    EXPECT_EQ(bad_port.exit_code, 1);
    EXPECT_EQ(bad_port.err, "localhost:ntp: cannot find localhost:ntp\n");
}
#endif

}  // namespace
}  // namespace hr
