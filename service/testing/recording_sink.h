#ifndef TOLVA_SERVICE_TESTING_RECORDING_SINK_H_
#define TOLVA_SERVICE_TESTING_RECORDING_SINK_H_

// Test helper (header-only; *_test.cpp only): an answer sink that keeps what the handler
// hands it, for one thread at a time: the channel texts, each answer's items as they are
// added, and how many answers were finished.

#include <memory>
#include <string>
#include <vector>

#include "service/service_context.h"

namespace tolva::testing {

class RecordingSink final : public AnswerSink {
 public:
  void AddMessage(std::string text) override { texts.push_back(std::move(text)); }
  std::unique_ptr<bus::AnswerStream> OpenAnswer() override {
    answers.emplace_back();
    return std::make_unique<Stream>(*this, answers.size() - 1);
  }
  // Every item of every answer, in order.
  std::vector<std::string> Items() const {
    std::vector<std::string> all;
    for (const auto& answer : answers) all.insert(all.end(), answer.begin(), answer.end());
    return all;
  }

  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> answers;
  int finished = 0;

 private:
  class Stream final : public bus::AnswerStream {
   public:
    Stream(RecordingSink& sink, std::size_t answer) : sink_(sink), answer_(answer) {}
    void Add(std::string item) override {
      sink_.answers[answer_].push_back(std::move(item));
    }
    void Finish(bus::UndeliveredHandler) override { ++sink_.finished; }

   private:
    RecordingSink& sink_;
    const std::size_t answer_;
  };
};

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_TESTING_RECORDING_SINK_H_
