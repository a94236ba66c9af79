/*
 * Builds the data module's remote-data console on the first call, under remote_data_lock_, and
 * returns its dataset client.
 */
#include "service/hospital_facts.h"
#include "service/pelmo_dm.h"
#include "service/periphery/remote_dataset_console.h"

namespace tolva {

RemoteDataSetClient& TPelmoDM::RemoteData() {
  MutexLock lock(remote_data_lock_);
  if (!remote_data_) {
    remote_data_ = std::make_shared<RemoteDataConsole>(config_, HospitalCode(), RetryLimit());
  }
  return remote_data_->Client();
}

}  // namespace tolva
