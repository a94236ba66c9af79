#include "service/pelmo_dm.h"

#include <string.h>  // explicit_bzero

namespace tolva {

TPelmoDM* PelmoDM = nullptr;

TPelmoDM::TPelmoDM() { DataModuleCreate(); }

TPelmoDM::~TPelmoDM() { DataModuleDestroy(); }

// The connection settings start empty and take their values from LoadConfig; units that
// add parts to the module create them here.
void TPelmoDM::DataModuleCreate() { config_ = ServerConfig{}; }

// The plain database password must not outlive the module in freed memory.
void TPelmoDM::DataModuleDestroy() {
  std::string& password = config_.Connection.Password;
  explicit_bzero(password.data(), password.size());
  password.clear();
}

void TPelmoDM::LoadConfig(std::span<const std::string> arguments) {
  LoadConfig(ConfigFilePath(), arguments);
}

void TPelmoDM::LoadConfig(const std::string& path, std::span<const std::string> arguments) {
  config_ = ReadConfig(path, arguments);
}

}  // namespace tolva
