// The rule that takes a silent peer for dead, on its own times in milliseconds.
#include "kezBase_DeadPeerRule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kez;

namespace {

// 'S' a keep-alive sent, 'H' the peer heard, 'C' a check that must find the peer alive, 'D' one that must
// find it dead.
struct TStep {
    char What;
    int64_t AtMs;
};
struct TRuleCase {
    const char* Name;
    int64_t IntervalMs;
    int64_t TimeoutMs;
    std::vector<TStep> Steps;
};
void PrintTo(const TRuleCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class DeadPeerRule : public testing::TestWithParam<TRuleCase> {};

TEST_P(DeadPeerRule, JudgesThePeerAtEachCheck) {
    const TRuleCase& c = GetParam();
    TkezDeadPeerRule rule(c.IntervalMs, c.TimeoutMs);
    for (const TStep& step : c.Steps) {
        switch (step.What) {
        case 'S': rule.Sent(step.AtMs); break;
        case 'H': rule.Heard(step.AtMs); break;
        default: EXPECT_EQ(rule.Dead(step.AtMs), step.What == 'D') << "check at " << step.AtMs << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    , DeadPeerRule,
    testing::Values(
        TRuleCase{"NothingSentIsNeverDead", 1000, 1000, {{'C', 0}, {'C', 60000}}},
        TRuleCase{"WithoutATimeoutNobodyDies", 1000, 0, {{'S', 0}, {'C', 60000}}},
        TRuleCase{"AnAnswerAfterThePingKeepsItAlive", 1000, 1000, {{'S', 0}, {'H', 500}, {'C', 60000}}},
        TRuleCase{
            "OneHeardJustBeforeThePingCountsAsAnAnswer", 1000, 1000, {{'H', 600}, {'S', 1000}, {'C', 9000}}},
        TRuleCase{"OneHeardATimeOutBeforeThePingDoesNot", 1000, 1000, {{'H', 0}, {'S', 1000}, {'D', 2000}}},
        // Pings no more often than the time-out: counted from the last ping, to the millisecond.
        TRuleCase{"UnansweredDiesExactlyAtTheTimeOut", 1000, 1000, {{'S', 0}, {'C', 999}, {'D', 1000}}},
        TRuleCase{
            "RarePingsCountFromTheLastOne", 5000, 1000, {{'S', 0}, {'S', 5000}, {'C', 5999}, {'D', 6000}}},
        // Pings more often than the time-out: counted from the first unanswered one.
        TRuleCase{"FrequentPingsCountFromTheFirstUnanswered",
                  1000,
                  3000,
                  {{'S', 0}, {'S', 1000}, {'S', 2000}, {'C', 2999}, {'D', 3000}}},
        TRuleCase{"AnAnswerStartsTheCountAfresh",
                  1000,
                  3000,
                  {{'S', 0}, {'H', 500}, {'C', 600}, {'S', 4000}, {'S', 5000}, {'C', 6999}, {'D', 7000}}}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Silence, as the AMQP component judges a peer without a time-out of its own: from the connection's start
// until the peer is first heard, then from the last time it was.
TEST(DeadPeerSilence, CountsFromTheResetUntilThePeerIsHeardThenFromTheLastHearing) {
    TkezDeadPeerRule rule;
    rule.Heard(100);
    rule.Reset(5000);
    EXPECT_EQ(rule.SilenceMs(9000), 4000);
    rule.Heard(9500);
    rule.Sent(9800); // keep-alives going out break no silence
    EXPECT_EQ(rule.SilenceMs(12000), 2500);
}

} // namespace
