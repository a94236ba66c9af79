#include "bus/received_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::bus {
namespace {

// A field is exact when no '?' the conversion put in lies in it or before it: a '?' the peer
// sent is its own, and a field the text does not have is the server's marker.
TEST(ReceivedText, TellsWhichFieldsCameThroughExactly) {
  const struct {
    const char* utf8;
    const char* text;  // in the code page
    bool field_exact[4];  // fields 1 to 4
  } cases[] = {
      {"K:c:?", "K:c:?", {true, true, true, true}},  // field 4 is missing
      {"K:c:?:\xF0\x9F\x98\x80", "K:c:?:?", {true, true, true, false}},
      {"K:c:?:a\xFF", "K:c:?:a?", {true, true, true, false}},
      {"K:c:\xC3\xA9:x", "K:c:?:x", {true, true, false, false}},  // after it: not vouched for
      {"K:c:?\xC3\xA9", "K:c:??", {true, true, false, true}},
      {"K:\xE0\xB8\x81:\xE4\xB8\xAD", "K:\xA1:?", {true, true, false, true}},  // Thai, Chinese
      {":K:c:\xC3\xA9", ":K:c:?", {true, true, false, true}},  // one leading colon is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const ReceivedText received = ReceivedText::FromUtf8(c.utf8);
    EXPECT_EQ(received.text, c.text);
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(received.FieldExact(n), c.field_exact[n - 1]) << "field " << n;
    }
    EXPECT_EQ(received.exact, received.exact_length == received.text.size());
  }
  // A text marked not exact without saying how far it is vouches for none of its fields.
  const ReceivedText unmeasured{"K:c:?", false};
  EXPECT_FALSE(unmeasured.FieldExact(1));
  EXPECT_FALSE(unmeasured.FieldExact(3));
}

}  // namespace
}  // namespace tolva::bus
