// The rates page: messages published, confirmed, delivered and acknowledged per second over the last minutes,
// counted from the frames as they pass.
#include "kezApp_ClientWindow.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace kez {

void TfrmClientPROTOCOL::CreateRatesPage() {
    tabRates = new QWidget;
    tabRates->setObjectName("tabRates");
    PageControl1->addTab(tabRates, "Rates");
    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setMargins(QMargins(4, 4, 4, 4));
    static const char* const Names[] = {"published/s", "confirmed/s", "delivered/s", "acknowledged/s"};
    FRatesTimeAxis = new QValueAxis;
    FRatesTimeAxis->setTitleText("seconds");
    FRatesTimeAxis->setLabelFormat("%d");
    FRatesTimeAxis->setRange(-RatesWindowSeconds, 0);
    // A tick every half minute, on whole half minutes.
    FRatesTimeAxis->setTickType(QValueAxis::TicksDynamic);
    FRatesTimeAxis->setTickAnchor(0);
    FRatesTimeAxis->setTickInterval(30);
    FRatesValueAxis = new QValueAxis;
    FRatesValueAxis->setTitleText("messages per second");
    FRatesValueAxis->setLabelFormat("%d");
    FRatesValueAxis->setRange(0, 10);
    chart->addAxis(FRatesTimeAxis, Qt::AlignBottom);
    chart->addAxis(FRatesValueAxis, Qt::AlignLeft);
    for (int i = 0; i < 4; ++i) {
        FRateSeries[i] = new QLineSeries;
        FRateSeries[i]->setName(Names[i]);
        chart->addSeries(FRateSeries[i]);
        FRateSeries[i]->attachAxis(FRatesTimeAxis);
        FRateSeries[i]->attachAxis(FRatesValueAxis);
    }
    chartRates = new QChartView(chart, tabRates);
    chartRates->setObjectName("chartRates");
    chartRates->setRenderHint(QPainter::Antialiasing);
    lblRates = new QLabel(tabRates);
    lblRates->setObjectName("lblRates");
    auto* page = new QVBoxLayout(tabRates);
    page->addWidget(lblRates);
    page->addWidget(chartRates, 1);

    FLastRates = FRates.Counts();
    FRatesTimer.setInterval(1000);
    connect(&FRatesTimer, &QTimer::timeout, this, [this] { SampleRates(); });
    FRatesTimer.start();
}

void TfrmClientPROTOCOL::SampleRates() {
    const TkezRateCounter::TCounts now = FRates.Counts();
    const uint64_t rates[] = {now.Published - FLastRates.Published, now.Confirmed - FLastRates.Confirmed,
                              now.Delivered - FLastRates.Delivered,
                              now.Acknowledged - FLastRates.Acknowledged};
    FLastRates = now;
    ++FRatesSecond;
    double highest = 10;
    for (int i = 0; i < 4; ++i) {
        QLineSeries* series = FRateSeries[i];
        series->append(FRatesSecond, static_cast<double>(rates[i]));
        if (series->count() > RatesWindowSeconds + 1)
            series->removePoints(0, series->count() - RatesWindowSeconds - 1);
        for (const QPointF& point : series->points())
            highest = std::max(highest, point.y());
    }
    FRatesTimeAxis->setRange(FRatesSecond - RatesWindowSeconds, FRatesSecond);
    FRatesTimeAxis->setTitleText("seconds since the window opened");
    FRatesValueAxis->setRange(0, highest * 1.1);
    lblRates->setText(QString("Now: %1 published/s, %2 confirmed/s, %3 delivered/s, %4 acknowledged/s")
                          .arg(rates[0])
                          .arg(rates[1])
                          .arg(rates[2])
                          .arg(rates[3]));
}

} // namespace kez
