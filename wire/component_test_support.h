#ifndef TOLVA_WIRE_COMPONENT_TEST_SUPPORT_H_
#define TOLVA_WIRE_COMPONENT_TEST_SUPPORT_H_

// Fixtures shared by the component stream and text tests (tests only).

#include <functional>
#include <string>

#include "wire/component_stream_writer.h"

namespace tolva::test_support {

// The stream of "object T", one property P with the value that `value` writes, "end".
inline std::string OnePropertyStream(const std::function<void(ComponentStreamWriter&)>& value) {
  std::string s;
  ComponentStreamWriter w(s);
  w.WriteSignature();
  w.WriteObjectHeader("T", "");
  w.WritePropertyName("P");
  value(w);
  w.WriteEndMarker();
  w.WriteEndMarker();
  return s;
}

// The text of that stream, given the text of the value.
inline std::string OnePropertyText(const std::string& value_text) {
  return "object T\r\n  P = " + value_text + "\r\nend\r\n";
}

}  // namespace tolva::test_support

#endif  // TOLVA_WIRE_COMPONENT_TEST_SUPPORT_H_
