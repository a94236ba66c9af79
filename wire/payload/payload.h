#ifndef TOLVA_WIRE_PAYLOAD_PAYLOAD_H_
#define TOLVA_WIRE_PAYLOAD_PAYLOAD_H_

// The answer payload of one table: a client dataset as peers receive it in the last field of
// "EMR-RESPONSE-CID-CDS:" texts. Layers, from the table to the payload:
//
//   1. the client dataset
//   2. its binary component stream (wire/dataset/dataset_stream.h)
//   3. the component text of that stream (ComponentBinaryToText), lines ending in CR LF
//   4. the SynLZ envelope of the text: two checksums and the SynLZ stream (SynLZPackText)
//   5. Base64 of the envelope (RFC 4648, "=" padding, no line breaks)
//
// Reading a payload runs the layers backwards. Payloads come from the bus and are
// untrusted: every failure is an exception with a clear message, never a crash, and nothing
// is read or written outside the buffers involved.
//
// All functions are thread-safe as long as each dataset is used by one call at a time.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolva {

class TClientDataSet;

// A payload that cannot be taken apart, with one of these messages.
inline constexpr std::string_view kPayloadEmpty = "Empty payload";
inline constexpr std::string_view kPayloadNotBase64 = "Payload is not valid Base64";
inline constexpr std::string_view kPayloadBadEnvelope =
    "Payload envelope is damaged (checksum mismatch or invalid SynLZ stream)";

class EPayloadError : public Error {
 public:
  explicit EPayloadError(std::string_view message) : Error(std::string(message)) {}
};

// Layers 4 and 5: the payload of a component text. Empty text gives the empty payload.
std::string ComponentTextToPayload(std::string text);

// Layers 3 to 5 of a binary component stream (as WriteComponent writes it), appended to
// `out`. Each stage's buffer is let go as soon as the next stage holds its bytes, so that a
// big table never has all of them at once. Raises what ComponentBinaryToText and
// SynLZPackText raise; `out` may then hold part of the payload.
void AppendComponentPayload(std::string binary, std::string& out);

// Layers 1 to 5: the payload of `dataset` (posts a pending edit and exports its rows; raises
// what DataSetToComponentText raises).
std::string DataSetToPayload(TClientDataSet& dataset);

// Layers 5 and 4 backwards: the component text a payload carries. Raises EPayloadError for
// an empty payload, text that is not Base64, and an envelope whose checksums or stream do
// not hold. Surrounding blanks and line breaks (as a terminal or a file adds them) are not
// part of the payload and are skipped.
std::string PayloadToComponentText(std::string_view payload);

// All layers backwards into `dataset` (see ReadComponentText in wire/dataset/dataset_stream.h for
// what loading it raises: EParserError, EClassNotFound, EReadError, EDatabaseError).
void PayloadToDataSet(std::string_view payload, TClientDataSet& dataset);

}  // namespace tolva

#endif  // TOLVA_WIRE_PAYLOAD_PAYLOAD_H_
