/*
 * Draws the rates chart and its two labels from a TkezRateCounter the page owns. The reading and
 * sending threads feed frames in through Count, each under its own direction's lock. A one-second
 * timer calls Sample, which fetches every whole second that has ended since the last sample,
 * appends one point per second to each of four series, trims them to the window and rescales the
 * value axis. ResetConnection holds both locks at once.
 */
#include "kezApp_RatesPage.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace kez {

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least aAtLeast.
double NiceStep(double aAtLeast) {
    // Finds the power of ten at or below aAtLeast, then the first factor reaching it: 37 gives
    // power 10 and step 50, 2 gives power 1 and step 2, and anything under 1 gives 1.
    double power = 1;
    while (power * 10 <= aAtLeast)
        power *= 10;
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= aAtLeast) return factor * power;
    return 10 * power;
}

} // namespace

TkezRatesPage::TkezRatesPage(QWidget* aParent) : QWidget(aParent) {
    setObjectName("tabRates");
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setMargins(QMargins(4, 4, 4, 4));
    static const char* const Names[] = {"published/s", "confirmed/s", "delivered/s", "acknowledged/s"};
    FTimeAxis = new QValueAxis;
    FTimeAxis->setTitleText("seconds");
    FTimeAxis->setLabelFormat("%d");
    FTimeAxis->setRange(-RatesWindowSeconds, 0);
    // A tick every half minute, on whole half minutes.
    FTimeAxis->setTickType(QValueAxis::TicksDynamic);
    FTimeAxis->setTickAnchor(0);
    FTimeAxis->setTickInterval(30);
    FValueAxis = new QValueAxis;
    FValueAxis->setTitleText("messages per second");
    FValueAxis->setLabelFormat("%d");
    FValueAxis->setRange(0, 10);
    FValueAxis->setTickCount(6);
    chart->addAxis(FTimeAxis, Qt::AlignBottom);
    chart->addAxis(FValueAxis, Qt::AlignLeft);
    // Series that run equal (every message published is delivered) lie on one another: each keeps its own
    // colour and dash, the ones drawn first wider, so every one shows.
    static const Qt::PenStyle Dashes[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
    static const QColor Colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c),
                                     QColor(0xff, 0x7f, 0x0e), QColor(0xd6, 0x27, 0x28)};
    for (int i = 0; i < 4; ++i) {
        FSeries[i] = new QLineSeries;
        FSeries[i]->setName(Names[i]);
        // Widths run 5, 4, 3 and 2 in the order of Names.
        QPen pen(Colours[i], 5 - i, Dashes[i]);
        FSeries[i]->setPen(pen);
        chart->addSeries(FSeries[i]);
        FSeries[i]->attachAxis(FTimeAxis);
        FSeries[i]->attachAxis(FValueAxis);
    }
    chartRates = new QChartView(chart, this);
    chartRates->setObjectName("chartRates");
    chartRates->setRenderHint(QPainter::Antialiasing);
    lblRates = new QLabel(this);
    lblRates->setObjectName("lblRates");
    lblRatesTotal = new QLabel(this);
    lblRatesTotal->setObjectName("lblRatesTotal");
    auto* page = new QVBoxLayout(this);
    page->addWidget(lblRates);
    page->addWidget(lblRatesTotal);
    page->addWidget(chartRates, 1);

    // The chart starts at the second the page was built; earlier seconds are never fetched.
    FNextSecond = FCounter.SecondOf(TkezRateCounter::TClock::now());
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, [this] { Sample(); });
    FTimer.start();
}

void TkezRatesPage::Count(bool aSent, TkezAMQPFrame& aFrame, bool aArgumentsRead) {
    // CountFrame needs each direction from one thread at a time. Sends come from several threads,
    // so they wait on the outgoing lock, while received frames take the other lock.
    std::lock_guard guard(aSent ? FOutLock : FInLock);
    FCounter.CountFrame(aFrame, aSent, aArgumentsRead);
}

void TkezRatesPage::ResetConnection() {
    // scoped_lock takes both locks without deadlocking against a Count in either direction, so the
    // reset falls between frames.
    std::scoped_lock guard(FInLock, FOutLock);
    FCounter.ResetConnection();
}

void TkezRatesPage::Sample() {
    // The current second has not ended yet, and Seconds stops before end, so only finished seconds
    // are fetched.
    const int64_t end = FCounter.SecondOf(TkezRateCounter::TClock::now());
    // Only what the chart can show of a long hold-up.
    const int64_t first = std::max(FNextSecond, end - RatesWindowSeconds - 1);
    const std::vector<TkezRateCounter::TCounts> seconds = FCounter.Seconds(first, end);
    // It never moves back, so no second is appended twice.
    FNextSecond = std::max(FNextSecond, end);
    for (size_t s = 0; s < seconds.size(); ++s) {
        const TkezRateCounter::TCounts& c = seconds[s];
        // Each second is plotted at its end: second 219 lands at x 220, and the newest at x end,
        // the axis's right edge.
        const double x = static_cast<double>(first + static_cast<int64_t>(s) + 1);
        const uint64_t rates[] = {c.Published, c.Confirmed, c.Delivered, c.Acknowledged};
        for (int i = 0; i < 4; ++i)
            FSeries[i]->append(x, static_cast<double>(rates[i]));
    }
    double highest = 0;
    for (QLineSeries* series : FSeries) {
        // Keeps 181 points per series, which fill the axis from end − 180 to end. The highest rate
        // is then taken over the visible points only.
        if (series->count() > RatesWindowSeconds + 1)
            series->removePoints(0, series->count() - RatesWindowSeconds - 1);
        for (const QPointF& point : series->points())
            highest = std::max(highest, point.y());
    }
    FTimeAxis->setRange(static_cast<double>(end - RatesWindowSeconds), static_cast<double>(end));
    FTimeAxis->setTitleText("seconds since the window opened");
    // Ticks at round numbers: the top of the axis is the next 1, 2 or 5 times a power of ten above the
    // highest rate, cut in five.
    const double step = NiceStep(std::max(highest * 1.05 / 5, 2.0));
    FValueAxis->setRange(0, step * 5);
    FValueAxis->setTickCount(6);
    // The last finished second, end − 1, feeds the "Now" label.
    const std::vector<TkezRateCounter::TCounts> lastSecond = FCounter.Seconds(end - 1, end);
    const TkezRateCounter::TCounts last =
        lastSecond.empty() ? TkezRateCounter::TCounts{} : lastSecond.front();
    // Totals come from the counter's own counts; Sample takes neither direction lock.
    const TkezRateCounter::TCounts total = FCounter.Counts();
    lblRates->setText(QString("Now: %1 published/s, %2 confirmed/s, %3 delivered/s, %4 acknowledged/s")
                          .arg(last.Published)
                          .arg(last.Confirmed)
                          .arg(last.Delivered)
                          .arg(last.Acknowledged));
    lblRatesTotal->setText(QString("Total: %1 published, %2 confirmed, %3 delivered, %4 acknowledged")
                               .arg(total.Published)
                               .arg(total.Confirmed)
                               .arg(total.Delivered)
                               .arg(total.Acknowledged));
}

} // namespace kez
