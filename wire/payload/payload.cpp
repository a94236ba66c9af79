#include "wire/payload/payload.h"

#include <utility>

#include "base/ascii.h"
#include "wire/component/component_binary_to_text.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/payload/base64.h"
#include "wire/synlz/synlz_pack.h"

namespace tolva {
namespace {

// Around the payload's text; a line break there is no part of it.
inline constexpr std::string_view kBlanks = " \t\r\n";

}  // namespace

std::string ComponentTextToPayload(std::string text) {
  std::string encoding;
  SynLZPackText(text, true, encoding);
  return Base64EncodeText(text);
}

void AppendComponentPayload(std::string binary, std::string& out) {
  std::string text = ComponentBinaryToText(binary);
  std::string().swap(binary);
  std::string encoding;
  // Packing swaps the envelope in and frees the plain text.
  SynLZPackText(text, true, encoding);
  Base64EncodeText(text, out);
}

std::string DataSetToPayload(TClientDataSet& dataset) {
  std::string binary;
  WriteComponent(dataset, binary);
  std::string payload;
  AppendComponentPayload(std::move(binary), payload);
  return payload;
}

std::string PayloadToComponentText(std::string_view payload) {
  payload = TrimAny(payload, kBlanks);
  if (payload.empty()) throw EPayloadError(kPayloadEmpty);
  // Base64 of anything but nothing is never empty, so an empty result is the decoder's way
  // of refusing the text.
  std::string data = Base64DecodeText(payload);
  if (data.empty()) throw EPayloadError(kPayloadNotBase64);
  std::string encoding;
  SynLZPackText(data, false, encoding);
  if (encoding.empty()) throw EPayloadError(kPayloadBadEnvelope);
  return data;
}

void PayloadToDataSet(std::string_view payload, TClientDataSet& dataset) {
  ReadComponentText(PayloadToComponentText(payload), dataset);
}

}  // namespace tolva
