#include "service/service_start.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>

#include "bus/bus_activity.h"
#include "bus/bus_thread.h"
#include "base/log.h"
#include "bus/monitor_thread.h"
#include "bus/send_thread.h"
#include "service/answer_statements.h"
#include "service/data_packet.h"
#include "service/pelmo_dm.h"
#include "service/query_helpers.h"
#include "service/channel_names.h"
#include "service/record_request.h"
#include "service/request_texts.h"
#include "service/sql_literal.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

inline constexpr std::string_view kNoLabItems = "-999";

std::string RiskValuesOfType(int type) {
  return "select quarl_risk_value from quarl_risk_list where quarl_risk_type_id = " +
         std::to_string(type);
}

PacketArray Packet(DbSession& database, std::string_view sql) {
  std::optional<PacketArray> packet = GetDataPacket(database, sql);
  if (!packet) throw EDatabaseError(std::string(kInvalidDataPacket));
  return std::move(*packet);
}

// The running service: the context every handling reads, the listener, and the send
// threads' hand-off with the record of the bus work under way. Lives until the module's
// StopService is released with the module.
class RunningService final : public AnswerSink {
 public:
  RunningService(ServiceContext context, bus::BusSettings settings,
                 std::function<void()> on_bus_idle)
      : context_(std::move(context)),
        settings_(std::move(settings)),
        activity_(std::make_shared<bus::BusActivity>(std::move(on_bus_idle))) {
    context_.sink = this;
  }

  void Start() {
    MonitorThread = bus::BusThread<bus::TTolvaPelmoRabbitMQMonitorThread>(
        bus::BrokerUrlFor(settings_), ChannelTopic(context_.channel),
        [this](const bus::ReceivedText& received) { Handle(received); }, settings_);
    MonitorThread->SetLogin(settings_.user_name, settings_.password);
    MonitorThread->SetBusActivity(activity_.get());
    MonitorThread.Start();
  }

  void AddMessage(std::string text) override { MonitorThread->AddMessage(std::move(text)); }

  std::unique_ptr<bus::AnswerStream> OpenAnswer() override {
    auto sender = std::make_unique<bus::TTolvaPelmoRabbitMQQuarlSendThread>(
        bus::BrokerUrlFor(settings_), ChannelTopic(context_.channel), nullptr, settings_);
    sender->SetLogin(settings_.user_name, settings_.password);
    return bus::TTolvaPelmoRabbitMQQuarlSendThread::Open(std::move(sender), activity_);
  }

  // Ends delivery, then lets the handlings under way and the send threads finish.
  bool Stop(std::chrono::steady_clock::time_point deadline) {
    const auto left = [&] {
      return std::max(std::chrono::milliseconds(0),
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()));
    };
    // The listener ends only once the handling under way has: what that handling queues for
    // the channel (the ERROR of a request whose statement stalled until its time limit) goes
    // out before the listener's connection closes.
    stopping_ = true;
    (void)activity_->WaitForBusActivity(left());
    MonitorThread.Terminate();
    const bool listener_ended = MonitorThread.WaitFor(left());
    const bool idle = activity_->WaitForBusActivity(left());
    return listener_ended && idle;
  }

  ServiceContext& context() { return context_; }

 private:
  void Handle(const bus::ReceivedText& received) {
    if (stopping_) {
      log::Message("Service stopping; not handled: " + log::Bounded(received.text));
      return;
    }
    WexmorEvent(context_, received);
  }

  ServiceContext context_;
  const bus::BusSettings settings_;
  // The listener's handler calls and the send threads; shared with each send thread until
  // it ends, so one that outlives the stop's deadline still has it.
  const std::shared_ptr<bus::BusActivity> activity_;
  std::atomic<bool> stopping_{false};  // set by Stop: texts received later are only logged
  // Declared last: its end terminates and joins the listener before the context goes.
  bus::BusThread<bus::TTolvaPelmoRabbitMQMonitorThread> MonitorThread;
};

