/*
 * Checks the console codec both ways. A packet with a text column and an integer column goes to
 * component text and back without change. Text that is not a client dataset is rejected with
 * Error.
 */
#include "service/periphery/remote_dataset_console.h"

#include <gtest/gtest.h>

#include "wire/dataset/dataset_stream_testing.h"

namespace tolva {
namespace {

using testing::BuildTestPacket;
using testing::kInt32Type;
using testing::kTextType;
using testing::Raw;

// What "UpdateSOAPDataset" sends and "GetSOAPDataset" receives must be the same dataset:
// a packet turned into component text and back keeps its columns, parameters and rows.
TEST(ConsoleDataSetTextCodec, PacketSurvivesComponentTextBothWays) {
  testing::TestColumn hn;
  hn.name = "hn";
  hn.type = kTextType;
  hn.origin = "patient.hn";
  hn.width = 9;
  testing::TestColumn vn;
  vn.name = "vn";
  vn.type = kInt32Type;
  vn.attributes = 4;
  vn.origin = "ovst.vn";
  // The second row leaves vn null, so the round trip must also keep a null field.
  const auto packet = BuildTestPacket(
      {hn, vn},
      {{std::string("000000025"), Raw<std::int32_t>(7)}, {std::string("\xA1\xA2"), std::nullopt}});
  const RemotePacket sent(std::string(packet.begin(), packet.end()));

  DataSetTextCodec codec = ConsoleDataSetTextCodec();
  const std::string text = codec.packet_to_text(sent);
  ASSERT_EQ(text.rfind("object TClientDataSet\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("FieldName = 'hn'"), std::string::npos);

  const RemotePacket received = codec.text_to_packet(text);
  ASSERT_TRUE(received.has_value());
  // This compares the second conversion's text with the first, so a column, parameter or row lost
  // on the way back shows up as a difference.
  EXPECT_EQ(codec.packet_to_text(received), text);
}

TEST(ConsoleDataSetTextCodec, TextThatIsNoDatasetIsAnError) {
  DataSetTextCodec codec = ConsoleDataSetTextCodec();
  // Both are rejected: component text of another class, and text that is not component text at
  // all.
  EXPECT_THROW(codec.text_to_packet("object TStringField\r\nend\r\n"), Error);
  EXPECT_THROW(codec.text_to_packet("not component text"), Error);
}

}  // namespace
}  // namespace tolva
