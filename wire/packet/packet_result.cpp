#include "wire/packet/packet_result.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tolva {

namespace {

// The texts are the engine's own message table; peers and logs show them verbatim.
struct Message {
  PacketResult code;
  std::string_view text;
};

constexpr Message kMessages[] = {
    {PacketResult::kEndOfTable, "At end of table."},
    {PacketResult::kObjectNotFound, "Could not find object."},
    {PacketResult::kOutOfMemory, "Insufficient memory for this operation."},
    {PacketResult::kFieldIsBlank, "Field is blank."},
    {PacketResult::kInvalidParameter, "Invalid parameter."},
    {PacketResult::kInvalidFieldType, "Invalid field type."},
    {PacketResult::kInvalidBlobHandle, "Invalid BLOB handle in record buffer."},
    {PacketResult::kNullFieldName, "Field name can't be null, datapacket may be corrupted"},
    {PacketResult::kNotApplicable, "Operation not applicable."},
    {PacketResult::kNoMetadata, "Datapacket contains no meta data."},
    {PacketResult::kNotPartial, "Trying to append data to a non-partial dataset."},
    {PacketResult::kPacketMismatch, "Mismatch in datapacket."},
    {PacketResult::kXmlDelayedFetch, "Delayed fetching not supported for XML."},
};

// A message buffer holds 126 characters and the terminating zero.
constexpr std::size_t kMaxMessageLength = 126;

}  // namespace

std::string_view PacketResultText(PacketResult code) {
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return {};
}

PacketResult GetPacketErrorText(PacketResult code, char* text, std::size_t capacity) {
  if (text == nullptr || capacity == 0) return PacketResult::kOk;
  text[0] = '\0';
  std::string_view message = PacketResultText(code);
  if (message.empty()) return PacketResult::kObjectNotFound;
  std::size_t n = std::min({message.size(), kMaxMessageLength, capacity - 1});
  std::memcpy(text, message.data(), n);
  text[n] = '\0';
  return PacketResult::kOk;
}

}  // namespace tolva
