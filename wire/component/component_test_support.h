#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_TEST_SUPPORT_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_TEST_SUPPORT_H_

// Fixtures shared by the component stream and text tests (tests only).

#include <functional>
#include <string>

#include "wire/component/component_stream_writer.h"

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

// The start of an answered table's stream, written by hand so that the converters are
// checked against the layout itself rather than against the dataset streaming: "TPF0",
// object TClientDataSet with Active, Aggregates, Params and the binary Data value, and the
// end of its properties. The caller writes the field objects and the two end markers.
inline void WriteClientDataSetStart(ComponentStreamWriter& w, const std::string& data) {
  w.WriteSignature();
  w.WriteObjectHeader("TClientDataSet", "");
  w.WritePropertyName("Active");
  w.WriteBoolean(true);
  w.WritePropertyName("Aggregates");
  w.BeginCollection();
  w.EndCollection();
  w.WritePropertyName("Params");
  w.BeginCollection();
  w.EndCollection();
  w.WritePropertyName("Data");
  w.WriteBinary(data);
  w.WriteEndMarker();
}

}  // namespace tolva::test_support

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_TEST_SUPPORT_H_
