#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_CONSOLE_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_CONSOLE_H_

// The remote-data client as the console program assembles it: the HTTP function client on
// the configured address and port (module "/CDS", three reposts), whose data events feed the
// traffic panel, and the dataset client over it, which shows its progress on the process's
// console (Console()).

#include <string>
#include <string_view>

#include "service/config.h"
#include "service/dataset_text.h"
#include "service/periphery/remote_call_client.h"
#include "service/periphery/remote_dataset.h"
#include "service/periphery/remote_dataset_traffic.h"
#include "wire/dataset/client_dataset.h"
#include "base/error.h"
#include "wire/dataset/variant.h"

namespace tolva {

// The conversions between a dataset's packet and its component text that the remote calls
// need: the text is loaded into a scratch client dataset, whose packet is what the script
// function hands back; a delta packet goes the other way.
inline DataSetTextCodec ConsoleDataSetTextCodec() {
  DataSetTextCodec codec;
  codec.text_to_packet = [](std::string_view text) -> RemotePacket {
    TClientDataSet dataset;
    ComponentTextToDataSet(text, dataset);
    Variant data = dataset.Data();
    if (data.IsNull()) return std::nullopt;
    const auto& bytes = data.AsBytes();
    return std::string(bytes.begin(), bytes.end());
  };
  codec.packet_to_text = [](const RemotePacket& packet) -> std::string {
    TClientDataSet dataset;
    if (packet) {
      dataset.SetData(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(packet->data()), packet->size()));
    }
    return DataSetToComponentText(dataset);
  };
  return codec;
}

// Owns the pieces for the life of the data module; the traffic counters run from its
// creation. Thread-safe as its parts are: calls from several threads run side by side.
class RemoteDataConsole {
 public:
  // `hospital_code` and `retry_limit` are the hospital facts sent with and bounding every
  // operation.
  RemoteDataConsole(const ServerConfig& config, std::string hospital_code, int retry_limit,
                    DataSetTextCodec codec = ConsoleDataSetTextCodec())
      : module_(Settings(config)),
        client_(module_, std::move(codec), Options(hospital_code, retry_limit)) {
    module_.SetDataEvents([this](std::size_t n) { traffic_.RtcHttpClient1DataIn(n); },
                          [this](std::size_t n) { traffic_.RtcHttpClient1DataOut(n); });
  }
  RemoteDataConsole(const RemoteDataConsole&) = delete;
  RemoteDataConsole& operator=(const RemoteDataConsole&) = delete;

  RemoteDataSetClient& Client() { return client_; }
  const TrafficPanel& Traffic() const { return traffic_; }

 private:
  static RemoteClientSettings Settings(const ServerConfig& config) {
    RemoteClientSettings s;
    s.server_addr = config.RemoteDataUrl;
    s.server_port = config.RemoteDataPort;
    return s;
  }
  static RemoteDataSetOptions Options(std::string hospital_code, int retry_limit) {
    RemoteDataSetOptions o;
    o.hospital_code = std::move(hospital_code);
    o.retry_limit = retry_limit;
    return o;
  }

  TrafficPanel traffic_;
  RemoteFunctionClient module_;
  RemoteDataSetClient client_;
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_DATASET_CONSOLE_H_
