#include "bus/access_refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::bus {
namespace {

// The broker's words as they come, and whether a SEND to "/topic/..." or to
// "/exchange/amq.direct/..." needs what they name.
TEST(AccessRefusal, SaysWhatWasRefusedAndWhetherAnAnswerTextNeedsIt) {
  struct Case {
    std::string body;
    bool refusal;
    AccessRefusal read;
    bool topic_needs;
    bool direct_needs;
  };
  const Case cases[] = {
      {"ACCESS_REFUSED - access to exchange 'amq.direct' in vhost '/' refused for user 'pel'",
       true,
       {"", "exchange 'amq.direct' in vhost '/'", "pel"},
       false,
       true},
      {"ACCESS_REFUSED - access to exchange 'amq.topic' in vhost '/' refused for user 'pel'",
       true,
       {"", "exchange 'amq.topic' in vhost '/'", "pel"},
       true,
       false},
      // A broker that authorises topics by routing key, and names the right.
      {"ACCESS_REFUSED - write access to topic 'r' in exchange 'amq.topic' in vhost 'h' "
       "refused for user 'a b'",
       true,
       {"write", "topic 'r' in exchange 'amq.topic' in vhost 'h'", "a b"},
       true,
       false},
      {"ACCESS_REFUSED - access to queue 'stomp-subscription-x' in vhost '/' refused for user "
       "'pel'",
       true,
       {"", "queue 'stomp-subscription-x' in vhost '/'", "pel"},
       false,
       false},
      {"PRECONDITION_FAILED - message size 9 is larger than configured max size 8",
       false,
       {},
       false,
       false},
      {"ACCESS_REFUSED - Login was refused using authentication mechanism PLAIN",
       false,
       {},
       false,
       false},
      {"ACCESS_REFUSED - access to exchange 'amq.direct", false, {}, false, false},
      {"ACCESS_REFUSED - refused for user 'x' access to '", false, {}, false, false},
      {"", false, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::optional<AccessRefusal> read = ReadAccessRefusal(c.body);
    ASSERT_EQ(read.has_value(), c.refusal);
    if (!read) continue;
    EXPECT_EQ(read->right, c.read.right);
    EXPECT_EQ(read->resource, c.read.resource);
    EXPECT_EQ(read->user, c.read.user);
    EXPECT_EQ(RefusalConcerns(*read, "/topic/tolva-pelmo-sarn-private-R"), c.topic_needs);
    EXPECT_EQ(RefusalConcerns(*read, "/exchange/amq.direct/R"), c.direct_needs);
  }
}

}  // namespace
}  // namespace tolva::bus
