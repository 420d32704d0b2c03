#include "kezApp_RatesPage.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace kez {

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
    chart->addAxis(FTimeAxis, Qt::AlignBottom);
    chart->addAxis(FValueAxis, Qt::AlignLeft);
    for (int i = 0; i < 4; ++i) {
        FSeries[i] = new QLineSeries;
        FSeries[i]->setName(Names[i]);
        chart->addSeries(FSeries[i]);
        FSeries[i]->attachAxis(FTimeAxis);
        FSeries[i]->attachAxis(FValueAxis);
    }
    chartRates = new QChartView(chart, this);
    chartRates->setObjectName("chartRates");
    chartRates->setRenderHint(QPainter::Antialiasing);
    lblRates = new QLabel(this);
    lblRates->setObjectName("lblRates");
    auto* page = new QVBoxLayout(this);
    page->addWidget(lblRates);
    page->addWidget(chartRates, 1);

    FLast = FCounter.Counts();
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, [this] { Sample(); });
    FTimer.start();
}

void TkezRatesPage::Count(bool aSent, TkezAMQPFrame& aFrame, bool aArgumentsRead) {
    std::lock_guard guard(aSent ? FOutLock : FInLock);
    FCounter.CountFrame(aFrame, aSent, aArgumentsRead);
}

void TkezRatesPage::ResetConnection() {
    std::scoped_lock guard(FInLock, FOutLock);
    FCounter.ResetConnection();
}

void TkezRatesPage::Sample() {
    const TkezRateCounter::TCounts now = FCounter.Counts();
    const uint64_t rates[] = {now.Published - FLast.Published, now.Confirmed - FLast.Confirmed,
                              now.Delivered - FLast.Delivered, now.Acknowledged - FLast.Acknowledged};
    FLast = now;
    ++FSecond;
    double highest = 10;
    for (int i = 0; i < 4; ++i) {
        QLineSeries* series = FSeries[i];
        series->append(FSecond, static_cast<double>(rates[i]));
        if (series->count() > RatesWindowSeconds + 1)
            series->removePoints(0, series->count() - RatesWindowSeconds - 1);
        for (const QPointF& point : series->points())
            highest = std::max(highest, point.y());
    }
    FTimeAxis->setRange(FSecond - RatesWindowSeconds, FSecond);
    FTimeAxis->setTitleText("seconds since the window opened");
    FValueAxis->setRange(0, highest * 1.1);
    lblRates->setText(QString("Now: %1 published/s, %2 confirmed/s, %3 delivered/s, %4 acknowledged/s")
                          .arg(rates[0])
                          .arg(rates[1])
                          .arg(rates[2])
                          .arg(rates[3]));
}

} // namespace kez
