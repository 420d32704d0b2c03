// The rates page counts each message in the second its frame passed, whenever the chart looks: a GUI thread
// held up for seconds must not turn steady traffic into one spike.
#include "WindowFixture.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>

#include <cmath>

using namespace kez;
using namespace kez::test;

namespace {

std::vector<double> Points(const TfrmClientPROTOCOL& aWindow, int aSeries) {
    auto* series = qobject_cast<QLineSeries*>(aWindow.RatesPage->chartRates->chart()->series().at(aSeries));
    std::vector<double> values;
    for (const QPointF& point : series->points())
        values.push_back(point.y());
    return values;
}

TEST_F(WindowTest, RatesCountEachSecondWhatPassedInItThoughTheGuiThreadWasHeld) {
    ASSERT_TRUE(Start());
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: MyChannel"));
    // The GUI thread publishes about a thousand a second for 2.5 s without once returning to its event
    // loop, as a long command would: the chart's timer cannot fire meanwhile.
    // A publish at most every millisecond, never catching up in a burst: a slow start (a sanitizer's) must
    // not crowd one second.
    const auto start = std::chrono::steady_clock::now();
    int published = 0;
    for (auto next = start; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500);) {
        Window->AMQP->PublishMessage("MyChannel", "amq.direct", "nowhere", "r", false, false);
        ++published;
        next = std::max(next + std::chrono::milliseconds(1), std::chrono::steady_clock::now());
        while (std::chrono::steady_clock::now() < next) {}
    }
    const auto sum = [&] {
        double total = 0;
        for (const double value : Points(*Window, 0))
            total += value;
        return total;
    };
    ASSERT_TRUE(PumpUntil([&] { return sum() >= published; }, 5000)) << sum() << " of " << published;
    EXPECT_EQ(sum(), published);
    // Spread over the three or four seconds they went in: counted when the chart looked, they would all be
    // in one.
    const std::vector<double> points = Points(*Window, 0);
    EXPECT_LE(*std::max_element(points.begin(), points.end()), published * 0.6)
        << testing::PrintToString(points);

    // Ticks at round numbers, and the totals beside the rates.
    auto* axis = qobject_cast<QValueAxis*>(Window->RatesPage->chartRates->chart()->axes(Qt::Vertical).at(0));
    const double step = (axis->max() - axis->min()) / (axis->tickCount() - 1);
    const double power = std::pow(10, std::floor(std::log10(step)));
    EXPECT_THAT(step / power, testing::AnyOf(1.0, 2.0, 5.0)) << step;
    EXPECT_THAT(Window->RatesPage->lblRatesTotal->text().toStdString(),
                testing::StartsWith("Total: " + std::to_string(published) + " published"));
}

} // namespace
