#include "bus/answer_item.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::bus {
namespace {

using namespace std::string_literals;

TEST(AnswerItem, SplitsIntoTopicAndDecodedText) {
  struct Case {
    std::string item;
    std::string topic;
    std::string text;
  };
  const Case cases[] = {
      {MakeAnswerItem("tolva-pelmo-sarn-private-R", "A:B\r\nC\xA1"), "tolva-pelmo-sarn-private-R",
       "A:B\r\nC\xA1"},
      {MakeAnswerItem("t", "H:", "\x01\x02\x03\x04"), "t", "H:AQIDBA=="},  // head + Base64 payload
      {"t:", "t", ""},              // ends right after its colon: the empty text
      {"t:Zm9v=", "t", ""},         // Base64 length not a multiple of 4: the empty text
      {"topic", "topic", ""},       // no colon: all topic, field 2 is " " and decodes to ""
      {"t:Zm9v:Zm9v", "t", "foo"},  // only field 2 counts
  };
  for (const auto& c : cases) {
    AnswerItem a = SplitAnswerItem(c.item);
    EXPECT_EQ(a.topic, c.topic) << c.item;
    EXPECT_EQ(a.text, c.text) << c.item;
  }
}

TEST(AnswerItem, TopicDestinationRefusesNamesTheBrokerWouldMisread) {
  struct Case {
    std::string topic;
    const char* destination;  // nullptr: refused
  };
  const Case cases[] = {
      {"tolva-pelmo-sarn-test", "/topic/tolva-pelmo-sarn-test"},
      {"tolva-pelmo-sarn-private- ", "/topic/tolva-pelmo-sarn-private- "},  // missing requester
      {"p-a.b*#%\\\n", "/topic/p-a.b*#%\\\n"},  // escaped on the wire, taken literally
      {"p-\xA1", "/topic/p-\u0E01"},            // 8-bit name in UTF-8
      {"/exchange/amq.topic/k", "/exchange/amq.topic/k"},
      {"", nullptr},
      {"p-a/b", nullptr},
      {"p-../x", nullptr},
      {"p-\0x"s, nullptr},
  };
  for (const auto& c : cases) {
    auto d = TopicDestination(c.topic);
    if (c.destination == nullptr) {
      EXPECT_FALSE(d.has_value()) << c.topic;
    } else {
      EXPECT_EQ(d.value_or("(refused)"), c.destination) << c.topic;
    }
  }
}

}  // namespace
}  // namespace tolva::bus
