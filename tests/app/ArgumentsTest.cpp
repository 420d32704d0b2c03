// The Arguments tab and the exchange type chooser against the tests' broker: rows reach RabbitMQ with their
// types (read back with rabbitmqctl), a row that is not a value of its type sends nothing, and a declare-ok's
// counts show beside the queues.
#include "../common/CommandOutput.h"
#include "WindowFixture.h"

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

class ArgumentsTest : public WindowTest {
protected:
    void SetUp() override { ASSERT_TRUE(StartWithChannel(Channel)); }
    void TearDown() override {
        Window->AMQP->DeleteQueueEx(Channel, Queue, false, false, false, Timeout);
        Window->AMQP->DeleteExchangeEx(Channel, Exchange, false, false, Timeout);
    }

    // The line of rabbitmqctl's listing aWhat ("list_queues -s name arguments") that starts with aFirst.
    static std::string Listed(const std::string& aWhat, const std::string& aFirst) {
        const std::string listing =
            CommandOutput(std::string(KEZ_TEST_BROKER_SCRIPT " ctl " KEZ_TEST_BROKER_DIR " ") +
                          std::to_string(KEZ_TEST_AMQP_PORT) + " " + aWhat);
        for (size_t at = 0, end; at < listing.size(); at = end + 1) {
            end = listing.find('\n', at);
            if (end == std::string::npos) end = listing.size();
            const std::string line = listing.substr(at, end - at);
            if (line.rfind(aFirst + "\t", 0) == 0) return line;
        }
        return "not listed: " + listing;
    }
    void ChooseArgumentsOf(int aIndex) {
        Window->PageControl2->setCurrentWidget(Window->tabArguments);
        Window->cmbArgumentsFor->setCurrentIndex(aIndex);
    }
    static void SetValue(TkezFieldTableEditor* aEditor, int aRow, const QString& aValue) {
        aEditor->tableFields->item(aRow, 2)->setText(aValue);
    }

    const std::string Channel = UniqueName("ch");
    const std::string Queue = UniqueName("args");
    const std::string Exchange = UniqueName("args-x");
};

TEST_F(ArgumentsTest, RowsReachTheBrokerWithTheirTypesForDeclaresAndBinds) {
    // An exchange of a type chosen from the list, with its alternate exchange.
    Window->cmbExchangeType->setCurrentText("headers");
    EXPECT_EQ(Window->txtExchangeType->text(), "headers");
    ChooseArgumentsOf(0);
    Window->ExchangeArguments->AddKnown("alternate-exchange");
    SetValue(Window->ExchangeArguments, 0, "amq.fanout");
    Type(Window->txtExchangeName, Exchange);
    Click(Window->btnExchangeDeclare);
    ASSERT_TRUE(WaitLine("#AMQP_exchange_declare: [" + Channel + "] " + Exchange));
    EXPECT_EQ(Listed("list_exchanges -s name type arguments", Exchange),
              Exchange + "\theaders\t[{\"alternate-exchange\",\"amq.fanout\"}]");

    // A queue with the common arguments by name and one typed by hand; the chooser counts the rows.
    ChooseArgumentsOf(1);
    for (const char* name : {"x-message-ttl", "x-max-length", "x-overflow", "x-single-active-consumer"})
        Window->QueueArguments->AddKnown(name);
    Window->QueueArguments->AddRow("kez-note", "int64", "-5");
    EXPECT_EQ(Window->cmbArgumentsFor->itemText(1), "Queue.Declare (5)");
    Type(Window->txtQueueName, Queue);
    Click(Window->btnQueueDeclare);
    ASSERT_TRUE(WaitLine("#AMQP_queue_declare: [" + Channel + "] " + Queue));
    EXPECT_EQ(Listed("list_queues -s name arguments", Queue),
              Queue +
                  "\t[{\"x-message-ttl\",60000},{\"x-max-length\",1000},{\"x-overflow\",\"reject-publish\"},"
                  "{\"x-single-active-consumer\",true},{\"kez-note\",-5}]");

    // Bound by headers: any of the binding's headers.
    ChooseArgumentsOf(2);
    Window->BindArguments->AddKnown("x-match");
    SetValue(Window->BindArguments, 0, "any");
    Window->BindArguments->AddRow("kind", "string", "audit");
    Click(Window->btnQueueBind);
    ASSERT_TRUE(WaitLine("#AMQP_queue_bind: [" + Channel + "] " + Queue + " --><-- " + Exchange));
    EXPECT_EQ(Listed("list_bindings -s source_name destination_name arguments", Exchange),
              Exchange + "\t" + Queue + "\t[{\"kind\",\"audit\"},{\"x-match\",\"any\"}]");
}

TEST_F(ArgumentsTest, ARowThatIsNotAValueOfItsTypeSendsNothingAndNamesTheRow) {
    ChooseArgumentsOf(1);
    Window->QueueArguments->AddKnown("x-message-ttl");
    SetValue(Window->QueueArguments, 0, "a minute");
    Type(Window->txtQueueName, Queue);
    const std::string box = ModalBoxText([&] { Click(Window->btnQueueDeclare); });
    EXPECT_THAT(box, testing::HasSubstr("Argument x-message-ttl:"));
    EXPECT_THAT(LastBoxTitle, testing::HasSubstr("Argument x-message-ttl"));
    EXPECT_THAT(Listed("list_queues -s name", Queue), testing::StartsWith("not listed"));
    EXPECT_EQ(CountPrefix("#AMQP_queue_declare:"), 0u);

    Window->QueueArguments->AddRow("", "string", "x");
    SetValue(Window->QueueArguments, 0, "60000");
    EXPECT_THAT(ModalBoxText([&] { Click(Window->btnQueueDeclare); }),
                testing::HasSubstr("Argument row 2 has no name"));
}

TEST_F(ArgumentsTest, ADeclareOkShowsTheQueuesMessageAndConsumerCounts) {
    Type(Window->txtQueueName, Queue);
    Click(Window->btnQueueDeclare);
    ASSERT_TRUE(WaitLine("#AMQP_queue_declare: [" + Channel + "] " + Queue));
    EXPECT_TRUE(PumpUntil([&] {
        return Window->lblQueueDeclareOk->text().toStdString() == Queue + ": 0 messages, 0 consumers";
    })) << Window->lblQueueDeclareOk->text().toStdString();

    for (const char* body : {"one", "two"})
        (void)Window->AMQP->PublishMessage(Channel, "", Queue, std::string(body), false, false);
    Window->chkQueuePassive->setChecked(true);
    // The broker may answer the declare before both publishes are queued: asked again until it has.
    const std::string expected = Queue + ": 2 messages, 0 consumers";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    while (Window->lblQueueDeclareOk->text().toStdString() != expected &&
           std::chrono::steady_clock::now() < deadline) {
        const size_t answers = CountPrefix("#AMQP_queue_declare:");
        Click(Window->btnQueueDeclare);
        ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_queue_declare:") > answers; }));
    }
    EXPECT_EQ(Window->lblQueueDeclareOk->text().toStdString(), expected)
        << Window->lblQueueDeclareOk->text().toStdString();
}

} // namespace
