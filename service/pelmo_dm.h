#ifndef TOLVA_SERVICE_PELMO_DM_H_
#define TOLVA_SERVICE_PELMO_DM_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "service/config.h"
#include "service/system_info.h"

namespace tolva {

class DbSession;
class MySqlConnection;
class MySqlSession;
class RemoteDataConsole;
class RemoteDataSetClient;
struct MySqlSettings;

// The data module: the one object on which the service runs. It holds the configuration
// (the database connection settings, the remote data server, the broker settings), the
// channel name, and whatever the service's units attach to it (the database connection,
// the listener thread, the handler), each added as a member by the unit that owns it.
//
// Lifetime: created by RunServer before the configuration is read, released after the
// operator's first Enter once StopService has stopped every thread that reaches it.
//
// Thread safety: everything is written on the main thread before the listener thread
// starts and only read afterwards, so readers on the bus threads need no lock.
class TPelmoDM {
 public:
  // Runs DataModuleCreate.
  TPelmoDM();
  // Runs DataModuleDestroy.
  ~TPelmoDM();

  TPelmoDM(const TPelmoDM&) = delete;
  TPelmoDM& operator=(const TPelmoDM&) = delete;

  // Creation and release steps of the module's own parts.
  void DataModuleCreate();
  void DataModuleDestroy();

  // Reads ConfigFilePath() and the command-line arguments (those after the program name)
  // into the module; called once, right after creation. Throws PasswordError when the
  // crypto library lacks IDEA or SHA-1.
  void LoadConfig(std::span<const std::string> arguments);
  // The same from an explicit file.
  void LoadConfig(const std::string& path, std::span<const std::string> arguments);

  // Everything LoadConfig read.
  const ServerConfig& Config() const { return config_; }

  // The configured database connection: host, database, user, password (plain: never log
  // or show it), protocol (selects the SQL dialect) and the connection properties.
  const ConnectionSettings& FConnection() const { return config_.Connection; }

  // The record database's session, made from FConnection() by LoadConfig (before it, from
  // empty settings); its dialect is the configured protocol. Every statement of the service
  // runs on it, under its lock, DBLock (service/data_packet.h); it connects on first use.
  DbSession& MyConnection1();

  // The serial-number session: a session of its own on the same database, marked with the
  // session variables after every connect and given the client code page of the connection
  // properties. Not thread-safe: hold its lock() while using it.
  DbSession& SerialConnection();

  // The client of the remote data server, made on first use from the configuration and the
  // hospital facts loaded by then (service/periphery/remote_dataset_console.h). Thread-safe.
  // Defined with the client in the periphery library, which is the only one that calls it,
  // so that the module does not depend on the remote data client.
  RemoteDataSetClient& RemoteData() EXCLUDES(remote_data_lock_);

  // The channel name; written once by the service start before the listener starts.
  std::string FChannel;

  // Facts about this computer and its system, read afresh on every call. The module holds
  // it for whoever inspects the module; nothing in the server reads it.
  const TtvAPIThing tvAPI;

  // Stops delivery into the module. The service start sets it when it starts threads that
  // reach the module; RunServer calls it after the first Enter, before anything is
  // released. It ends the listener and waits for running handlings and send threads, no
  // later than `deadline`, and returns true when none of them is left running. Unset: no
  // thread was started.
  std::function<bool(std::chrono::steady_clock::time_point deadline)> StopService;

 private:
  void MakeConnections();

  ServerConfig config_;
  std::unique_ptr<MySqlConnection> my_connection_;
  std::unique_ptr<MySqlSession> my_session_;
  std::unique_ptr<MySqlConnection> serial_connection_;
  std::unique_ptr<MySqlSession> serial_session_;
  std::mutex serial_lock_;  // the serial session's lock
  // Shared rather than unique only so that the module can release the console without its
  // type, which the periphery library defines.
  Mutex remote_data_lock_;
  std::shared_ptr<RemoteDataConsole> remote_data_ GUARDED_BY(remote_data_lock_);
};

// The session settings of the record database's connection (`serial` false) or of the
// serial-number connection (`serial` true) for the configuration: the connection's host,
// database, user, password, the standard port and the protocol; the statement time limit;
// the program's file name for @APP_NAME; for the serial connection the client code page
// (the trimmed "codepage" property, or else the trimmed "mysql_codepage" one).
MySqlSettings SessionSettings(const ServerConfig& config, bool serial);

// The process's one data module; set by RunServer before any thread starts and cleared
// after the module is released.
extern TPelmoDM* PelmoDM;

}  // namespace tolva

#endif  // TOLVA_SERVICE_PELMO_DM_H_
