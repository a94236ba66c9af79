#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/periphery/remote_call_client.h"
#include "service/periphery/remote_call_codec.h"
#include "base/error.h"

namespace tolva {

// A remote call that failed, or the server's own exception text.
class RemoteCallError : public Error {
 public:
  using Error::Error;
};

// The endings of a failed call's message, which begins with the function's name.
inline constexpr std::array<std::string_view, 4> RemoteCallMessages = {
    ": Error waiting for a response.",              // 0: the call could not be made at all
    ": Server response had incorrect data type.",  // 1: not the expected type, or no answer
                                                    //    of the protocol came back
    ": Server not listening.",                     // 2: no answer: unreachable or cut off
    ": Function returned NULL.",                   // 3: the answer is null
};

// Throws RemoteCallError(function + RemoteCallMessages[index]). index must be 0..3.
[[noreturn]] void RaiseRtcError(int index, std::string_view function);

// The three functions of the remote data server ("GetServerReady", "GetCDS", "UpdateCDS"),
// each with the hospital code as "hcode". One object serves one attempt of an operation;
// every call blocks until the answer is in, then throws RemoteCallError when the call failed
// (a RemoteCallMessages text), when the server answered with an exception (its text alone)
// or when the answer is not of the function's type. Not thread-safe; `FModule` must outlive
// the object.
class TRTCGetCDS {
 public:
  TRTCGetCDS(const RemoteFunctionClient& module, std::string hospital_code);
  TRTCGetCDS(const TRTCGetCDS&) = delete;
  TRTCGetCDS& operator=(const TRTCGetCDS&) = delete;

  // "GetServerReady"(hcode): 0 when the server is ready.
  std::int64_t GetServerReady();
  // "GetCDS"(hcode, sql, version 1): the component text of the dataset the statement gives.
  std::string GetCDS(std::string_view sql);
  // "UpdateCDS"(hcode, sql, version 1, mydata): mydata is the component text of the client
  // dataset that holds the delta. Returns the server's integer unchanged.
  std::int64_t UpdateCDS(std::string_view mydata, std::string_view sql);

 private:
  // Posts the call and takes its answer, which must be of kind `expected`.
  RemoteValue Run(const RemoteCall& call, RemoteValue::Kind expected);
  void ResultReturn(RemoteValue answer);
  void RequestAborted();

  const RemoteFunctionClient& FModule;
  std::string FHospitalCode;
  RemoteValue FValue;
  std::int8_t FStatus = 0;  // 0 under way, 1 answered, -1 given up
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_H_
