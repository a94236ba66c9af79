// What a requester hears when its answer cannot be delivered (the handling of requests
// against the database: tests/service_e2e_test.cpp).
#include "service/record_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/remote_dataset_fake_screen.h"

namespace tolva {
namespace {

class RecordingSink final : public AnswerSink {
 public:
  void AddMessage(std::string text) override { texts.push_back(std::move(text)); }
  void SendAnswer(std::vector<std::string>, bus::UndeliveredHandler) override {}
  std::vector<std::string> texts;
};

TEST(UndeliveredAnswerReport, ErrorOnTheChannelNamesTheFirstTableLostAndTheRowShowsTheFailure) {
  struct Case {
    std::vector<std::size_t> lost;
    std::string expected;
  };
  const Case cases[] = {
      {{1, 2}, "EMR-RESPONSE-CID-ERROR:3100000000250:10999:clinicmember:2 of 3 answer texts "
               "not delivered: refused by the broker"},
      {{2}, "EMR-RESPONSE-CID-ERROR:3100000000250:10999::1 of 3 answer texts not delivered: "
            "refused by the broker"},  // only the closing text, which has no table
  };
  for (const Case& c : cases) {
    auto screen = std::make_shared<testing::FakeScreen>();
    SetConsole(screen);
    RecordingSink sink;
    ServiceContext context;
    context.facts.HospitalCode = "10999";
    context.sink = &sink;
    RequestValues request;
    request.cid = "3100000000250";
    request.requester = "peer-7";
    request.answer_tables = {"patient", "clinicmember"};
    const bus::UndeliveredHandler report = UndeliveredAnswerReport(context, request);
    report({c.lost, 3, "refused by the broker"});

    EXPECT_EQ(sink.texts, std::vector<std::string>{c.expected});
    const std::string row = screen->Row(kResponseRow);
    EXPECT_TRUE(row.ends_with(" CID Response failed : 3100000000250 to peer-7")) << row;
    EXPECT_EQ(screen->Colour(0, kResponseRow), console_color::kLightRed);
    SetConsole(nullptr);
  }
}

}  // namespace
}  // namespace tolva