void RunStartupCheck(DbSession& database) {
  TClientDataSet templates;
  for (int row : kStartupCheckRows) {
    const AnswerTable& table = kAnswerTables[static_cast<std::size_t>(row) - 1];
    templates.SetData(Packet(database, std::string(table.base_statement) +
                                           std::string(kNoRowsTail)).bytes());
  }
}

RiskFilters ReadRiskFilters(DbSession& database) {
  RiskFilters risk;
  risk.RiskDiagCodes = GetSqlSubQueryData(database, RiskValuesOfType(1));
  risk.RiskItemCodes = GetSqlSubQueryData(database, RiskValuesOfType(2));
  risk.RiskScreenFilter =
      RiskScreenFilterLines(FirstColumnTexts(Packet(database, RiskValuesOfType(3))));
  risk.RiskLabItems = RiskLabItemList(FirstColumnTexts(Packet(database, RiskValuesOfType(4))));
  return risk;
}

}  // namespace

bus::BusSettings BusSettingsFor(const TPelmoDM& dm) {
  const ServerConfig& config = dm.Config();
  bus::BusSettings settings;
  settings.broker_host = config.BrokerHost;
  settings.user_name = config.BrokerLogin;
  settings.password = config.BrokerLogin;
  settings.fallback_user_name = config.BrokerFallbackLogin;
  settings.fallback_password = config.BrokerFallbackLogin;
  settings.send_connect_attempts = config.BrokerSendAttempts;
  settings.max_send_threads = config.BrokerMaxSendThreads;
  return settings;
}

std::vector<std::string> RiskScreenFilterLines(const std::vector<std::string>& values) {
  std::vector<std::string> lines{" 1<0 "};
  for (const std::string& value : values) {
    // Risk values are settings, but a quote in one must not end the pattern's literal.
    lines.push_back(" or cc like \"%" + EscapeSqlLiteral(value) + "%\" ");
  }
  return lines;
}

std::string RiskLabItemList(const std::vector<std::string>& values) {
  std::string list;
  for (const std::string& value : values) {
    std::int64_t n = VariantInteger(Variant::Text(value));
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      n = 0;
    }
    if (!list.empty()) list.push_back(',');
    list += std::to_string(n);
  }
  return list.empty() ? std::string(kNoLabItems) : list;
}

std::vector<std::string> FirstColumnTexts(const PacketArray& packet) {
  TClientDataSet rows;
  rows.SetData(packet.bytes());
  std::vector<std::string> texts;
  if (rows.FieldCount() == 0) return texts;
  for (rows.First(); !rows.Eof(); rows.Next()) texts.push_back(rows.Fields(0).AsString());
  return texts;
}

void StartServer(TPelmoDM& dm, ServiceStartInputs inputs) {
  DbSession& database = *inputs.database;
  RunStartupCheck(database);
  // The once-guard: the module's listener, once started, is what StopService ends.
  if (dm.StopService) return;

  ServiceContext context;
  context.database = &database;
  context.facts = std::move(inputs.facts);
  context.thousands_separator = LocaleThousandsSeparator();
  context.risk = ReadRiskFilters(database);
  dm.FChannel = GetSysVar(database, kChannelVariable);
  if (dm.FChannel.empty()) dm.FChannel = kDefaultChannel;
  context.channel = dm.FChannel;

  auto service = std::make_shared<RunningService>(std::move(context), BusSettingsFor(dm),
                                                 std::move(inputs.on_bus_idle));
  service->Start();
  dm.StopService = [service](std::chrono::steady_clock::time_point deadline) {
    return service->Stop(deadline);
  };

  const ServiceContext& running = service->context();
  service->AddMessage(ServerStartText(
      running.facts, FormatDatabaseTime(GetSqlData(database, "select now() as cc"))));
  service->AddMessage(ServerStartCountsText(running.facts, ReadTableCounts(running)));
}

}  // namespace tolva
