// The received page's filter against the tests' broker: by routing key, any property, a header (by name or
// name=value) and body text, kept as the bound drops rows and as new messages come.
#include "ReceivedFixture.h"
#include "kezApp_FieldText.h"

#include <QComboBox>
#include <QSpinBox>

using namespace kez;
using namespace kez::test;

namespace {

class ReceivedFilterTest : public ReceivedTest {
protected:
    void SetUp() override {
        ReceivedTest::SetUp();
        ASSERT_TRUE(Window->AMQP->BindQueueEx(Channel, Queue, "amq.topic", "#", false, ReceivedTimeout));
    }
    void PublishTopic(const std::string& aKey, const std::string& aBody, const std::string& aMessageId,
                      const std::string& aTenant) {
        TkezAMQPBasicProperties properties;
        properties.SetMessageId(aMessageId);
        properties.SetHeaderFields({{"tenant", FieldValueOfText("string", aTenant)}});
        (void)Window->AMQP->PublishMessage(Channel, "amq.topic", aKey, &properties, aBody, false, false);
    }
    std::vector<std::string> ShownBodies() const {
        std::vector<std::string> bodies;
        TkezReceivedMessagesModel* rows = Window->ReceivedPage->ReceivedMessages;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (!Window->ReceivedPage->tableReceived->isRowHidden(row))
                bodies.push_back(rows->Item(row)->Body);
        return bodies;
    }
    void Filter(int aField, const QString& aText) {
        Window->ReceivedPage->cmbReceivedFilter->setCurrentIndex(aField);
        Window->ReceivedPage->txtReceivedFilter->setText(aText);
    }
    bool Receive(int aCount) {
        Window->chkConsumeNoAck->setChecked(true);
        Click(Window->btnConsume);
        return PumpUntil([&] { return Window->ReceivedPage->ReceivedMessages->rowCount() == aCount; });
    }
};

TEST_F(ReceivedFilterTest, ShowsOnlyTheMessagesWhosePartHoldsTheTextAsRowsComeAndGo) {
    PublishTopic("orders.created", "first order", "id-1", "acme");
    PublishTopic("orders.paid", "needle in a body", "id-2", "globex");
    PublishTopic("users.new", "a user", "abc-3", "acme-east");
    ASSERT_TRUE(Receive(3));

    using Bodies = std::vector<std::string>;
    const struct {
        int Field;
        const char* Text;
        Bodies Shown;
    } cases[] = {
        {0, "ORDERS", {"first order", "needle in a body"}},
        {1, "abc", {"a user"}},
        {1, "text/plain", {"first order", "needle in a body", "a user"}},
        {2, "tenant=acme", {"first order", "a user"}},
        {2, "tenant=glob", {"needle in a body"}},
        {2, "TEN", {"first order", "needle in a body", "a user"}},
        {2, "region", {}},
        {3, "Needle", {"needle in a body"}},
        {3, "", {"first order", "needle in a body", "a user"}},
    };
    for (const auto& c : cases) {
        Filter(c.Field, c.Text);
        EXPECT_EQ(ShownBodies(), c.Shown) << c.Field << " " << c.Text;
    }
    Filter(0, "orders");
    EXPECT_EQ(Window->ReceivedPage->lblReceivedCount->text(), "3 kept, 2 shown");

    // A new message is filtered as it comes; the bound's dropping keeps each row's own state.
    Window->ReceivedPage->spinKeepMessages->setValue(3);
    PublishTopic("users.gone", "another user", "id-4", "acme");
    PublishTopic("orders.shipped", "shipped", "id-5", "acme");
    ASSERT_TRUE(PumpUntil([&] {
        return Window->ReceivedPage->ReceivedMessages->Item(2) &&
               Window->ReceivedPage->ReceivedMessages->Item(2)->Body == "shipped";
    }));
    EXPECT_EQ(ShownBodies(), (Bodies{"shipped"}));
    Filter(0, "");
    EXPECT_EQ(ShownBodies(), (Bodies{"a user", "another user", "shipped"}));
    EXPECT_EQ(Window->ReceivedPage->lblReceivedCount->text(), "3 kept");
}

} // namespace
