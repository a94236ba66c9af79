#include "service/periphery/remote_call.h"

#include <utility>

#include "base/log.h"

namespace tolva {
namespace {

inline constexpr std::int64_t kCallVersion = 1;

RemoteCall MakeCall(std::string_view function, const std::string& hcode) {
  return RemoteCall{std::string(function), {{"hcode", RemoteValue::String(hcode)}}};
}

}  // namespace

void RaiseRtcError(int index, std::string_view function) {
  throw RemoteCallError(std::string(function) +
                        std::string(RemoteCallMessages.at(static_cast<std::size_t>(index))));
}

TRTCGetCDS::TRTCGetCDS(const RemoteFunctionClient& module, std::string hospital_code)
    : FModule(module), FHospitalCode(std::move(hospital_code)) {}

std::int64_t TRTCGetCDS::GetServerReady() {
  return Run(MakeCall("GetServerReady", FHospitalCode), RemoteValue::Kind::kInteger).integer;
}

std::string TRTCGetCDS::GetCDS(std::string_view sql) {
  RemoteCall call = MakeCall("GetCDS", FHospitalCode);
  call.params.emplace_back("sql", RemoteValue::String(std::string(sql)));
  call.params.emplace_back("version", RemoteValue::Integer(kCallVersion));
  return std::move(Run(call, RemoteValue::Kind::kString).text);
}

std::int64_t TRTCGetCDS::UpdateCDS(std::string_view mydata, std::string_view sql) {
  RemoteCall call = MakeCall("UpdateCDS", FHospitalCode);
  call.params.emplace_back("sql", RemoteValue::String(std::string(sql)));
  call.params.emplace_back("version", RemoteValue::Integer(kCallVersion));
  call.params.emplace_back("mydata", RemoteValue::String(std::string(mydata)));
  return Run(call, RemoteValue::Kind::kInteger).integer;
}

RemoteValue TRTCGetCDS::Run(const RemoteCall& call, RemoteValue::Kind expected) {
  const std::string& name = call.function;
  FStatus = 0;
  // The client blocks until the call has ended, so its outcome plays the part of the answer
  // and abort events: FStatus and FValue are set before anything reads them.
  RemoteCallOutcome outcome = FModule.Call(call);
  switch (outcome.kind) {
    case RemoteCallOutcome::Kind::kAnswered:
      ResultReturn(std::move(outcome.value));
      break;
    case RemoteCallOutcome::Kind::kAborted:
      RequestAborted();
      break;
    case RemoteCallOutcome::Kind::kWaitFailed:
      log::Error(name + ": " + outcome.detail);
      RaiseRtcError(0, name);
    case RemoteCallOutcome::Kind::kBadAnswer:
      // The server is there but did not answer in the protocol: as wrong a type as can be.
      log::Error(name + ": " + outcome.detail);
      RaiseRtcError(1, name);
  }
  if (FStatus <= 0) {
    log::Error(name + ": " + outcome.detail);
    RaiseRtcError(2, name);
  }
  if (FValue.kind == RemoteValue::Kind::kException) throw RemoteCallError(FValue.text);
  if (FValue.kind == RemoteValue::Kind::kNull) RaiseRtcError(3, name);
  if (FValue.kind != expected) RaiseRtcError(1, name);
  // The answer is taken out, so an object reused for a second call starts empty.
  return std::exchange(FValue, RemoteValue::Null());
}

void TRTCGetCDS::ResultReturn(RemoteValue answer) {
  FValue = std::move(answer);
  FStatus = 1;
}

void TRTCGetCDS::RequestAborted() {
  FStatus = -1;
  FValue = RemoteValue::Null();
}

}  // namespace tolva
